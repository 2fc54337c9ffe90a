"""What a release is called, read from its file name alone: the title, the
year, the season and episodes, the tags and the release name, for scene, web,
anime and French spellings. The name's words before its year or season marker
are its title; every spelling of an episode claims its number."""
import shutil
from pathlib import Path

import pytest

import core.analyzer
from core.analyzer import AudioTrack, MediaAnalysis
from core.cinezo import CinezoClient
from core.classifier import MediaClassifier
from core.namer import VexaNamer
from core.processor import ReleaseProcessor

KNOWLEDGE = Path(core.analyzer.__file__).parent / "tag_knowledge.json"


@pytest.fixture
def classifier(tmp_path, monkeypatch):
    """The classifier with a copy of the shipped knowledge and a known French code set."""
    knowledge = tmp_path / "tag_knowledge.json"
    shutil.copyfile(KNOWLEDGE, knowledge)
    monkeypatch.setattr(MediaClassifier, "KNOWLEDGE_FILE", str(knowledge))
    monkeypatch.setattr(core.analyzer, "LANG_FR", frozenset({"fr", "fre", "fra"}), raising=False)
    return MediaClassifier


ANALYSIS = MediaAnalysis(
    resolution_tag="1080p", video_codec_tag="x264", detected_language_tags=["VFF"],
    audio_tracks=[AudioTrack(language="fr", clean_codec="EAC3", channel_str="5.1", channels=6, bitrate=640000)])


def read(classifier, name):
    title, year, _ = CinezoClient.extract_clean_title_and_year(name)
    tags = classifier.auto_classify(ANALYSIS, name)
    release = VexaNamer.build_release_name(
        title=title, year=year, analysis=ANALYSIS, tv_tag=tags.tv_tag, source=tags.source,
        release_type=tags.release_type, team="ZORVAN", modifiers=list(tags.modifiers),
        language_override=tags.language_tag, color_profile_override=tags.color_profile)
    return (title, year, tags.tv_tag, tags.modifiers, tags.release_type, tags.source), release


@pytest.mark.parametrize("name, facts, release", [
    # Title words that name a tag elsewhere stay in the title and give no tag.
    ("Dark.Web.S01E02.1080p.WEB.x264-GRP.mkv", ("Dark Web", None, "S01E02", [], "", "WEB"),
     "Dark.Web.S01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Extended.Family.S01E01.1080p.HDTV.mkv", ("Extended Family", None, "S01E01", [], "", "HDTV"),
     "Extended.Family.S01E01.VFF.1080p.HDTV.EAC3.5.1.x264-ZORVAN"),
    ("Proper.Manners.S01E01.1080p.WEB.mkv", ("Proper Manners", None, "S01E01", [], "", "WEB"),
     "Proper.Manners.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Remux.Kings.S01E01.1080p.WEB.mkv", ("Remux Kings", None, "S01E01", [], "", "WEB"),
     "Remux.Kings.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("The.Final.Cut.2004.1080p.BluRay.mkv", ("The Final Cut", 2004, None, [], "", "BluRay"),
     "The.Final.Cut.2004.VFF.1080p.BluRay.EAC3.5.1.x264-ZORVAN"),
    ("Limited.Partners.2019.1080p.WEB.mkv", ("Limited Partners", 2019, None, [], "", "WEB"),
     "Limited.Partners.2019.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    # With no year nor marker the title runs to its first technical word.
    ("Dark.Web.720p.WEB.mkv", ("Dark Web", None, None, [], "", "WEB"),
     "Dark.Web.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Movie.Extended.1080p.BluRay.mkv", ("Movie Extended", None, None, [], "", "BluRay"),
     "Movie.Extended.VFF.1080p.BluRay.EAC3.5.1.x264-ZORVAN"),
    ("Proper.Manners.WEB-DL.x264.mkv", ("Proper Manners", None, None, [], "", "WEB"),
     "Proper.Manners.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Movie.1080p.EXTENDED.BluRay.mkv", ("Movie", None, None, ["EXTENDED"], "", "BluRay"),
     "Movie.EXTENDED.VFF.1080p.BluRay.EAC3.5.1.x264-ZORVAN"),
    ("Movie.Title.FRENCH.720p.mkv", ("Movie Title", None, None, [], "", "WEB"),
     "Movie.Title.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    # After the year or the marker they are tags; technical tokens are read where they stand.
    ("Movie.2019.EXTENDED.PROPER.1080p.BluRay.REMUX.mkv",
     ("Movie", 2019, None, ["EXTENDED", "PROPER"], "REMUX", "BluRay"),
     "Movie.2019.EXTENDED.PROPER.VFF.1080p.BluRay.REMUX.EAC3.5.1.x264-ZORVAN"),
    ("Movie.MULTi.2010.1080p.WEB.mkv", ("Movie", 2010, None, [], "", "WEB"),
     "Movie.2010.MULTI.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    # Site prefixes: a bracketed group followed by a space, an address with www. or a scheme.
    ("[REC].2.2009.1080p.BluRay.mkv", ("[REC] 2", 2009, None, [], "", "BluRay"),
     "Rec.2.2009.VFF.1080p.BluRay.EAC3.5.1.x264-ZORVAN"),
    ("Kiss.Me - Le.Film.2010.1080p.WEB.mkv", ("Kiss Me - Le Film", 2010, None, [], "", "WEB"),
     "Kiss.Me.Le.Film.2010.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[TGx] Hb.S01E03.1080p.WEB.mkv", ("Hb", None, "S01E03", [], "", "WEB"),
     "Hb.S01E03.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[A][B] Title - 05 [1080p].mkv", ("Title", None, "S01E05", [], "", "WEB"),
     "Title.S01E05.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("www.site.org - Hb.S01E03.1080p.WEB.mkv", ("Hb", None, "S01E03", [], "", "WEB"),
     "Hb.S01E03.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    # Every spelling of an episode, numbers of any length.
    ("One.Piece.S01E1071.1080p.WEB.mkv", ("One Piece", None, "S01E1071", [], "", "WEB"),
     "One.Piece.S01E1071.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.Season.1.Episode.1.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01", [], "", "WEB"),
     "Orbital.Drift.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01 Ep01.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01", [], "", "WEB"),
     "Orbital.Drift.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital Drift Saison 1 Episode 1 FRENCH 1080p WEB.mkv", ("Orbital Drift", None, "S01E01", [], "", "WEB"),
     "Orbital.Drift.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital Drift S01 - 01 [1080p].mkv", ("Orbital Drift", None, "S01E01", [], "", "WEB"),
     "Orbital.Drift.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[SubsPlease] Orbital Drift - 05 (1080p) [ABCD1234].mkv", ("Orbital Drift", None, "S01E05", [], "", "WEB"),
     "Orbital.Drift.S01E05.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[Grp] One Piece - 1071 [1080p].mkv", ("One Piece", None, "S01E1071", [], "", "WEB"),
     "One.Piece.S01E1071.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("One Piece - 1071 (1080p).mkv", ("One Piece", None, "S01E1071", [], "", "WEB"),
     "One.Piece.S01E1071.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[Grp] Orbital Drift - 1080p.mkv", ("Orbital Drift", None, None, [], "", "WEB"),
     "Orbital.Drift.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[Grp] Orbital Drift - 2019.mkv", ("Orbital Drift", 2019, None, [], "", "WEB"),
     "Orbital.Drift.2019.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital Drift - 1080 [WEB].mkv", ("Orbital Drift - 1080 [WEB]", None, None, [], "", "WEB"),
     "Orbital.Drift.1080.Web.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Show.101.1080p.WEB.mkv", ("Show 101", None, None, [], "", "WEB"),
     "Show.101.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    # Every marker after the first claims its number, a range every number in it.
    ("Orbital.Drift.S01E01E02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01E01 & E02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01E01xE02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01E01,E02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01E01 to E03.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02E03", [], "", "WEB"),
     "Orbital.Drift.S01E01E02E03.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.E01-E02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.1x01&1x02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01E01-S01E02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01E01.S01E02.1080p.WEB.mkv", ("Orbital Drift", None, "S01E01E02", [], "", "WEB"),
     "Orbital.Drift.S01E01E02.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("[Grp] Orbital Drift - 04-05 [1080p].mkv", ("Orbital Drift", None, "S01E04E05", [], "", "WEB"),
     "Orbital.Drift.S01E04E05.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    # A resolution or a year after a marker is no episode.
    ("Orbital.Drift.S01E01-1080p.WEB.mkv", ("Orbital Drift", None, "S01E01", [], "", "WEB"),
     "Orbital.Drift.S01E01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
    ("Orbital.Drift.S01.-.720p.WEB.mkv", ("Orbital Drift", None, "S01", [], "", "WEB"),
     "Orbital.Drift.S01.VFF.1080p.WEB.EAC3.5.1.H264-ZORVAN"),
])
def test_a_name_reads_as_its_release(classifier, name, facts, release):
    assert read(classifier, name) == (facts, release)
