import dataclasses
import json
import os
from pathlib import Path

import pytest

import core.classifier as classifier
from classifier_records import analysis
from core.classifier import ClassificationResult, MediaClassifier

DEFAULT = {"sources": {}, "types": {}, "modifiers": {}, "languages": {}, "learned_patterns": {}}
SHIPPED = Path(classifier.__file__).with_name("tag_knowledge.json")


def test_record_fields_defaults_and_value_equality():
    assert dataclasses.is_dataclass(ClassificationResult)
    assert [f.name for f in dataclasses.fields(ClassificationResult)] == [
        "title", "year", "source", "release_type", "tv_tag", "is_tv", "modifiers",
        "language_tag", "color_profile", "learned_tags", "confidence_score"]
    a = ClassificationResult("Movie", 2010, "WEB", "")
    assert (a.tv_tag, a.is_tv, a.modifiers, a.language_tag, a.color_profile, a.learned_tags,
            a.confidence_score) == (None, False, [], None, None, [], 1.0)
    b = ClassificationResult(title="Movie", year=2010, source="WEB", release_type="")
    assert a == b
    a.modifiers.append("IMAX")
    assert b.modifiers == [] and a != b
    assert ClassificationResult.__hash__ is None
    with pytest.raises(TypeError):
        ClassificationResult("Movie", 2010, "WEB")


def test_class_shape_and_constants():
    assert MediaClassifier.__bases__ == (object,)
    ops = [k for k in vars(MediaClassifier) if not k.startswith("__") and k.isidentifier()
           and callable(getattr(MediaClassifier, k))]
    assert ops == ["_strip_ext", "load_knowledge", "save_knowledge", "_is_junk_title",
                   "auto_classify", "_extract_title_and_year", "_detect_and_learn_modifiers",
                   "_detect_source", "_detect_type", "_detect_languages"]
    assert Path(MediaClassifier.KNOWLEDGE_FILE) == SHIPPED
    import core.analyzer

    assert classifier.MediaAnalysis is core.analyzer.MediaAnalysis


# The tokens that never make a title, as the classifier publishes them.
TECH_NOISE = {
    "AAC", "AC3", "EAC3", "DTS", "TRUEHD", "FLAC", "X264", "X265", "H264", "H265", "HEVC", "AVC",
    "1080P", "720P", "2160P", "480P", "576P", "BLURAY", "WEB", "WEBRIP", "WEBDL", "REMUX", "HDLIGHT",
    "VOSTFR", "MULTI", "FRENCH", "TRUEFRENCH", "VFF", "VFQ", "ZORVAN", "10BIT", "8BIT", "SDR", "HDR",
    "HDR10", "DV",
}


def test_tech_noise_holds_exactly_the_published_tokens():
    # A missing, extra or misspelt token changes which titles count as junk.
    assert MediaClassifier.TECH_NOISE == TECH_NOISE
    assert "VFB" not in MediaClassifier.TECH_NOISE


@pytest.mark.parametrize("token", sorted(TECH_NOISE))
def test_every_noise_token_makes_a_junk_title_but_not_a_title_with_a_word(token):
    assert MediaClassifier._is_junk_title(f"{token.lower()}.{token}") is True
    assert MediaClassifier._is_junk_title(f"{token}.Matrix") is False


def test_tech_tags_and_suffixes_are_the_metadata_clients():
    # The two modules keep their own copies, which must hold the same members.
    from core import cinezo
    assert classifier._TECH_TAGS == cinezo._TECH_TAGS and classifier._TECH_TAGS
    assert classifier._VALID_EXTENSIONS == cinezo._VALID_EXTENSIONS
    assert {"REMUX", "X265", "HDR10", "MULTI", "VFF", "2160P"} <= classifier._TECH_TAGS
    assert all(tag == tag.upper() for tag in classifier._TECH_TAGS)


@pytest.mark.parametrize("suffix", sorted(classifier._VALID_EXTENSIONS))
def test_every_video_suffix_is_stripped_in_any_case(suffix):
    assert suffix == suffix.lower() and suffix.startswith(".")
    for written in (suffix, suffix.upper()):
        assert MediaClassifier._strip_ext(f"Film.2019{written}") == "Film.2019"


def test_video_suffixes_include_the_common_containers():
    assert {".mkv", ".mp4", ".avi", ".m2ts", ".ts", ".webm"} <= classifier._VALID_EXTENSIONS
    assert MediaClassifier._strip_ext("Film.2019.srt") == "Film.2019.srt"


@pytest.mark.parametrize("call, message", [
    (lambda: MediaClassifier._strip_ext(None), "Argument 'filename' has incorrect type (expected str, got NoneType)"),
    (lambda: MediaClassifier._is_junk_title(b"x"), "Argument 'title' has incorrect type (expected str, got bytes)"),
    (lambda: MediaClassifier._extract_title_and_year(5), "Argument 'filename' has incorrect type (expected str, got int)"),
    (lambda: MediaClassifier.save_knowledge([]), "Argument 'knowledge' has incorrect type (expected dict, got list)"),
    (lambda: MediaClassifier.auto_classify(None, None), "Argument 'raw_filename' has incorrect type (expected str, got NoneType)"),
    (lambda: MediaClassifier._detect_and_learn_modifiers((), [], {}), "Argument 'tokens' has incorrect type (expected list, got tuple)"),
    (lambda: MediaClassifier._detect_and_learn_modifiers([], [], {}, None), "Argument 'normalized_str' has incorrect type (expected str, got NoneType)"),
    (lambda: MediaClassifier._detect_and_learn_modifiers([], [], {}, "", None), "Argument 'clean_title' has incorrect type (expected str, got NoneType)"),
    (lambda: MediaClassifier._detect_source(None, object(), {}), "Argument 'tokens_upper' has incorrect type (expected list, got NoneType)"),
    (lambda: MediaClassifier._detect_source([], object(), []), "Argument 'knowledge' has incorrect type (expected dict, got list)"),
    (lambda: MediaClassifier._detect_type([], object(), None, {}), "Argument 'source' has incorrect type (expected str, got NoneType)"),
    (lambda: MediaClassifier._detect_languages([], object(), None), "Argument 'knowledge' has incorrect type (expected dict, got NoneType)"),
])
def test_argument_kinds_are_refused(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("content", [
    b"[]", b"null", b'"text"', b"12", b"true", b"{broken", b"\xff\xfe{}", b"\xef\xbb\xbf[]",
])
def test_unusable_file_gives_the_default_layout(knowledge_file, content):
    knowledge_file.write_bytes(content)
    assert MediaClassifier.load_knowledge() == DEFAULT


def test_a_byte_order_mark_is_read_past(knowledge_file):
    # As some editors save it: the knowledge is the object after the mark.
    knowledge_file.write_bytes(b'\xef\xbb\xbf{"sources": {"HDTV": ["HDTV"]}}')
    assert MediaClassifier.load_knowledge() == {"sources": {"HDTV": ["HDTV"]}}
    assert MediaClassifier.auto_classify(analysis(), "Movie.2010.HDTV.mkv").source == "HDTV"


@pytest.mark.parametrize("section, written, shown", [
    ("sources", "null", "null"),
    ("types", "[]", "[]"),
    ("modifiers", '"IMAX"', '"IMAX"'),
    ("languages", "12", "12"),
    ("types", "[" + ", ".join(['"REMUX"'] * 9) + "]", '["REMUX", "REMUX", "REMUX", "REMUX", "RE…'),
])
def test_a_section_that_is_no_object_is_named_with_its_file(knowledge_file, section, written, shown):
    knowledge_file.write_text(f'{{"{section}": {written}}}', encoding="utf-8")
    with pytest.raises(ValueError) as info:
        MediaClassifier.auto_classify(analysis(), "Movie.2010.1080p.mkv")
    assert str(info.value) == (f"Fichier de connaissances {knowledge_file} : la section « {section} » "
                               f"doit être un objet JSON, pas {shown}.")


def test_missing_file_gives_separate_default_layouts(knowledge_file):
    first = MediaClassifier.load_knowledge()
    second = MediaClassifier.load_knowledge()
    assert first == DEFAULT and list(first) == list(DEFAULT)
    first["sources"]["X"] = ["Y"]
    assert second == DEFAULT


def test_folder_in_place_of_the_file_gives_the_default_layout(knowledge_file):
    knowledge_file.mkdir()
    assert MediaClassifier.load_knowledge() == DEFAULT


def test_partial_file_is_returned_as_written(knowledge_file):
    knowledge_file.write_text('{"sources": {"HDTV": ["HDTV"]}, "other": null}', encoding="utf-8")
    assert MediaClassifier.load_knowledge() == {"sources": {"HDTV": ["HDTV"]}, "other": None}


def test_knowledge_file_is_read_where_it_points_at_each_use(tmp_path, monkeypatch):
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    first.write_text('{"types": {}}', encoding="utf-8")
    second.write_text('{"modifiers": {}}', encoding="utf-8")
    monkeypatch.setattr(MediaClassifier, "KNOWLEDGE_FILE", first)
    assert MediaClassifier.load_knowledge() == {"types": {}}
    monkeypatch.setattr(MediaClassifier, "KNOWLEDGE_FILE", second)
    assert MediaClassifier.load_knowledge() == {"modifiers": {}}


def test_save_default_layout_writes_seven_lines(knowledge_file):
    assert MediaClassifier.save_knowledge(dict(DEFAULT)) is None
    assert knowledge_file.read_bytes() == (
        b'{\n  "sources": {},\n  "types": {},\n  "modifiers": {},\n  "languages": {},\n'
        b'  "learned_patterns": {}\n}')


@pytest.mark.parametrize("knowledge", [
    {"modifiers": {"ÉDITION.SPÉCIALE": ["ÉDITION.SPÉCIALE", "Café"]}},
    {"languages": {"ja": {"tag": "日本語", "keywords": []}}, "n": [1, 2.5, None, True]},
    {},
])
def test_save_matches_the_json_module_and_reads_back(knowledge_file, knowledge):
    MediaClassifier.save_knowledge(knowledge)
    data = knowledge_file.read_bytes()
    assert data == json.dumps(knowledge, indent=2, ensure_ascii=False).encode("utf-8")
    assert "É".encode() in data or "É" not in str(knowledge)
    assert MediaClassifier.load_knowledge() == knowledge


def test_save_of_an_unserialisable_mapping_leaves_the_file_untouched(knowledge_file):
    knowledge_file.write_text('{"types": {}}', encoding="utf-8")
    MediaClassifier.save_knowledge({"sources": {"X": object()}})
    MediaClassifier.save_knowledge({"sources": {"X": "\ud800"}})
    assert knowledge_file.read_text(encoding="utf-8") == '{"types": {}}'


def test_save_on_a_full_disk_keeps_the_previous_knowledge(knowledge_file, disk_full_after):
    knowledge_file.write_text('{"types": {}}', encoding="utf-8")
    with disk_full_after(5):
        MediaClassifier.save_knowledge({"sources": {"BLURAY": ["BLURAY", "BDRIP", "BD"]}})
    assert knowledge_file.read_text(encoding="utf-8") == '{"types": {}}'
    assert [p.name for p in knowledge_file.parent.iterdir()] == [knowledge_file.name]


def test_save_writes_through_a_link_to_the_knowledge(knowledge_file, tmp_path):
    # A knowledge file kept elsewhere and linked in stays linked: its own content changes.
    kept = tmp_path / "partagé" / "connaissances.json"
    kept.parent.mkdir()
    kept.write_text('{"types": {}}', encoding="utf-8")
    knowledge_file.symlink_to(kept)
    MediaClassifier.save_knowledge({"sources": {"HDTV": ["HDTV"]}})
    assert knowledge_file.is_symlink() and os.readlink(knowledge_file) == str(kept)
    assert json.loads(kept.read_text(encoding="utf-8")) == {"sources": {"HDTV": ["HDTV"]}}
    assert sorted(p.name for p in kept.parent.iterdir()) == ["connaissances.json"]


def test_save_into_a_missing_folder_is_silent(tmp_path, monkeypatch):
    monkeypatch.setattr(MediaClassifier, "KNOWLEDGE_FILE", tmp_path / "nowhere" / "k.json")
    MediaClassifier.save_knowledge({"types": {}})
    assert not (tmp_path / "nowhere").exists()


def test_shipped_file_has_the_documented_shape():
    data = SHIPPED.read_bytes()
    knowledge = json.loads(data.decode("utf-8"))
    assert data == json.dumps(knowledge, indent=2, ensure_ascii=False).encode("utf-8")
    assert list(knowledge) == list(DEFAULT)
    for section in ("sources", "types", "modifiers"):
        for tag, aliases in knowledge[section].items():
            assert aliases and all(isinstance(a, str) for a in aliases), tag
            # Multi-word aliases only match when written with dots.
            assert not any(c in a for a in aliases for c in " -_"), tag
    languages = knowledge["languages"]
    assert {"fr", "en", "de", "es", "it", "ja"} <= set(languages)
    for code, rule in languages.items():
        assert code == code.lower() and isinstance(rule["tag"], str) and rule["tag"]
        assert all(k == k.lower() for k in rule["keywords"])
    fr = languages["fr"]
    for key in ("vfq_keywords", "vfb_keywords", "vff_keywords"):
        assert fr[key] and all(k == k.lower() for k in fr[key])


def test_shipped_knowledge_reads_through_the_classifier():
    assert os.path.samefile(MediaClassifier.KNOWLEDGE_FILE, SHIPPED)
    assert MediaClassifier.load_knowledge() == json.loads(SHIPPED.read_text(encoding="utf-8"))


@pytest.mark.parametrize("title, junk", [
    ("", True), (" a ", True), ("...", True), ("1080p", True), ("2010", True), ("A.B", True),
    ("HEVC.x265", True), ("x265-ZORVAN_10bit", True), ("  ", True), (" é ", True),
    ("Matrix", False), ("The.Matrix.1080p", False), ("VFB", False), ("Up", False), ("1080p.Amélie", False),
    (" \udcff ", True), ("Fi\udcffm", False),
])
def test_is_junk_title(title, junk):
    assert MediaClassifier._is_junk_title(title) is junk


@pytest.mark.parametrize("name, stripped", [
    ("Movie.MKV", "Movie"), ("Movie.2010.", "Movie.2010."), ("Film.srt", "Film.srt"),
    ("Movie.2019.mkv.nfo", "Movie.2019.mkv"), ("dir/Film.webm", "dir/Film"), (".mkv", ".mkv"),
    ("Fi\udcffm.mkv", "Fi\udcffm"),
])
def test_strip_ext(name, stripped):
    assert MediaClassifier._strip_ext(name) == stripped


def _junk_reference(title):
    import re

    if not title or len(title.strip()) < 2:
        return True
    pieces = [p.upper() for p in re.split(r"[. _\-]+", title) if p]
    return all(p in MediaClassifier.TECH_NOISE or p.isdigit() or len(p) == 1 for p in pieces)


def test_is_junk_title_agrees_with_the_host_string_rules():
    import random

    rnd = random.Random(7)
    pieces = ["ß", "ǆ", "ﬁ", "i̇", "x265", "X265", "hevc", "²", "٣", "12", "a", "É", "dv", "Web", "ŉ", "\u3000", "\t", "\udcff"]
    for _ in range(3000):
        title = "".join(rnd.choice(pieces) + rnd.choice(["", ".", " ", "_", "-", "--"]) for _ in range(rnd.randint(0, 4)))
        assert MediaClassifier._is_junk_title(title) is _junk_reference(title), repr(title)
