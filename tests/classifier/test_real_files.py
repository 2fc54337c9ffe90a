"""Classification of the project's real media fixtures through the real analyser."""
import shutil
from pathlib import Path

import pytest

from core.analyzer import MediaAnalyzer
from core.classifier import MediaClassifier

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"


def classify(fixture, raw_filename):
    return MediaClassifier.auto_classify(MediaAnalyzer.analyze(str(FIXTURES / fixture)), raw_filename)


@pytest.mark.parametrize("fixture, raw_filename, expected", [
    ("film_1080p_x264_multi.mkv", "Le.Voyage.Immobile.2019.MULTi.1080p.BluRay.x264-ZORVAN.mkv",
     dict(title="Le Voyage Immobile", year=2019, source="BluRay", release_type="", tv_tag=None,
          language_tag="MULTI.VFF", color_profile=None)),
    # A junk name: the container title gives the film.
    ("film_1080p_x264_multi.mkv", "1080p.x264.mkv",
     dict(title="Le Voyage Immobile", year=2019, source="WEB", release_type="", language_tag="MULTI.VFF")),
    ("uhd_2160p_x265_hdr10.mkv", "Movie.2021.2160p.10bit.mkv",
     dict(title="Movie", year=2021, source="UHD.BLURAY", release_type="REMUX", language_tag="MULTI.VFF",
          color_profile="10bit")),
    ("remux_scope_avc_truehd_dts.mkv", "Scope.Movie.2015.1080p.mkv",
     dict(title="Scope Movie", year=2015, source="BluRay", release_type="REMUX", language_tag="VOSTFR")),
])
def test_fixture_classification(knowledge_file, fixture, raw_filename, expected):
    result = classify(fixture, raw_filename)
    assert {key: getattr(result, key) for key in expected} == expected
    assert result.modifiers == [] and result.learned_tags == []


def test_fixture_with_the_shipped_knowledge():
    result = classify("film_1080p_x264_multi.mkv",
                      "Le.Voyage.Immobile.2019.EXTENDED.MULTi.1080p.HDLight.x264-ZORVAN.mkv")
    assert (result.title, result.year, result.modifiers) == ("Le Voyage Immobile", 2019, ["EXTENDED"])
    assert (result.source, result.release_type, result.language_tag) == ("WEB", "HDLIGHT", "MULTI.VFF")


def test_real_episode_beside_its_season_folder(tmp_path, knowledge_file):
    season = tmp_path / "Mon.Show.S01.MULTi.1080p"
    season.mkdir()
    for n in (1, 2, 4):
        shutil.copy(FIXTURES / "film_1080p_x264_multi.mkv", season / f"Mon.Show.S01E0{n}.mkv")
    video = tmp_path / "x265.mkv"
    shutil.copy(FIXTURES / "uhd_2160p_x265_hdr10.mkv", video)
    result = MediaClassifier.auto_classify(MediaAnalyzer.analyze(str(video)), video.name)
    assert (result.title, result.tv_tag, result.is_tv) == ("Mon Show", "S01E03", True)
    assert (result.source, result.release_type) == ("UHD.BLURAY", "REMUX")

    # A usable track title is found before the folders are looked at.
    other = tmp_path / "x264.mkv"
    shutil.copy(FIXTURES / "remux_scope_avc_truehd_dts.mkv", other)
    result = MediaClassifier.auto_classify(MediaAnalyzer.analyze(str(other)), other.name)
    assert (result.title, result.tv_tag, result.is_tv) == ("SDH", None, False)
