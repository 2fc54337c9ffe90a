from types import SimpleNamespace

import pytest

from classifier_records import analysis, audio, name_parts
from core.classifier import MediaClassifier

EMPTY = {"sources": {}, "types": {}, "modifiers": {}}


def source_of(name, record, knowledge=EMPTY):
    _, upper, normalized = name_parts(name)
    return MediaClassifier._detect_source(upper, record, knowledge, normalized)


ANY = SimpleNamespace()  # the name rules decide before anything is read


@pytest.mark.parametrize("name, record, source", [
    ("Movie.2010.1080p.WEB-Rip", ANY, "WEBRip"),
    ("Movie.2010.1080p.WEBRip.x264", ANY, "WEBRip"),
    ("Movie.2010.1080p.WEB-DL", ANY, "WEB"),
    ("Movie.2010.1080p.WEBDL", ANY, "WEB"),
    ("Movie.2010.BluRay.WEB", ANY, "WEB"),
    ("Movie.2010.2160p.UHD.BluRay", ANY, "UHD.BLURAY"),
    ("Movie.2010.UHD.1080p.BluRay", ANY, "UHD.BLURAY"),
    ("Movie.2010.Blu-ray", analysis(resolution_tag="2160p"), "UHD.BLURAY"),
    ("Movie.2010.Blu-ray", analysis(resolution_tag="1080p"), "BluRay"),
    ("Movie.2010.BDMV", analysis(resolution_tag="1080p"), "BluRay"),
    ("Movie.2010.2160p", analysis(resolution_tag="2160p"), "UHD.BLURAY"),
    ("Movie.2010.1080p", analysis([audio(format="DTS")]), "BluRay"),
    ("Movie.2010.1080p", analysis([audio(format="pcm")]), "BluRay"),
    ("Movie.2010.1080p", analysis([audio(format="AAC")], video_bitrate=30000), "BluRay"),
    ("Movie.2010.1080p", analysis([audio(format="AAC")], video_bitrate=25000), "WEB"),
    ("Movie.2010.1080p", analysis([audio(format="AAC")], video_bitrate=8000), "WEB"),
    ("Movie.2010.1080p", analysis([audio(format=None)], video_bitrate=None), "WEB"),
    ("Movie.2010.1080p", analysis([audio(format="FLAC")]), "WEB"),
])
def test_source(name, record, source):
    assert source_of(name, record) == source


def test_source_without_normalised_text_reads_tokens_only():
    _, upper, _ = name_parts("Movie.WEB-DL")
    assert MediaClassifier._detect_source(upper, analysis(), EMPTY) == "WEB"
    assert MediaClassifier._detect_source(["MOVIE", "WEB", "RIP"], analysis(), EMPTY) == "WEB"


@pytest.mark.parametrize("name, source", [
    ("Movie.2010.HDTV.x264", "HDTV"),            # token match
    ("Movie.2010.DVD-Rip", "DVDRip"),            # dotted alias through the normalised name
    ("Movie.2010.XDVDRIPX", "DVDRip"),           # substring match
    ("Movie.2010.BluRay", "BluRay"),             # built-in word first
])
def test_source_from_the_knowledge_section(name, source):
    knowledge = {"sources": {"HDTV": ["hdtv"], "DVDRip": ["DVD-RIP", "DVD.RIP", "DVDRIP"]}}
    assert source_of(name, analysis(), knowledge) == source


def test_empty_alias_makes_the_first_standard_tag_win():
    knowledge = {"sources": {"A": ["zz"], "B": [""], "C": ["MOVIE"]}, "types": {"T": [""]}}
    assert source_of("Movie.1080p", analysis(), knowledge) == "B"
    _, upper, normalized = name_parts("Movie.1080p")
    assert MediaClassifier._detect_type(upper, analysis(), "WEB", knowledge, normalized) == "T"


@pytest.mark.parametrize("knowledge", [{"sources": None}, {"sources": {"X": None}}, {"sources": {"X": [3]}},
                                       {"sources": {"X": [b"MOVIE"]}}])
def test_malformed_sources_fail_only_when_read(knowledge):
    assert source_of("Movie.BluRay", analysis(), knowledge) == "BluRay"
    with pytest.raises((TypeError, AttributeError, ValueError)):
        source_of("Movie.1080p", analysis(), knowledge)


def test_missing_analysis_attributes_fail_when_a_rule_reads_them():
    with pytest.raises(AttributeError):
        source_of("Movie.Blu-ray", SimpleNamespace())
    no_bitrate = SimpleNamespace(resolution_tag="1080p", audio_tracks=[])
    with pytest.raises(AttributeError):
        source_of("Movie.1080p", no_bitrate)


def type_of(source, tracks, knowledge=EMPTY, name="Movie.2010.1080p"):
    _, upper, normalized = name_parts(name)
    return MediaClassifier._detect_type(upper, analysis(tracks), source, knowledge, normalized)


@pytest.mark.parametrize("source, tracks, release_type", [
    ("BluRay", [audio(format="AAC"), audio(format="FLAC")], "REMUX"),
    ("UHD.BLURAY", [audio(format="E-AC-3", is_atmos=True)], "REMUX"),
    ("BluRay", [audio(format="MLP FBA")], "REMUX"),
    ("WEB", [audio(format="TrueHD")], ""),
    ("BluRay", [audio(format="AAC"), audio(format="AC-3")], ""),
    ("bluray", [audio(format="FLAC")], ""),
    ("BluRay", [], ""),
])
def test_type(source, tracks, release_type):
    assert type_of(source, tracks) == release_type


def test_type_knowledge_wins_over_the_built_in_rule():
    knowledge = {"types": {"HDLIGHT": ["HD.LIGHT"], "REMUX": ["REMUX"]}}
    assert type_of("BluRay", [audio(format="FLAC")], knowledge, "Movie.1080p.HD-Light") == "HDLIGHT"
    assert type_of("WEB", [], knowledge, "Movie.1080p.REMUX") == "REMUX"
    with pytest.raises(ValueError, match="la section « types » doit être un objet JSON, pas null"):
        type_of("WEB", [], {"types": None})


MODIFIERS = {"modifiers": {"EXTENDED": ["EXTENDED"], "EXTENDED.CUT": ["EXTENDED.CUT"],
                           "CUT": ["CUT"], "HDR10+": ["HDR10+"]}}


@pytest.mark.parametrize("name, knowledge, found", [
    ("Movie.2010.Extended.Cut.1080p", MODIFIERS, ["EXTENDED.CUT"]),
    ("Movie.2010.UNCUT.1080p", MODIFIERS, []),
    ("Movie.2010.HDR10+.2160p", MODIFIERS, ["HDR10+"]),
    ("The.Final.Cut.2004.1080p", MODIFIERS, ["CUT"]),
    ("Movie.2010.Extended.1080p.Cut", MODIFIERS, ["EXTENDED", "CUT"]),
    ("Movie.2010.1080p", {"modifiers": {"ANY": [""]}}, ["ANY"]),
    ("...", {"modifiers": {"ANY": [""]}}, []),
    ("Movie.Directors-Cut", {"modifiers": {"DC": ["DIRECTORS CUT", "DIRECTORS-CUT"]}}, []),
    ("Movie.Directors-Cut", {"modifiers": {"DC": ["directors.cut"]}}, ["DC"]),
    ("Movie.IMAX.Extended", {"modifiers": {"IMAX": ["IMAX"], "Extended": ["EXTENDED"],
                                            "Ext-ended": ["EXTENDED"]}}, ["IMAX", "Extended", "Ext-ended"]),
    ("Movie.Remaster.Remastered", {"modifiers": {"REMASTER": ["REMASTER"], "REMASTERED": ["REMASTERED"]}},
     ["REMASTERED"]),
    ("Movie", {}, []),
])
def test_modifiers(name, knowledge, found):
    tokens, upper, normalized = name_parts(name)
    modifiers, learned = MediaClassifier._detect_and_learn_modifiers(tokens, upper, knowledge, normalized, "x")
    assert modifiers == found
    assert learned == []


def test_modifiers_with_tokens_only():
    tokens, upper, _ = name_parts("Movie.Extended.Cut")
    assert MediaClassifier._detect_and_learn_modifiers(tokens, upper, MODIFIERS) == (["EXTENDED", "CUT"], [])


@pytest.mark.parametrize("knowledge", [{"modifiers": None}, {"modifiers": {"X": [None]}},
                                       {"modifiers": {"X": [b"MOVIE"]}}])
def test_malformed_modifiers_fail(knowledge):
    tokens, upper, normalized = name_parts("Movie")
    with pytest.raises((TypeError, AttributeError, ValueError)):
        MediaClassifier._detect_and_learn_modifiers(tokens, upper, knowledge, normalized)


def test_detectors_never_change_the_knowledge():
    knowledge = {"sources": {"HDTV": ["HDTV"]}, "types": {"R": ["REMUX"]}, "modifiers": {"IMAX": ["IMAX"]}}
    snapshot = repr(knowledge)
    tokens, upper, normalized = name_parts("Movie.IMAX.HDTV.REMUX")
    MediaClassifier._detect_and_learn_modifiers(tokens, upper, knowledge, normalized)
    MediaClassifier._detect_source(upper, analysis(), knowledge, normalized)
    MediaClassifier._detect_type(upper, analysis(), "HDTV", knowledge, normalized)
    assert repr(knowledge) == snapshot


# Names, track formats and knowledge tags holding undecodable file-name bytes.
@pytest.mark.parametrize("detect, want", [
    (lambda: source_of("Film.2010.\udce9", analysis([audio("fr", None, "DTS-HD MA \udcff")])), "BluRay"),
    (lambda: source_of("Film.\udce9.HDTV", analysis(), {"sources": {"T\udcc9L\udcc9": ["hdtv"]}}),
     "T\udcc9L\udcc9"),
    (lambda: MediaClassifier._detect_type(["FILM", "\udce9"], analysis([audio("fr", None, "TrueHD \udcff")]),
                                          "BluRay", {"types": {}}, "FILM.\udce9"), "REMUX"),
    (lambda: MediaClassifier._detect_and_learn_modifiers(
        ["Film", "\udce9dition"], ["FILM", "\udce9DITION"], {"modifiers": {"\udce9D": ["\udce9dition"]}},
        "FILM.\udce9DITION"), (["\udce9D"], [])),
])
def test_undecodable_bytes_in_names_formats_and_knowledge(lang_fr, detect, want):
    assert detect() == want


def test_season_rescue_keeps_a_siblings_undecodable_bytes(tmp_path, knowledge_file, lang_fr):
    import os

    pack = tmp_path / "Saison 1"
    pack.mkdir()
    (pack / os.fsdecode(b"S\xe9rie.S01E01.mkv")).write_bytes(b"")
    video = tmp_path / "x265.mkv"
    video.write_bytes(b"")
    result = MediaClassifier.auto_classify(analysis([audio("fr")], file_path=video), "HEVC.1080p.mkv")
    assert (result.title, result.tv_tag) == (os.fsdecode(b"S\xe9rie"), "S01E02")
