"""Client construction and one raw search, against the loopback service:
API stage, web card stage, web pattern stage and their fall-throughs."""
import time

import pytest

from core import cinezo
from core.cinezo import CinezoClient
from loopback_service import OUTAGE, api, html, page, search_card, search_page

HEADERS = [
    ("User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                   "(KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36"),
    ("Accept-Language", "fr-FR,fr;q=0.9,en-US;q=0.8,en;q=0.7"),
    ("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
               "*/*;q=0.8"),
    ("Referer", None),  # the web root
    ("Sec-Ch-Ua", '"Chromium";v="124", "Google Chrome";v="124", "Not-A.Brand";v="99"'),
    ("Sec-Ch-Ua-Mobile", "?0"),
    ("Sec-Ch-Ua-Platform", '"Windows"'),
    ("Sec-Fetch-Dest", "document"),
    ("Sec-Fetch-Mode", "navigate"),
    ("Sec-Fetch-Site", "same-origin"),
    ("Sec-Fetch-User", "?1"),
]
KEYS = ["id", "title", "original_title", "is_tv", "release_date", "year", "score"]


def expected_headers(web_root):
    return [(k, web_root if v is None else v) for k, v in HEADERS]


# ----- construction


@pytest.mark.parametrize("key, stored", [(None, ""), ("", ""), ("abc", "abc")])
def test_constructor_keeps_the_key_or_nothing(service, key, stored):
    client = CinezoClient(key) if key is not None else CinezoClient()
    assert client.api_key == stored
    assert client.base_url == service.api_root
    assert list(client.headers.items()) == expected_headers(service.web_root)
    assert service.requests == []


def test_constructor_refuses_a_key_that_is_not_text():
    with pytest.raises(TypeError, match=r"Argument 'api_key' has incorrect type \(expected str, got int\)"):
        CinezoClient(12)


def test_session_carries_the_retry_policy_for_both_schemes(keyless):
    adapters = keyless.session.adapters
    assert list(adapters)[:2] == ["https://", "http://"]
    for prefix in ("https://", "http://"):
        adapter = adapters[prefix]
        retry = adapter.max_retries
        assert (retry.total, retry.backoff_factor) == (3, 0.3)
        assert set(retry.status_forcelist) == {429, 500, 502, 503, 504}
        assert retry.raise_on_status is False
        assert (adapter._pool_connections, adapter._pool_maxsize) == (10, 10)
    assert adapters["https://"] is adapters["http://"]


def test_addresses_are_read_when_the_client_is_made(service, monkeypatch):
    monkeypatch.setattr(cinezo, "base_url", "http://127.0.0.1:9/3")
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", "http://127.0.0.1:9/")
    client = CinezoClient()
    assert client.base_url == "http://127.0.0.1:9/3"
    assert client.headers["Referer"] == "http://127.0.0.1:9/"


# ----- API stage


def test_api_search_parameters_and_headers(service, keyed):
    service.route("/3/search/movie", api({"results": [
        {"id": 27205, "title": "Inception", "original_title": "Inception",
         "release_date": "2010-07-15"}]}))
    found = keyed._execute_raw_search("movie", "Inception origine", 2010)
    [request] = service.requests
    assert request.params == [("api_key", "clé-secrète"), ("query", "Inception origine"),
                              ("language", "fr-FR"), ("include_adult", "False"), ("year", "2010")]
    assert "query=Inception+origine" in request.raw_query
    wire = [(k, v) for k, v in request.headers if k in dict(HEADERS)]
    assert wire == expected_headers(service.web_root)
    assert [list(c) for c in found] == [KEYS]
    assert found[0] == {"id": 27205, "title": "Inception", "original_title": "Inception",
                        "is_tv": False, "release_date": "2010-07-15", "year": 2010,
                        "score": keyed._score_match("Inception origine", 2010, "Inception",
                                                    "Inception", 2010, 0)}


@pytest.mark.parametrize(
    "endpoint, year, sent",
    [("movie", 0, "0"), ("movie", None, None), ("tv", 2010, None), ("movie", 1999.8, "1999")],
)
def test_year_parameter_rules(service, keyed, endpoint, year, sent):
    service.route(f"/3/search/{endpoint}", api({"results": [{"id": 1, "name": "X"}]}))
    keyed._execute_raw_search(endpoint, "X", year)
    assert service.requests[0].query.get("year") == sent


def test_api_items_fill_the_candidate(service, keyed):
    service.route("/3/search/tv", api({"results": [
        {"id": 1, "name": "Les Revenants", "original_name": "Les Revenants",
         "first_air_date": "2012-11-26"},
        {"id": 2, "original_name": "Kaamelott", "first_air_date": ""},
        {"id": 3, "title": "", "name": "Sans date", "release_date": "20ab-01-01"},
        {"id": 4},
    ]}))
    found = {c["id"]: c for c in keyed._execute_raw_search("tv", "Les Revenants")}
    assert (found[1]["title"], found[1]["original_title"], found[1]["year"], found[1]["is_tv"]) == \
        ("Les Revenants", "Les Revenants", 2012, True)
    assert (found[2]["title"], found[2]["original_title"], found[2]["year"]) == \
        ("Kaamelott", "Kaamelott", None)
    assert (found[3]["title"], found[3]["release_date"], found[3]["year"]) == \
        ("Sans date", "20ab-01-01", None)
    assert (found[4]["title"], found[4]["original_title"], found[4]["release_date"]) == ("", "", "")


def test_duplicate_and_missing_ids_still_advance_the_rank(service, keyed):
    service.route("/3/search/movie", api({"results": [
        {"id": 10, "title": "Zorro"},
        {"title": "sans id"},
        {"id": 0, "title": "id nul"},
        {"id": 10, "title": "Zorro encore"},
        {"id": 11, "title": "Zorro"},
    ]}))
    found = keyed._execute_raw_search("movie", "Zorro")
    assert [c["id"] for c in found] == [10, 11]
    assert found[1]["score"] == keyed._score_match("Zorro", None, "Zorro", "", None, 4)


@pytest.mark.parametrize(
    "reply",
    [api({"status_message": "Invalid API key"}, status=401),
     api({"status_message": "introuvable"}, status=404),
     api({"results": []}),
     api({"page": 1}),
     api({"results": [{"title": "sans id"}, {"id": 0}]}),
     api("<html>pas du JSON</html>", content_type="text/html"),
     api(["une", "liste"])],
    ids=["401", "404", "empty", "no-results", "no-ids", "not-json", "not-an-object"],
)
def test_unusable_api_answers_fall_through_to_the_web_page(service, keyed, reply, capfd):
    service.route("/3/search/movie", reply)
    service.route("/search/movie", html(search_page(search_card(9, "Amélie", date="2001"))))
    found = keyed._execute_raw_search("movie", "Amélie")
    assert [r.path for r in service.requests] == ["/3/search/movie", "/search/movie"]
    assert [c["id"] for c in found] == [9]
    assert capfd.readouterr() == ("", "")


def test_a_server_error_is_retried(service, keyed):
    service.route("/3/search/movie", api({}, status=500), api({"results": [{"id": 5, "title": "A"}]}))
    assert [c["id"] for c in keyed._execute_raw_search("movie", "A")] == [5]
    assert [r.path for r in service.requests] == ["/3/search/movie"] * 2


def test_retries_run_out_then_the_web_page_answers(service, keyed):
    service.route("/3/search/movie", api({}, status=503))
    service.route("/search/movie", html(search_page(search_card(6, "B"))))
    assert [c["id"] for c in keyed._execute_raw_search("movie", "B")] == [6]
    assert [r.path for r in service.requests] == ["/3/search/movie"] * 4 + ["/search/movie"]


@pytest.mark.parametrize(
    "retry_after, waits, api_requests, found",
    [("3600", [], 1, [6]), ("5", [], 1, [6]), ("4", [], 1, [6]), ("1", [1], 2, [5])],
    ids=["an-hour", "past-the-time-out", "the-whole-time-out", "a-second"],
)
def test_retry_after_is_waited_only_within_the_time_out(service, keyed, monkeypatch, retry_after, waits,
                                                         api_requests, found):
    # The API search may take 4 s in all: a wait that leaves no time for the
    # next attempt counts as a failure and the web page is read.
    slept = []
    monkeypatch.setattr(time, "sleep", slept.append)
    service.route("/3/search/movie", api({}, status=429, headers={"Retry-After": retry_after}),
                  api({"results": [{"id": 5, "title": "A"}]}))
    service.route("/search/movie", html(search_page(search_card(6, "A"))))
    assert [c["id"] for c in keyed._execute_raw_search("movie", "A")] == found
    assert slept == waits
    assert len(service.requests_to("/3/search/movie")) == api_requests


def test_an_answer_slower_than_the_time_out_falls_through(service, web_apart, monkeypatch, capfd):
    # The time limit covers the whole request: no retry starts once it is
    # spent, and the API's host is remembered as out of reach.
    monkeypatch.setattr(cinezo, "API_SEARCH_TIMEOUT", 0.3)
    service.route("/3/search/movie", api({"results": [{"id": 1, "title": "Lent"}]}, delay=1.0))
    service.route("/search/movie", html(search_page(search_card(2, "Lent"))))
    assert [c["id"] for c in web_apart._execute_raw_search("movie", "Lent")] == [2]
    assert len(service.requests_to("/3/search/movie")) == 1
    assert capfd.readouterr() == (OUTAGE["api"].format(f"127.0.0.1:{service.port}") + "\n", "")


def test_retried_urls_are_logged_with_the_key_masked(service, keyed, caplog):
    caplog.set_level("DEBUG")
    service.route("/3/search/movie", api({}, status=500), api({"results": [{"id": 1, "title": "A"}]}))
    assert [c["id"] for c in keyed._execute_raw_search("movie", "A")] == [1]
    assert "Retry" in caplog.text and "api_key=***" in caplog.text
    assert "secr" not in caplog.text


def test_unreachable_service_gives_an_empty_list(monkeypatch, capfd):
    monkeypatch.setattr(cinezo, "base_url", "http://127.0.0.1:9/3")
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", "http://127.0.0.1:9/")
    client = CinezoClient("clé")
    assert client._execute_raw_search("movie", "Rien") == []
    assert capfd.readouterr() == (OUTAGE["both"].format("127.0.0.1:9") + "\n", "")


def test_a_failing_api_item_keeps_what_came_before(service, keyed):
    service.route("/3/search/movie", api({"results": [
        {"id": 1, "title": "Bon"}, {"id": 2, "title": 1234}, {"id": 3, "title": "Perdu"}]}))
    service.route("/search/movie", html(search_page(search_card(1, "Doublon"))))
    found = keyed._execute_raw_search("movie", "Bon")
    assert [(c["id"], c["title"]) for c in found] == [(1, "Bon")]


def test_a_web_failure_drops_the_api_candidates(service, keyed):
    service.route("/3/search/movie", api({"results": [{"id": 1, "title": "Bon"}, {"id": 2, "title": 7}]}))
    service.route("/search/movie", html("indisponible", status=503))
    assert keyed._execute_raw_search("movie", "Bon") == []


# ----- web stages


def test_blank_query_sends_nothing(service, keyed):
    assert keyed._execute_raw_search("movie", " \t ") == []
    assert service.requests == []


def test_without_a_key_the_web_page_comes_first(service, keyless):
    service.route("/search/movie", html(page("recherche_films.html")))
    found = keyless._execute_raw_search("movie", "Le Fabuleux Destin d'Amélie Poulain ~/é")
    [request] = service.requests
    assert request.path == "/search/movie"
    assert request.raw_query == (
        "query=Le%20Fabuleux%20Destin%20d%27Am%C3%A9lie%20Poulain%20~/%C3%A9")
    wire = [(k, v) for k, v in request.headers if k in dict(HEADERS)]
    assert wire == expected_headers(service.web_root)
    assert found


def test_card_stage_reads_the_french_results_page(service, keyless):
    service.route("/search/movie", html(page("recherche_films.html")))
    query = "Le Fabuleux Destin d'Amélie Poulain"
    found = keyless._execute_raw_search("movie", query, 2001)
    by_id = {c["id"]: c for c in found}
    assert set(by_id) == {194, 4242, 555}
    assert {k: by_id[194][k] for k in KEYS[:6]} == {
        "id": 194, "title": "Le Fabuleux Destin d'Amélie Poulain", "original_title": "Amélie",
        "is_tv": False, "release_date": "25 avril 2001", "year": 2001}
    # The nested card is one candidate (rank 1); the year comes from its text.
    assert (by_id[4242]["year"], by_id[4242]["release_date"]) == (2019, "")
    assert by_id[4242]["score"] == keyless._score_match(
        query, 2001, "Amélie au pays des merveilles", "", 2019, 1)
    # Entities are decoded once more after the text is read; rank 2.
    assert (by_id[555]["title"], by_id[555]["release_date"], by_id[555]["year"]) == \
        ("Tom & Jerry", "12 juillet 2018", 2018)
    assert by_id[555]["score"] == keyless._score_match(query, 2001, "Tom &amp; Jerry", "", 2018, 2)
    assert [c["score"] for c in found] == sorted((c["score"] for c in found), reverse=True)


@pytest.mark.parametrize(
    "card_year, card_title, target, expected",
    [("2002", "Amélie", 2001, 2001), ("2000", "AMÉLIE!", 2001, 2001), ("2003", "Amélie", 2001, 2003),
     ("2002", "Amélie 2", 2001, 2002), ("2002", "Autre", 2001, 2002), ("2002", "Amélie", None, 2002),
     ("2002", "Amélie", 0, 2002)],
)
def test_year_tolerance_of_one_for_the_same_title(service, keyless, card_year, card_title, target,
                                                  expected):
    service.route("/search/movie", html(search_page(search_card(1, card_title, date=card_year))))
    [candidate] = keyless._execute_raw_search("movie", "Amélie", target)
    assert candidate["year"] == expected


@pytest.mark.parametrize(
    "card, year",
    [(search_card(1, "Blade Runner 2049", extra="\n<p>Film de 2017</p>"), 2017),
     (search_card(1, "Blade Runner 2049 (2017)"), 2017),
     (search_card(1, "1984", "(Nineteen Eighty-Four)", extra="<p>Sorti en 1956</p>"), 1956),
     (search_card(1, "Blade Runner 2049"), None),
     (search_card(1, "Blade Runner 2049", date="", extra="\n<p>Film de 2017</p>"), 2017)],
    ids=["text-after-the-heading", "bracketed-after-the-title", "numbers-of-both-titles", "title-alone",
         "empty-date-element"],
)
def test_a_card_without_a_date_takes_its_year_outside_the_title(service, keyless, card, year):
    # A title may hold a number of its own: the year comes from the rest of the card.
    service.route("/search/movie", html(search_page(card)))
    [candidate] = keyless._execute_raw_search("movie", "Blade Runner 2049")
    assert candidate["year"] == year


@pytest.mark.parametrize("target", [2**70, -2**64])
def test_a_target_year_beyond_64_bits_is_compared_as_the_host_does(service, keyless, target):
    service.route("/search/movie", html(search_page(search_card(1, "Amélie", date="2002"))))
    [candidate] = keyless._execute_raw_search("movie", "Amélie", target)
    assert candidate["year"] == 2002


def test_alternative_title_also_allows_the_tolerance(service, keyless):
    service.route("/search/movie", html(search_page(search_card(1, "Autre titre", "(Amélie)", date="2002"))))
    [candidate] = keyless._execute_raw_search("movie", "Amélie", 2001)
    assert (candidate["original_title"], candidate["year"]) == ("Amélie", 2001)


def test_fallback_card_selectors(service, keyless):
    body = ('<div class="search_results"><div class="details">'
            '<a href="/tv/31/x"><h2>Kaamelott</h2></a></div></div>'
            '<div class="item"><a href="/tv/32"><h2><span>Kaamelott : Premier Volet (2021)</span></h2></a></div>'
            '<div class="result"><a href="/movie/33"><h2>Mauvais type</h2></a></div>')
    service.route("/search/tv", html(f"<html><body>{body}</body></html>"))
    found = keyless._execute_raw_search("tv", "Kaamelott")
    assert [(c["id"], c["title"], c["is_tv"]) for c in found] == [
        (31, "Kaamelott", True), (32, "Kaamelott : Premier Volet", True)]


def test_equal_scores_keep_the_card_order(service, keyless):
    # From rank 20 on the rank term is 0, so the three last cards tie.
    fillers = [search_card(100 + i, "Autre") for i in range(20)]
    service.route("/search/movie", html(search_page(
        *fillers, search_card(3, "Zzz"), search_card(1, "Zzz"), search_card(2, "Zzz"))))
    found = keyless._execute_raw_search("movie", "Zzz")
    assert [c["id"] for c in found[:3]] == [3, 1, 2]
    assert len({c["score"] for c in found[:3]}) == 1


def test_equal_scores_keep_the_api_order(service, keyed):
    items = [{"id": i, "title": "Zzz"} for i in (8, 3, 5)]
    service.route("/3/search/movie", api({"results": [{"title": "x"}] * 20 + items}))
    found = keyed._execute_raw_search("movie", "Zzz")
    assert [c["id"] for c in found] == [8, 3, 5]
    assert len({c["score"] for c in found}) == 1


MODERN = """<html><body><section class="results">
<a data-id="1" href="/movie/101-le-diner-de-cons?lang=fr" class="poster">
  <h2 class="titre"> <span>Le D&icirc;ner de cons</span> <small>comédie</small></h2>
  <p>résumé</p>
</a>
<p>Sortie :</p> <span class="release_date tag">15 avril 1998</span>
<a href="/movie/102-le-prenom">
  <h2><span>Le Prénom</span></h2></a>
<a href="/movie/101-doublon"><h2><span>Doublon</span></h2></a>
</section></body></html>"""

OLD = """<html><body>
<a class="result" href="/tv/201-les-revenants" data-x="1" title="Les Revenants">x</a>
<a class="result" href="/tv/202" title="Les Revenants (US) &amp; autres">y</a>
</body></html>"""


def test_modern_pattern_stage(service, keyless):
    service.route("/search/movie", html(MODERN))
    found = keyless._execute_raw_search("movie", "Le Dîner de cons", 1998)
    by_id = {c["id"]: c for c in found}
    assert set(by_id) == {101, 102}
    assert {k: by_id[101][k] for k in KEYS[:6]} == {
        "id": 101, "title": "Le Dîner de cons", "original_title": "", "is_tv": False,
        "release_date": "15 avril 1998", "year": 1998}
    assert by_id[102]["score"] == keyless._score_match("Le Dîner de cons", 1998, "Le Prénom", "",
                                                        by_id[102]["year"], 1)


def test_old_pattern_stage(service, keyless):
    service.route("/search/tv", html(OLD))
    found = keyless._execute_raw_search("tv", "Les Revenants")
    assert [(c["id"], c["title"], c["release_date"], c["year"], c["is_tv"]) for c in found] == [
        (201, "Les Revenants", "", None, True), (202, "Les Revenants (US) & autres", "", None, True)]


HUGE_ID = "1" * 20


def test_a_card_id_beyond_64_bits_drops_that_card_only(service, keyless):
    service.route("/search/movie", html(search_page(
        search_card(HUGE_ID, "Zzz"), search_card(7, "Zzz"), search_card(int(HUGE_ID) % 1000, "Zzz"))))
    found = keyless._execute_raw_search("movie", "Zzz")
    assert [c["id"] for c in found] == [7, 111]
    assert found[0]["score"] == keyless._score_match("Zzz", None, "Zzz", "", None, 0)


def test_a_link_id_beyond_64_bits_drops_that_link_only(service, keyless):
    service.route("/search/tv", html(OLD.replace("/tv/201-", f"/tv/{HUGE_ID}-")))
    found = keyless._execute_raw_search("tv", "Les Revenants")
    assert [(c["id"], c["score"]) for c in found] == [
        (202, keyless._score_match("Les Revenants", None, "Les Revenants (US) & autres", "", None, 1))]


@pytest.mark.parametrize("status, body", [(200, "<html><body><p>Aucun résultat</p></body></html>"),
                                          (404, "introuvable"), (200, "")])
def test_nothing_found_on_the_web_gives_an_empty_list(service, keyless, status, body):
    service.route("/search/movie", html(body, status=status))
    assert keyless._execute_raw_search("movie", "Rien du tout") == []


@pytest.mark.parametrize(
    "args, message",
    [((None, "q"), "Argument 'endpoint' has incorrect type (expected str, got NoneType)"),
     (("movie", None), "Argument 'clean_q' has incorrect type (expected str, got NoneType)"),
     (("movie", "q", "2010"), "Argument 'target_year' has incorrect type (expected int, got str)")],
)
def test_raw_search_argument_kinds(keyless, args, message):
    with pytest.raises(TypeError) as info:
        keyless._execute_raw_search(*args)
    assert str(info.value) == message
