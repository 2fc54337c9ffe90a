"""Whatever the service answers, a lookup stays bounded: the body is read up
to a size, decompressed or not, one request has one time limit for the whole
exchange, one lookup has one time budget for all its sources, and an id is
a number or nothing."""
import tracemalloc
import zlib

import pytest

from core import cinezo
from loopback_service import api, html, search_card, search_page, without_back_off

MIB = 1024 * 1024


def gzip_of_zeros(size):
    """A gzip stream of `size` zero bytes: one member of 1 MiB, repeated
    (a reader decodes the members one after the other)."""
    member = zlib.compress(bytes(MIB), 9, wbits=31)
    return member * (size // MIB)


BOMB = gzip_of_zeros(512 * MIB)

# ----- body bound


@pytest.mark.parametrize(
    "reply",
    [
        api(BOMB, content_type="application/json", headers={"Content-Encoding": "gzip"}),
        api(b"x" * 65536, content_type="application/json", endless=True),
        api({"results": [{"id": 5, "title": "Bombe", "overview": "x" * (9 * MIB)}]}),
    ],
    ids=["gzip-bomb", "endless", "too-large"],
)
def test_an_api_answer_past_the_bound_falls_through_to_the_web_page(service, keyed, reply):
    service.route("/3/search/movie", api({}, status=404), reply)
    service.route("/search/movie", html(search_page(search_card(6, "Bombe"))))
    # A first search compiles the parsers' patterns, which is slow when traced.
    keyed._execute_raw_search("movie", "Bombe")
    tracemalloc.start()
    try:
        found = keyed._execute_raw_search("movie", "Bombe")
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert [c["id"] for c in found] == [6]
    assert peak < 64 * MIB
    assert len(service.requests_to("/3/search/movie")) == 2


@pytest.mark.parametrize(
    "reply",
    [
        html(BOMB, headers={"Content-Encoding": "gzip"}),
        html(b"<html>" * 65536, endless=True),
    ],
    ids=["gzip-bomb", "endless"],
)
def test_a_web_page_past_the_bound_finds_nothing(service, keyless, reply):
    service.route("/search/movie", reply)
    service.route("/movie/7", reply)
    service.route("/tv/7/seasons", reply)
    assert keyless._execute_raw_search("movie", "Bombe") == []
    media = keyless.get_details(7, fallback_title="Repli")
    assert (media.title_fr, media.year) == ("Repli", None)
    assert keyless.get_tv_seasons_info(7) == []


@pytest.mark.parametrize("size, ids", [(900, [5]), (1100, [6])])
def test_the_bound_counts_decoded_bytes(service, keyed, monkeypatch, size, ids):
    monkeypatch.setattr(cinezo, "MAX_RESPONSE_BYTES", 1000)
    body = '{"results": [{"id": 5, "title": "Bombe"}]}'
    body = body[:-1] + " " * (size - len(body)) + "}"
    packed = zlib.compress(body.encode(), 9, wbits=31)
    assert len(packed) < 200
    service.route("/3/search/movie", api(packed, content_type="application/json",
                                         headers={"Content-Encoding": "gzip"}))
    service.route("/search/movie", html(search_page(search_card(6, "Bombe"))))
    assert [c["id"] for c in keyed._execute_raw_search("movie", "Bombe")] == ids


# ----- one time limit per request


@pytest.mark.parametrize("drip_from", ["status", "body"])
def test_an_answer_sent_byte_by_byte_is_cut_at_the_time_limit(service, web_apart, monkeypatch, drip_from):
    # 200 bytes at 0.05 s each would take 10 s per attempt, 40 s with the retries.
    monkeypatch.setattr(cinezo, "API_SEARCH_TIMEOUT", 0.4)
    service.route("/3/search/movie", api({"results": [{"id": 5, "title": "Goutte" + " " * 150}]},
                                         drip=0.05, drip_from=drip_from))
    service.route("/search/movie", html(search_page(search_card(6, "Goutte"))))
    assert [c["id"] for c in web_apart._execute_raw_search("movie", "Goutte")] == [6]
    assert len(service.requests_to("/3/search/movie")) == 1


def test_a_server_that_never_answers_costs_one_time_limit(service, web_apart, monkeypatch):
    monkeypatch.setattr(cinezo, "API_TIMEOUT", 0.3)
    monkeypatch.setattr(cinezo, "WEB_TIMEOUT", 0.3)
    service.route("/3/movie/7", api({"title": "Jamais"}, delay=30))
    service.route("/movie/7", html("<html></html>", delay=30))
    media = web_apart.get_details(7, fallback_title="Repli")
    assert (media.title_fr, media.year) == ("Repli", None)
    assert [r.path for r in service.requests] == ["/3/movie/7", "/movie/7"]


# ----- one time budget per lookup

BUDGET_LINE = "[!] Service de métadonnées : le temps accordé à cette identification"


@pytest.fixture
def short_limits(monkeypatch):
    for name in ("API_SEARCH_TIMEOUT", "API_TIMEOUT", "WEB_TIMEOUT"):
        monkeypatch.setattr(cinezo, name, 0.25)
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", 0.6)


@pytest.mark.parametrize("status", [503, 429])
def test_a_search_stops_when_its_budget_is_spent(service, keyed, monkeypatch, capsys, status):
    # Without the budget, the passes of this search send some sixty requests,
    # each spending the back-off waits between its retries (1.8 s). A server
    # that does not answer at all is remembered instead (test_client_unreachable).
    budget = 1.0
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", budget)
    for path in ("/3/search/movie", "/3/search/tv", "/search/movie", "/search/tv"):
        service.route(path, api({}, status=status))
    assert keyed.search("Le Grand Voyage De Nuit", 2001) == []
    assert len(service.requests) <= 6
    out = capsys.readouterr().out
    assert out.count(BUDGET_LINE) == 1
    assert f"({budget:g} s)" in out and "sources restantes sont ignorées" in out


def test_each_lookup_has_its_own_budget(service, keyed, monkeypatch, capsys):
    # Each lookup's API request fails in 0.4 s (four slow 503s), past the
    # budget: the web page is skipped.
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", 0.3)
    without_back_off(keyed)
    service.route("/3/movie/7", api({}, status=503, delay=0.1))
    service.route("/3/tv/7", api({}, status=503, delay=0.1))
    assert keyed.get_details(7, fallback_title="Repli").title_fr == "Repli"
    assert keyed.get_tv_seasons_info(7) == []
    assert capsys.readouterr().out.count(BUDGET_LINE) == 2
    assert service.requests_to("/movie/7") == service.requests_to("/tv/7/seasons") == []
    # A fresh lookup starts with a fresh budget: its first request is sent (and retried).
    before = len(service.requests_to("/3/movie/7"))
    keyed.get_details(7)
    assert len(service.requests_to("/3/movie/7")) == before + 4


@pytest.mark.parametrize("budget, found, spent", [(2.0, [], True), (30.0, [6], False)])
def test_a_retry_after_past_the_budget_spends_it(service, keyed, monkeypatch, capsys, budget, found, spent):
    # Past the request's limit (4 s) only the request fails; past the
    # lookup's budget, the lookup's remaining sources are skipped too.
    slept = []
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", budget)
    monkeypatch.setattr("time.sleep", slept.append)
    service.route("/3/search/movie", api({}, status=429, headers={"Retry-After": "5"}),
                  api({"results": [{"id": 5, "title": "A"}]}))
    service.route("/search/movie", html(search_page(search_card(6, "A"))))
    assert [c["id"] for c in keyed._execute_raw_search("movie", "A")] == found
    assert slept == []
    assert (BUDGET_LINE in capsys.readouterr().out) == spent


def test_a_quiet_lookup_prints_nothing(service, keyed, short_limits, capfd):
    service.route("/3/search/movie", api({"results": [{"id": 5, "title": "Calme"}]}))
    assert [c["id"] for c in keyed.search("Calme")] == [5]
    assert capfd.readouterr() == ("", "")


# ----- ids


def test_an_id_is_a_number_or_drops_its_candidate(service, keyed):
    items = [{"id": value, "title": "Zorro"} for value in
             ("5001", "0042", "12a", "", " 7", "٣", 5.0, True, None, [8], {"n": 9}, 77, "0")]
    service.route("/3/search/movie", api({"results": items}))
    found = keyed._execute_raw_search("movie", "Zorro")
    assert sorted(c["id"] for c in found) == [42, 77, 5001]
    assert all(type(c["id"]) is int for c in found)


def test_a_text_id_from_the_service_reaches_the_details(service, keyed):
    service.route("/3/search/movie", api({"results": [{"id": "5001", "title": "Zorro",
                                                       "release_date": "1998-07-17"}]}))
    service.route("/3/movie/5001", api({"title": "Le Masque de Zorro", "release_date": "1998-07-17"}))
    [candidate] = keyed.search("Zorro", 1998)
    media = keyed.get_details(candidate["id"])
    assert (media.cinezo_id, media.title_fr, media.year) == (5001, "Le Masque de Zorro", 1998)
