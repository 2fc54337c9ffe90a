"""An address of the service that cannot be reached is remembered: the
lookup that found it and the lookups of the same title right after it send
it nothing more, one line says so, and the next title asks it again with one
attempt, so a service that is back names that title. A service that
answers, however slowly, is never cut short by the lookup's budget."""
import pytest

from core import cinezo
from loopback_service import (OUTAGE, FakeService, Reply, api, closed_port, page, search_card, search_page,
                              without_back_off)

BUDGET_LINE = "[!] Service de métadonnées : le temps accordé à cette identification"
QUERY = "Le Grand Voyage De Nuit"


def point_at(monkeypatch, root):
    monkeypatch.setattr(cinezo, "base_url", root + "/3")
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", root + "/")


def test_a_refused_address_is_asked_again_by_the_next_title(monkeypatch, capsys, connection_attempts):
    port = closed_port()
    point_at(monkeypatch, f"http://127.0.0.1:{port}")
    client = without_back_off(cinezo.CinezoClient("clé-secrète"))
    assert client.search(QUERY, 2001) == []
    # One request (its first attempt and three retries); the other sources and passes send nothing.
    assert connection_attempts == {"127.0.0.1": 4}
    out = capsys.readouterr().out
    assert out.splitlines() == [OUTAGE["both"].format(f"127.0.0.1:{port}")]
    assert "clé" not in out and "api_key" not in out
    # The same title right after (the other media type) sends nothing either.
    assert client.search(QUERY, 2001, is_tv=True) == []
    assert connection_attempts == {"127.0.0.1": 4}

    # The service is back a moment later: the next title is asked of it, and named by it.
    service = FakeService(port)
    try:
        service.route("/3/search/movie", api({"results": [{"id": 5, "title": "Autre Film"}]}))
        service.route("/3/movie/5", api({"title": "Autre Film", "release_date": "2001-05-01"}))
        assert [c["id"] for c in client.search("Autre Film", 2001)] == [5]
        assert client.get_details(5, fallback_title="Repli").title_fr == "Autre Film"
        assert capsys.readouterr().out == ""
    finally:
        service.close()


@pytest.mark.parametrize("comes_back", [True, False], ids=["service-back", "still-down"])
def test_the_next_title_asks_once_with_one_attempt(monkeypatch, capsys, connection_attempts, comes_back):
    attempts = connection_attempts
    # Without a key each lookup is one request: the web page.
    port = closed_port()
    point_at(monkeypatch, f"http://127.0.0.1:{port}")
    client = without_back_off(cinezo.CinezoClient())
    assert client.get_details(5, fallback_title="Repli").title_fr == "Repli"
    assert attempts == {"127.0.0.1": 4}
    assert capsys.readouterr().out.splitlines() == [OUTAGE["web"].format(f"127.0.0.1:{port}")]

    service = FakeService(port) if comes_back else None
    try:
        if comes_back:
            service.route("/movie/6", Reply(body=page("fiche_film.html"),
                                            content_type="text/html; charset=utf-8"))
            assert client.get_details(6).title_fr == "Le Fabuleux Destin d'Amélie Poulain"
            assert capsys.readouterr().out == ""
        else:
            # One attempt for each title, no retry, and no second line for the same outage.
            for number, title in enumerate((6, 7, 5), start=1):
                assert client.get_details(title, fallback_title="Repli").title_fr == "Repli"
                assert attempts == {"127.0.0.1": 4 + number}
            assert capsys.readouterr().out == ""
    finally:
        if service:
            service.close()


def test_the_same_title_is_asked_again_after_the_cool_down(monkeypatch, capsys, connection_attempts):
    point_at(monkeypatch, f"http://127.0.0.1:{closed_port()}")
    client = without_back_off(cinezo.CinezoClient())
    assert client.search(QUERY) == []
    assert client.search(QUERY, is_tv=True) == []
    assert connection_attempts == {"127.0.0.1": 4}
    monkeypatch.setattr(cinezo, "UNREACHABLE_COOLDOWN", 0.0)
    assert client.search(QUERY) == []
    assert connection_attempts == {"127.0.0.1": 5}
    assert capsys.readouterr().out.count("injoignable") == 1


def test_a_name_that_does_not_resolve_costs_each_title_one_attempt(monkeypatch, capsys, connection_attempts):
    # The test network guard makes every name but the loopback's unresolvable.
    point_at(monkeypatch, "https://api.hors-ligne.test")
    client = without_back_off(cinezo.CinezoClient("clé"))
    for _ in range(3):
        assert client.search(QUERY, 2001) == []
        assert client.search(QUERY, 2001, is_tv=True) == []
        assert client.get_details(7, fallback_title="Repli").title_fr == "Repli"
    # The first request's attempt and three retries, then one attempt per title lookup after it.
    assert connection_attempts == {"api.hors-ligne.test": 4 + 5}
    assert capsys.readouterr().out.splitlines() == [OUTAGE["both"].format("api.hors-ligne.test")]


@pytest.mark.parametrize(
    "reply, limit, sent",
    # A hanging server holds a request for its whole time limit; a server
    # that hangs up gets the first request and its three retries. Each later
    # title asks once.
    [(api({}, delay=30), 0.3, 1 + 5), (Reply(hang_up=True), 4.0, 4 + 5)],
    ids=["never-answers", "hangs-up"],
)
def test_a_server_that_gives_no_answer_is_asked_once_a_title(service, monkeypatch, capsys, reply, limit, sent):
    for name in ("API_SEARCH_TIMEOUT", "API_TIMEOUT", "WEB_TIMEOUT"):
        monkeypatch.setattr(cinezo, name, limit)
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", 2.0)
    for path in ("/3/search/movie", "/3/search/tv", "/search/movie", "/search/tv", "/3/movie/7", "/movie/7"):
        service.route(path, reply)
    # Three identifications in a row, as the autopilot makes for three clusters.
    client = without_back_off(cinezo.CinezoClient("clé"))
    for _ in range(3):
        assert client.search(QUERY, 2001) == []
        assert client.search(QUERY, 2001, is_tv=True) == []
        assert client.get_details(7, fallback_title="Repli").title_fr == "Repli"
    assert len(service.requests) == sent
    out = capsys.readouterr().out
    assert out.splitlines() == [OUTAGE["both"].format(f"127.0.0.1:{service.port}")]


def test_each_address_has_its_own_cool_down(service, monkeypatch, capsys):
    # The API's host is down; the web pages, on their own host, still answer.
    monkeypatch.setattr(cinezo, "base_url", f"http://127.0.0.1:{closed_port()}/3")
    service.route("/search/movie", Reply(body=search_page(search_card(6, QUERY)),
                                         content_type="text/html; charset=utf-8"))
    client = without_back_off(cinezo.CinezoClient("clé"))
    for _ in range(2):
        assert [c["id"] for c in client._execute_raw_search("movie", QUERY)] == [6]
    assert len(service.requests_to("/search/movie")) == 2
    assert capsys.readouterr().out.count("injoignable") == 1


@pytest.mark.parametrize(
    "reply, tries",
    [(api({}, status=404), 1), (api({}, status=503), 4), (api({}, delay=0.1), 1)],
    ids=["not-found", "unavailable", "slow"],
)
def test_a_service_that_answers_is_not_remembered(service, keyed, capsys, reply, tries):
    without_back_off(keyed)
    service.route("/3/search/movie", reply)
    service.route("/search/movie", reply)
    for _ in range(2):
        assert keyed._execute_raw_search("movie", QUERY) == []
    assert len(service.requests_to("/search/movie")) == 2 * tries
    assert "injoignable" not in capsys.readouterr().out


# ----- the budget counts only the time of failed requests


def test_the_budget_never_cuts_a_service_that_answers(service, monkeypatch, capsys):
    # Each answer takes 0.2 s and the budget is 0.5 s: the title is found
    # by the year-free pass, at the third request.
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", 0.5)
    found = [{"id": 5, "title": QUERY, "release_date": "2001-05-01"}]
    service.route("/3/search/movie", lambda r: api({"results": [] if "year" in r.query else found}, delay=0.2))
    service.route("/search/movie", lambda r: Reply(body=search_page(), delay=0.2,
                                                   content_type="text/html; charset=utf-8"))
    client = cinezo.CinezoClient("clé")
    assert [c["id"] for c in client.search(QUERY, 2001)] == [5]
    assert BUDGET_LINE not in capsys.readouterr().out
