"""Releases while the metadata service is out of reach: the first failed
request costs its time, each later film one quick attempt, the titles come
from the file names; a service back a moment later names the next film, a
service that answers slowly still names the film, and so do its web pages
when only the API's host is down."""
import shutil
from pathlib import Path

import pytest

from core import cinezo
from loopback_service import (OUTAGE, Catalogue, FakeService, Reply, api, closed_port, search_card, search_page,
                              without_back_off)

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
BUDGET_LINE = "[!] Service de métadonnées : le temps accordé à cette identification"
FILMS = ["Le.Voyage.Immobile.2019.MULTi.1080p.BluRay.x264.mkv",
         "La.Nuit.Des.Lucioles.2021.MULTi.1080p.BluRay.x264.mkv",
         "Un.Hiver.A.Brest.2017.MULTi.1080p.BluRay.x264.mkv"]
QUIET = {"dry_run": True, "interactive": False, "show_summary": False}

pytestmark = pytest.mark.usefixtures("clipboard")


@pytest.fixture
def films(tmp_path):
    made = []
    for i, name in enumerate(FILMS):
        path = tmp_path / "arrivee" / str(i) / name
        path.parent.mkdir(parents=True)
        shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", path)
        made.append(path)
    return made


def released_titles(proc, films):
    return [proc.process(path, **QUIET)["release_name"].split(".20")[0] for path in films]


@pytest.mark.parametrize("outage", ["refused", "never-answers"])
def test_three_films_with_the_service_out_of_reach(make_processor, service, films, monkeypatch, capsys,
                                                   connection_attempts, outage):
    if outage == "refused":
        root = f"http://127.0.0.1:{closed_port()}"
        monkeypatch.setattr(cinezo, "base_url", root + "/3")
        monkeypatch.setattr(cinezo, "WEB_BASE_URL", root + "/")
    else:
        for name in ("API_SEARCH_TIMEOUT", "API_TIMEOUT", "WEB_TIMEOUT"):
            monkeypatch.setattr(cinezo, name, 0.3)
        service.route("/3/search/movie", api({}, delay=30))
        root = service.root
    proc = make_processor()
    without_back_off(proc.cinezo)
    assert released_titles(proc, films) == ["Le.Voyage.Immobile", "La.Nuit.Des.Lucioles", "Un.Hiver.A.Brest"]
    # The first film's request (a first attempt and three retries when
    # refused, one that hangs otherwise), then one attempt for each other film.
    assert connection_attempts.get("127.0.0.1") == (4 if outage == "refused" else 1) + 2
    out = capsys.readouterr().out
    assert out.count("injoignable") == 1
    assert OUTAGE["both"].format(root.split("//")[1]) in out


def test_a_service_back_a_moment_later_names_the_next_film(make_processor, films, monkeypatch, capsys):
    port = closed_port()
    root = f"http://127.0.0.1:{port}"
    monkeypatch.setattr(cinezo, "base_url", root + "/3")
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", root + "/")
    proc = make_processor()
    without_back_off(proc.cinezo)
    assert released_titles(proc, films[:1]) == ["Le.Voyage.Immobile"]
    service = FakeService(port)
    try:
        catalogue = Catalogue(service)
        catalogue.film("La Nuit Des Lucioles", (77, "La Nuit des lucioles", 2021))
        catalogue.record("movie", 77, "La Nuit des lucioles", 2021)
        record = proc.process(films[1], **QUIET)
        assert record["cinezo"].cinezo_id == 77
        assert record["release_name"].startswith("La.Nuit.Des.Lucioles.2021.")
    finally:
        service.close()
    assert capsys.readouterr().out.count("injoignable") == 1


def test_with_the_api_host_down_the_web_pages_still_name_the_film(make_processor, service, films, monkeypatch,
                                                                  capsys):
    # The line names the API alone, and says nothing of where the title comes from: here the web pages give it.
    api_address = f"127.0.0.1:{closed_port()}"
    monkeypatch.setattr(cinezo, "base_url", f"http://{api_address}/3")
    service.route("/search/movie", Reply(body=search_page(search_card(4242, "Le Voyage Immobile", date="2019")),
                                         content_type="text/html; charset=utf-8"))
    record = make_processor().process(films[0], **QUIET)
    assert record["release_name"].startswith("Le.Voyage.Immobile.2019.")
    assert record["cinezo"].cinezo_id == 4242
    [line] = [line for line in capsys.readouterr().out.splitlines() if "injoignable" in line]
    assert line == OUTAGE["api"].format(api_address)


def test_a_slow_service_that_answers_still_names_the_film(make_processor, service, films, monkeypatch,
                                                           capsys):
    # Each answer takes 0.2 s, well within each request's time limit, and
    # the title is found by the year-free pass at the third request: a
    # budget of 0.5 s counting answered time would have cut the search.
    monkeypatch.setattr(cinezo, "IDENTIFICATION_BUDGET", 0.5)
    found = [{"id": 4242, "title": "Le Voyage Immobile", "release_date": "2019-05-01"}]

    def search(request):
        return api({"results": [] if "year" in request.query else found}, delay=0.2)

    for endpoint in ("movie", "tv"):
        service.route(f"/3/search/{endpoint}", search if endpoint == "movie" else api({"results": []}, delay=0.2))
        service.route(f"/search/{endpoint}", Reply(body=search_page(), delay=0.2,
                                                   content_type="text/html; charset=utf-8"))
    service.route("/3/movie/4242", api({"title": "Le Voyage immobile", "release_date": "2019-05-01",
                                        "external_ids": {"imdb_id": "tt4242424"}}, delay=0.2))
    record = make_processor().process(films[0], **QUIET)
    assert record["cinezo"].cinezo_id == 4242
    assert record["release_name"].startswith("Le.Voyage.Immobile.2019.")
    out = capsys.readouterr().out
    assert BUDGET_LINE not in out and "injoignable" not in out
