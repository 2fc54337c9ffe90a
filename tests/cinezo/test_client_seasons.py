"""Seasons of a series (API and French seasons page) and absolute episodes."""
import pytest

from core import cinezo
from core.cinezo import CinezoClient
from loopback_service import OUTAGE, api, html, page, seasons_page


def test_api_seasons_skip_the_specials(service, keyed):
    service.route("/3/tv/45883", api({"seasons": [
        {"season_number": 0, "episode_count": 5}, {"season_number": 2, "episode_count": 8},
        {"season_number": 1, "episode_count": 8}, {"season_number": 3}, {"episode_count": 4}]}))
    assert keyed.get_tv_seasons_info(45883) == [
        {"season_number": 2, "episode_count": 8}, {"season_number": 1, "episode_count": 8},
        {"season_number": 3, "episode_count": 0}]
    [request] = service.requests
    assert request.params == [("api_key", "clé-secrète"), ("language", "fr-FR")]


def test_api_answer_without_seasons_ends_the_request(service, keyed):
    service.route("/3/tv/9", api({"name": "Sans saisons"}))
    service.route("/tv/9/seasons", html(page("saisons_serie.html")))
    assert keyed.get_tv_seasons_info(9) == []
    assert keyed.map_absolute_episode(9, 14) == (1, 14)
    assert {r.path for r in service.requests} == {"/3/tv/9"}


@pytest.mark.parametrize(
    "reply",
    [api({}, status=401), api({}, status=404), api("pas du JSON"),
     api({"seasons": [{"season_number": None}]}), api({"seasons": 3})],
    ids=["401", "404", "not-json", "null-number", "not-a-list"],
)
def test_api_failures_lead_to_the_seasons_page(service, keyed, reply, capfd):
    service.route("/3/tv/45883", reply)
    service.route("/tv/45883/seasons", html(page("saisons_serie.html")))
    assert keyed.get_tv_seasons_info(45883) == [
        {"season_number": 1, "episode_count": 8}, {"season_number": 2, "episode_count": 8}]
    assert service.requests[-1].path == "/tv/45883/seasons"
    assert service.requests[-1].raw_query == "language=fr-FR"
    assert capfd.readouterr() == ("", "")


def _block(cls, text):
    return f'<div class="{cls}"><h2>{text}</h2></div>'


@pytest.mark.parametrize(
    "blocks, expected",
    [([_block("card", "Saison 3 • 10 épisodes"), _block("season", "Saison 1 — 6 episodes"),
       _block("season_wrapper", "Saison 2 : 12 épisodes")], [(1, 6), (2, 12), (3, 10)]),
     ([_block("card", "SEASON 3 <b>12 EPISODES</b>")], [(3, 12)]),
     ([_block("card", "Saison 2 - 8 épisodes"), _block("card", "Saison 2 - 9 épisodes")], [(2, 8)]),
     ([_block("card", "Saison 4"), _block("card", "10 épisodes"), _block("card", "Saison 0 - 3 épisodes")],
      []),
     (['<div class="season_wrapper"><div class="card">Saison 1 · 4 épisodes</div>'
       '<div class="card">Saison 2 · 5 épisodes</div></div>'], [(1, 4), (2, 5)]),
     ([_block("item", "Saison 1 - 4 épisodes")], []),
     (['<div class="card"><h2>Saison 1</h2><h4>8 épisodes</h4></div>'], [(1, 8)]),
     ([_block("card", "Saison 99999999999999999999 - 3 épisodes"),
       _block("card", "Saison 2 - 123456789012345678901 épisodes"), _block("card", "Saison 1 - 4 épisodes")],
      [(1, 4)])],
    ids=["sorted", "any-case", "first-wins", "incomplete", "enclosing", "other-class", "separate-elements",
         "beyond-64-bits"],
)
def test_seasons_page_cards(service, keyless, blocks, expected):
    service.route("/tv/1/seasons", html(seasons_page(*blocks)))
    assert [(s["season_number"], s["episode_count"]) for s in keyless.get_tv_seasons_info(1)] == \
        expected


def test_unreachable_seasons_page_gives_an_empty_list(monkeypatch, capfd):
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", "http://127.0.0.1:9/")
    client = CinezoClient()
    assert client.get_tv_seasons_info(1) == []
    assert client.map_absolute_episode(1, 30) == (1, 30)
    assert capfd.readouterr() == (
        OUTAGE["web"].format("127.0.0.1:9") + "\n", "")


@pytest.mark.parametrize("status", [404, 503])
def test_seasons_page_error_gives_an_empty_list(service, keyless, status):
    service.route("/tv/1/seasons", html("erreur", status=status))
    assert keyless.get_tv_seasons_info(1) == []


def _with_counts(service, counts, numbers=None):
    numbers = numbers or range(1, len(counts) + 1)
    service.route("/3/tv/100", api({"seasons": [
        {"season_number": n, "episode_count": c} for n, c in zip(numbers, counts)]}))


@pytest.mark.parametrize(
    "counts, numbers, absolute, expected",
    [([24, 24], None, 1, (1, 1)), ([24, 24], None, 24, (1, 24)), ([24, 24], None, 25, (2, 1)),
     ([24, 24], None, 26, (2, 2)), ([10, 0, 10], None, 15, (3, 5)),
     ([5, 10], [0, 1], 3, (1, 3)), ([12, 8], [2, 5], 13, (5, 1)),
     # Past the last listed season, the numbering goes on in that season...
     ([10, 10], None, 25, (2, 15)), ([10, 10, 0], None, 21, (3, 1)),
     # ...and an announced season with no episodes yet takes the overflow from 1.
     ([10, 0], None, 13, (2, 3)),
     # A count that is null or text counts as none.
     ([None, 10], None, 3, (2, 3)), (["12", 10], None, 3, (2, 3)), ([10, None], None, 12, (2, 2))],
)
def test_absolute_episode_walks_the_counts(service, keyed, counts, numbers, absolute, expected):
    _with_counts(service, counts, numbers)
    assert keyed.map_absolute_episode(100, absolute) == expected
    assert len(service.requests) == 1


@pytest.mark.parametrize("cinezo_id, absolute, expected",
                         [(100, 0, (1, 1)), (100, -4, (1, 1)), (0, 7, (1, 7)), (-3, 7, (1, 7)),
                          (0, 0, (1, 1))])
def test_absolute_episode_without_a_request(service, keyed, cinezo_id, absolute, expected):
    assert keyed.map_absolute_episode(cinezo_id, absolute) == expected
    assert service.requests == []


def test_seasons_from_the_web_page_map_episodes(service, keyless):
    service.route("/tv/45883/seasons", html(page("saisons_serie.html")))
    assert keyless.map_absolute_episode(45883, 9) == (2, 1)


@pytest.mark.parametrize(
    "call, message",
    [(lambda c: c.get_tv_seasons_info(None), "Argument 'cinezo_id' has incorrect type (expected int, got NoneType)"),
     (lambda c: c.map_absolute_episode("1", 2), "Argument 'cinezo_id' has incorrect type (expected int, got str)"),
     (lambda c: c.map_absolute_episode(1, None),
      "Argument 'absolute_ep' has incorrect type (expected int, got NoneType)")],
)
def test_season_argument_kinds(service, keyed, call, message):
    with pytest.raises(TypeError) as info:
        call(keyed)
    assert str(info.value) == message
    assert service.requests == []
