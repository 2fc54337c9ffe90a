import json
from types import SimpleNamespace

import pytest

from classifier_records import analysis, audio, subtitle
from core.classifier import ClassificationResult, MediaClassifier

KNOWLEDGE = {
    "sources": {"HDTV": ["HDTV"]},
    "types": {"HDLIGHT": ["HDLIGHT"]},
    "modifiers": {"EXTENDED": ["EXTENDED"], "IMAX": ["IMAX"]},
    "languages": {"fr": {"tag": "FRENCH", "keywords": [], "vfq_keywords": ["québec"], "vfb_keywords": []},
                  "en": {"tag": "ENGLISH", "keywords": ["eng"]}},
    "learned_patterns": {},
}


@pytest.fixture
def knowledge(knowledge_file):
    knowledge_file.write_text(json.dumps(KNOWLEDGE), encoding="utf-8")
    return knowledge_file


def test_full_classification(knowledge, lang_fr):
    record = analysis([audio("fr", "Québec", "TrueHD", True), audio("en", None, "AC-3")],
                      [subtitle("fr")], resolution_tag="2160p")
    result = MediaClassifier.auto_classify(
        record, "Movie.2010.EXTENDED.IMAX.MULTi.2160p.UHD.BluRay.10bit.x265-ZORVAN.mkv")
    assert result == ClassificationResult(
        title="Movie", year=2010, source="UHD.BLURAY", release_type="REMUX", tv_tag=None, is_tv=False,
        modifiers=["EXTENDED", "IMAX"], language_tag="MULTI.VFQ", color_profile="10bit", learned_tags=[])
    assert result.confidence_score == 1.0


def test_series_episode_from_the_name(knowledge, lang_fr):
    result = MediaClassifier.auto_classify(analysis([audio("en")], [subtitle("fre")]),
                                           "The.Show.S02E05.1080p.HDTV.HDLight.mkv")
    assert (result.title, result.year, result.tv_tag, result.is_tv) == ("The Show", None, "S02E05", True)
    assert (result.source, result.release_type, result.language_tag) == ("HDTV", "HDLIGHT", "VOSTFR")


def test_knowledge_is_read_at_every_call(knowledge_file, lang_fr):
    name = "Movie.2010.1080p.HDTV.mkv"
    assert MediaClassifier.auto_classify(analysis(), name).source == "WEB"
    knowledge_file.write_text('{"sources": {"TV": ["HDTV"]}}', encoding="utf-8")
    assert MediaClassifier.auto_classify(analysis(), name).source == "TV"


@pytest.mark.parametrize("name, profile", [
    ("Movie.2010.SDR.10bit.mkv", "SDR"),
    ("Movie.2010.10bits.mkv", "10bit"),
    ("Movie.2010.10-bits.mkv", "10bit"),
    ("Movie 2010 10 bits.mkv", "10bit"),
    ("Movie.2010.10BIT.mkv", "10bit"),
    ("Movie.2010.10.bit.mkv", None),
    ("Movie.2010.HDR.mkv", None),
])
def test_colour_profile(knowledge_file, lang_fr, name, profile):
    assert MediaClassifier.auto_classify(analysis(), name).color_profile == profile


def test_suffix_outside_the_media_list_stays_in_the_tokens(knowledge_file, lang_fr):
    result = MediaClassifier.auto_classify(analysis(), "Movie.2010.SDR")
    assert result.color_profile == "SDR"
    assert MediaClassifier.auto_classify(analysis(), "Movie.2010.1080p.sdr.webrip").source == "WEBRip"


def test_no_analysis_means_no_rescue_and_nothing_read(knowledge_file, lang_fr):
    result = MediaClassifier.auto_classify(None, "x264.1080p.S01E03.mkv")
    assert (result.title, result.tv_tag, result.is_tv) == ("x264 1080p", "S01E03", True)
    assert (result.source, result.release_type, result.language_tag) == ("WEB", "", "VFF")


class Recorder:
    """A record that fails loudly on any attribute it was not given."""

    def __init__(self, **values):
        self.__dict__.update(values)

    def __getattr__(self, name):
        raise AssertionError(f"{name} read")


def test_usable_name_title_reads_nothing_for_the_rescue(knowledge_file, lang_fr):
    record = Recorder(audio_tracks=[audio("fr")], subtitle_tracks=[], resolution_tag="1080p",
                      video_bitrate=None)
    result = MediaClassifier.auto_classify(record, "Good.Title.2010.WEB.mkv")
    assert (result.title, result.year) == ("Good Title", 2010)


def test_container_title_replaces_all_four_facts(knowledge_file, lang_fr):
    record = analysis(internal_title="The Real Movie (1999)")
    result = MediaClassifier.auto_classify(record, "1080p.S01E02.mkv")
    assert (result.title, result.year, result.tv_tag, result.is_tv) == ("The Real Movie", 1999, None, False)


@pytest.mark.parametrize("name, title, tv_tag", [
    ("24.S01E02.1080p.WEB.mkv", "24", "S01E02"),
    ("1923.S01E01.mkv", "1923", "S01E01"),
    ("9-1-1.S03.1080p.mkv", "9-1-1", "S03"),
])
def test_a_title_of_digits_before_its_episode_names_the_show(knowledge_file, lang_fr, name, title, tv_tag):
    record = analysis(internal_title="The Real Movie (1999)")
    result = MediaClassifier.auto_classify(record, name)
    assert (result.title, result.tv_tag, result.is_tv) == (title, tv_tag, True)


def test_a_year_without_episode_is_still_rescued(knowledge_file, lang_fr):
    record = analysis(internal_title="The Real Movie (1999)")
    assert MediaClassifier.auto_classify(record, "2019.1080p.mkv").title == "The Real Movie"


def test_long_container_title_of_hyphens(knowledge_file, lang_fr):
    # Thousands of backtracking steps per hyphen in the group-tag rule.
    record = analysis(internal_title="[G] " + "-" * 3200)
    result = MediaClassifier.auto_classify(record, "1080p.mkv")
    assert (result.title, result.year, result.tv_tag) == ("[G] " + "-" * 3200, None, None)


def test_junk_container_title_keeps_the_name_facts(knowledge_file, lang_fr):
    record = analysis(internal_title="x264-ZORVAN")
    result = MediaClassifier.auto_classify(record, "1080p.S01E02.mkv")
    assert (result.title, result.tv_tag, result.is_tv) == ("1080p", "S01E02", True)


def test_second_audio_track_title_wins(knowledge_file, lang_fr):
    record = analysis([audio("fr", None), audio("en", "Show Name S03E04"), audio("en", "Other Show")],
                      [subtitle("fr", "Subtitle Title")], internal_title="")
    result = MediaClassifier.auto_classify(record, "HEVC.mkv")
    assert (result.title, result.year, result.tv_tag, result.is_tv) == ("Show Name", None, "S03E04", True)


def test_subtitle_title_after_junk_audio_titles(knowledge_file, lang_fr):
    record = analysis([audio("fr", "VFF 5.1"), audio("en", "AC3")], [subtitle("fr", "Forced"), subtitle("fr", "Le Titre 2003")])
    assert MediaClassifier.auto_classify(record, "2160p.mkv").title == "Forced"


def test_non_text_track_title_is_refused(knowledge_file, lang_fr):
    with pytest.raises(TypeError, match="Argument 'filename'"):
        MediaClassifier.auto_classify(analysis([audio("fr", 42)]), "1080p.mkv")


def _season(tmp_path, folder, names):
    pack = tmp_path / folder
    pack.mkdir()
    for name in names:
        (pack / name).write_bytes(b"")
    return pack


def _rescue(tmp_path):
    video = tmp_path / "x265.mkv"
    video.write_bytes(b"")
    return MediaClassifier.auto_classify(analysis([audio("fr")], file_path=video), "HEVC.1080p.mkv")


@pytest.mark.parametrize("episodes, tv_tag", [
    (["Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E04.mkv"], "S01E03"),
    (["Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E03.mkv"], "S01E04"),
    ([f"Show.S02E{n:03d}.mkv" for n in range(1, 100)] + ["Show.S02E101.mkv"], "S02E100"),
    (["Show.S01E01.mkv", "Show.S01E02.MKV", "notes.txt"], "S01E02"),
])
def test_season_folder_rescue(tmp_path, knowledge_file, lang_fr, episodes, tv_tag):
    _season(tmp_path, "Show.S01", episodes)
    result = _rescue(tmp_path)
    assert (result.title, result.year, result.tv_tag, result.is_tv) == ("Show", None, tv_tag, True)


def test_season_rescue_keeps_the_name_year(tmp_path, knowledge_file, lang_fr):
    _season(tmp_path, "Saison 2", ["My_Show.S02E01.mkv", "My_Show.S02E02.mkv"])
    video = tmp_path / "v.mkv"
    video.write_bytes(b"")
    result = MediaClassifier.auto_classify(analysis(file_path=str(video)), "1080p.2010.mkv")
    assert (result.title, result.year, result.tv_tag) == ("My Show", 2010, "S02E03")


@pytest.mark.parametrize("folder, episodes", [
    ("Show.S01", ["S01E01.mkv", "S01E02.mkv"]),        # no title before the season
    ("show.s01", ["Show.S01E01.mkv"]),                 # lower-case folder name
    ("Show.Complete", ["Show.S01E01.mkv"]),            # none of the four words
    ("Show.S01", ["Show.S01.mkv"]),                    # no episode number
    ("Show.S01", ["Show.S01E01.mp4"]),                 # not an .mkv
])
def test_season_folders_that_give_nothing(tmp_path, knowledge_file, lang_fr, folder, episodes):
    _season(tmp_path, folder, episodes)
    result = _rescue(tmp_path)
    assert (result.title, result.tv_tag, result.is_tv) == ("HEVC", None, False)


def test_first_folder_with_title_and_episodes_wins(tmp_path, knowledge_file, lang_fr):
    _season(tmp_path, "A.S01", ["S01E01.mkv"])
    _season(tmp_path, "B.S01", ["Bee.S01E01.mkv"])
    _season(tmp_path, "C.S01", ["Cee.S01E05.mkv"])
    titles = {"B.S01": "Bee", "C.S01": "Cee"}
    import os

    first = next(name for name in os.listdir(tmp_path) if name in titles)
    assert _rescue(tmp_path).title == titles[first]


def test_last_matching_episode_decides_the_season(tmp_path, knowledge_file, lang_fr):
    import os

    pack = _season(tmp_path, "Show.Season", ["Show.S01E01.mkv", "Show.S03E02.mkv"])
    last = [n for n in os.listdir(pack)][-1]
    season = "03" if "S03" in last else "01"
    assert _rescue(tmp_path).tv_tag == f"S{season}E03"


def test_missing_folder_and_missing_file_path_are_skipped(tmp_path, knowledge_file, lang_fr):
    gone = analysis(file_path=tmp_path / "gone" / "v.mkv")
    assert MediaClassifier.auto_classify(gone, "1080p.mkv").title == "1080p"
    no_path = SimpleNamespace(internal_title=None, audio_tracks=[], subtitle_tracks=[],
                              resolution_tag="1080p", video_bitrate=None)
    assert MediaClassifier.auto_classify(no_path, "1080p.mkv").title == "1080p"


def test_season_rescue_beside_a_folder_name_that_is_not_utf8(tmp_path, knowledge_file, lang_fr):
    import os

    folder = tmp_path / os.fsdecode(b"arriv\xe9e")
    folder.mkdir()
    _season(folder, "Show.S01", ["Show.S01E01.mkv"])
    video = folder / "x265.mkv"
    video.write_bytes(b"")
    result = MediaClassifier.auto_classify(analysis(file_path=video), "HEVC.\udce9.mkv")
    assert (result.title, result.tv_tag, result.is_tv) == ("Show", "S01E02", True)


def test_unlistable_folder_fails(tmp_path, knowledge_file, lang_fr):
    not_a_folder = tmp_path / "file"
    not_a_folder.write_bytes(b"")
    with pytest.raises(OSError):
        MediaClassifier.auto_classify(analysis(file_path=not_a_folder / "v.mkv"), "1080p.mkv")


def test_broken_knowledge_section_reaches_the_caller(knowledge_file, lang_fr):
    knowledge_file.write_text('{"modifiers": null}', encoding="utf-8")
    with pytest.raises(ValueError, match="la section « modifiers » doit être un objet JSON, pas null"):
        MediaClassifier.auto_classify(analysis(), "Movie.2010.mkv")


def test_learned_tags_are_saved_before_returning(knowledge, lang_fr, monkeypatch):
    def learning(tokens, tokens_upper, knowledge, normalized_str="", clean_title=""):
        knowledge["learned_patterns"]["IMAX"] = clean_title
        return ["IMAX"], ["IMAX"]

    monkeypatch.setattr(MediaClassifier, "_detect_and_learn_modifiers", staticmethod(learning))
    result = MediaClassifier.auto_classify(analysis(), "Movie.2010.IMAX.mkv")
    assert (result.modifiers, result.learned_tags) == (["IMAX"], ["IMAX"])
    saved = json.loads(knowledge.read_text(encoding="utf-8"))
    assert saved["learned_patterns"] == {"IMAX": "Movie"}


def test_nothing_learned_leaves_the_file_alone(knowledge, lang_fr):
    before = knowledge.read_bytes()
    MediaClassifier.auto_classify(analysis(), "Movie.2010.EXTENDED.mkv")
    assert knowledge.read_bytes() == before


@pytest.mark.parametrize("content, source", [
    (None, "WEB"),                                   # no file
    (b'{"sources": {"HDTV": [', "WEB"),               # broken
    (b'[{"sources": {"TV": ["HDTV"]}}]', "WEB"),      # a bare list
    (b'{"sources": {"TV": ["HDTV"]}}', "TV"),         # only some sections
])
def test_classification_with_any_knowledge_file_state(knowledge_file, lang_fr, content, source):
    if content is not None:
        knowledge_file.write_bytes(content)
    result = MediaClassifier.auto_classify(analysis([audio("fr")]), "Movie.2010.EXTENDED.1080p.HDTV.mkv")
    assert (result.title, result.year, result.source, result.release_type) == ("Movie", 2010, source, "")
    assert (result.modifiers, result.language_tag) == ([], "VFF")
    if content is not None:
        assert knowledge_file.read_bytes() == content


def test_driver_hands_the_detectors_the_cut_name(knowledge_file, lang_fr, monkeypatch):
    import random

    from classifier_records import name_parts

    from tests.title_cascade_model import classifier_tag_text

    seen = []

    def spy(tokens, tokens_upper, knowledge, normalized_str="", clean_title=""):
        seen.append((tokens, tokens_upper, normalized_str))
        return [], []

    monkeypatch.setattr(MediaClassifier, "_detect_and_learn_modifiers", staticmethod(spy))
    rnd = random.Random(3)
    pieces = ["Film", "ß", "straße", "ǆ", "\t", "\u3000", "é", "2010", "x265", "-", "_", ".", " ", "..", "WEB-DL", "\udcff"]
    for _ in range(500):
        name = "".join(rnd.choice(pieces) for _ in range(rnd.randint(0, 8))) + rnd.choice(["", ".mkv", ".srt"])
        seen.clear()
        MediaClassifier.auto_classify(None, name)
        expected = classifier_tag_text(name, MediaClassifier._is_junk_title)
        assert seen == [name_parts(expected)], repr(name)
