"""The media record, the module settings and what the module binds."""
import dataclasses

import pytest

from core import cinezo
from core.cinezo import CinezoClient, CinezoMedia, CinezoMovie

FIELDS = ["cinezo_id", "is_tv", "season", "episode", "imdb_id", "title_fr", "original_title",
          "year", "overview", "genres", "director", "cast"]


def test_record_is_a_data_class_with_the_field_order():
    assert dataclasses.is_dataclass(CinezoMedia)
    assert [f.name for f in dataclasses.fields(CinezoMedia)] == FIELDS
    assert CinezoMovie is CinezoMedia
    assert CinezoMedia.__module__ == "core.cinezo"


def test_defaults_and_fresh_lists():
    one, two = CinezoMedia(1), CinezoMedia(2)
    assert (one.is_tv, one.season, one.episode, one.imdb_id, one.title_fr, one.original_title,
            one.year, one.overview, one.director) == (False, None, None, None, "", "", None, "", None)
    one.genres.append("Drame")
    one.cast.append("Audrey Tautou")
    assert two.genres == [] and two.cast == [] and one.genres is not one.cast
    with pytest.raises(TypeError):
        CinezoMedia()


def test_equality_by_value_and_no_hash():
    assert CinezoMovie(5, True, title_fr="X") == CinezoMedia(cinezo_id=5, is_tv=True, title_fr="X")
    assert CinezoMedia(5) != CinezoMedia(5, year=2001)
    with pytest.raises(TypeError):
        hash(CinezoMedia(5))


@pytest.mark.parametrize("cinezo_id, is_tv, url",
                         [(1, False, "movie/1"), (194, True, "tv/194"), (0, False, None),
                          (-3, True, None)])
def test_cinezo_url(cinezo_id, is_tv, url):
    expected = None if url is None else cinezo.WEB_BASE_URL + url
    assert CinezoMedia(cinezo_id, is_tv).cinezo_url == expected


def test_addresses_are_read_at_each_use(monkeypatch):
    media = CinezoMedia(7, imdb_id="tt0211915")
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", "http://127.0.0.1:8/")
    monkeypatch.setattr(cinezo, "IMDB_TITLE_BASE_URL", "http://127.0.0.1:8/title/")
    assert media.cinezo_url == "http://127.0.0.1:8/movie/7"
    assert media.imdb_url == "http://127.0.0.1:8/title/tt0211915"


@pytest.mark.parametrize("imdb_id, url", [(None, None), ("", None), ("tt0211915", "tt0211915"),
                                          ("pas-un-id", "pas-un-id")])
def test_imdb_url(imdb_id, url):
    expected = None if url is None else "https://www.imdb.com/title/" + url
    assert CinezoMedia(1, imdb_id=imdb_id).imdb_url == expected


def test_derived_values_are_read_only():
    with pytest.raises(AttributeError):
        CinezoMedia(1).cinezo_url = "x"


def test_built_in_addresses_are_placeholders():
    assert cinezo.base_url.endswith(".invalid/3")
    assert cinezo.WEB_BASE_URL.endswith(".invalid/")
    assert cinezo.IMDB_TITLE_BASE_URL == "https://www.imdb.com/title/"


def test_client_operations_in_their_order():
    order = ["__init__", "_strip_ext", "_normalize", "_phonetic_key", "_score_match",
             "extract_clean_title_and_year", "_execute_raw_search", "search", "search_movie",
             "get_details", "get_movie_details", "get_tv_seasons_info", "map_absolute_episode"]
    assert [name for name in vars(CinezoClient) if name in order] == order
    for name in ("_strip_ext", "_normalize", "_phonetic_key", "extract_clean_title_and_year"):
        assert isinstance(vars(CinezoClient)[name], staticmethod)
