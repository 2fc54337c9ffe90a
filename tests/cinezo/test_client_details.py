"""Title details: the API record, the French title page, the minimal record."""
import pytest

from core import cinezo
from core.cinezo import CinezoClient, CinezoMedia
from loopback_service import api, html, page

AMELIE_API = {
    "id": 194, "title": "Le Fabuleux Destin d'Amélie Poulain",
    "original_title": "Le Fabuleux Destin d'Amélie Poulain", "release_date": "2001-04-25",
    "overview": "Amélie, une jeune serveuse.", "genres": [{"id": 35, "name": "Comédie"},
                                                         {"id": 10749, "name": "Romance"}],
    "external_ids": {"imdb_id": "tt0211915"}, "imdb_id": "tt9999999",
}


def test_api_record_for_a_film(service, keyed):
    service.route("/3/movie/194", api(AMELIE_API))
    media = keyed.get_details(194, fallback_title="Amelie")
    assert media == CinezoMedia(
        cinezo_id=194, is_tv=False, imdb_id="tt0211915",
        title_fr="Le Fabuleux Destin d'Amélie Poulain",
        original_title="Le Fabuleux Destin d'Amélie Poulain", year=2001,
        overview="Amélie, une jeune serveuse.", genres=["Comédie", "Romance"])
    [request] = service.requests
    assert request.params == [("api_key", "clé-secrète"), ("language", "fr-FR"),
                              ("append_to_response", "external_ids")]
    assert request.header("Accept-Language") == "fr-FR,fr;q=0.9,en-US;q=0.8,en;q=0.7"


def test_api_record_for_a_series(service, keyed):
    service.route("/3/tv/45883", api({
        "name": "Les Revenants", "first_air_date": "2012-11-26", "genres": [
            {"name": "Drame"}, {"name": "Drame"}, {"name": ""}],
        "external_ids": {"imdb_id": None}, "imdb_id": "tt2230907"}))
    media = keyed.get_details(45883, is_tv=1)
    assert (media.is_tv, media.title_fr, media.original_title, media.year) == \
        (True, "Les Revenants", "Les Revenants", 2012)
    assert media.genres == ["Drame", "Drame", ""]
    assert media.imdb_id == "tt2230907"
    assert media.overview == ""


@pytest.mark.parametrize(
    "answer, fallback, title_fr, original",
    [({"original_name": "Dark"}, "", "Dark", "Dark"),
     ({"title": "Le Samouraï", "original_title": ""}, "", "Le Samouraï", "Le Samouraï"),
     ({}, "Secours", "Secours", "Secours"),
     ({}, "", "", "")],
)
def test_api_title_choices(service, keyed, answer, fallback, title_fr, original):
    service.route("/3/movie/1", api(answer))
    media = keyed.get_details(1, fallback_title=fallback)
    assert (media.title_fr, media.original_title, media.imdb_id) == (title_fr, original, None)


@pytest.mark.parametrize("date, year", [("2010-07-15", 2010), ("", None), ("201", None),
                                        ("20a0-01-01", None), (None, None), ("1999", 1999)])
def test_api_year_from_the_date(service, keyed, date, year):
    service.route("/3/movie/1", api({"title": "T", "release_date": date}))
    assert keyed.get_details(1).year == year


@pytest.mark.parametrize(
    "reply",
    [api({}, status=404), api({}, status=401), api("pas du JSON"), api(["liste"]),
     api({"title": "T", "genres": [{"id": 1}]})],
    ids=["404", "401", "not-json", "not-an-object", "genre-without-name"],
)
def test_api_failures_lead_to_the_web_page(service, keyed, reply, capfd):
    service.route("/3/movie/194", reply)
    service.route("/movie/194", html(page("fiche_film.html")))
    media = keyed.get_details(194)
    assert media.title_fr == "Le Fabuleux Destin d'Amélie Poulain"
    assert [r.path for r in service.requests] == ["/3/movie/194", "/movie/194"]
    assert capfd.readouterr() == ("", "")


def test_web_page_record(service, keyless):
    service.route("/movie/194", html(page("fiche_film.html")))
    media = keyless.get_details(194, fallback_title="Amelie")
    assert media == CinezoMedia(
        cinezo_id=194, is_tv=False, imdb_id="tt0211915",
        title_fr="Le Fabuleux Destin d'Amélie Poulain",
        original_title="Le Fabuleux Destin d'Amélie Poulain", year=2001,
        overview="Amélie, une jeune serveuse dans un bar de Montmartre, passe son temps à "
                 "observer les gens & à laisser son imagination divaguer.",
        genres=["Comédie", "Romance"])
    [request] = service.requests
    assert (request.path, request.raw_query) == ("/movie/194", "language=fr-FR")
    assert request.header("Sec-Fetch-Mode") == "navigate"


def _page(head="", body=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


@pytest.mark.parametrize(
    "markup, title",
    [(_page('<meta property="og:title" content="  L&#39;Été  ">', "<h2>Autre</h2>"), "L'Été"),
     (_page('<meta property="og:title" content="">', '<div class="title"><h2><a>Par le lien</a></h2></div><h2>Non</h2>'),
      "Par le lien"),
     (_page("", "<h2>  Simple titre </h2>"), "Simple titre"),
     (_page("<title>Les Revenants (2012) — Cinezo</title>"), "Les Revenants"),
     (_page("<title>Dark (TV Series 2017-2020) - Cinezo</title>"), "Dark"),
     (_page("<title>Le Samouraï - cinezo</title>"), "Le Samouraï"),
     (_page("<title>Sans motif</title>"), "Secours")],
)
def test_web_title_choices(service, keyless, markup, title):
    service.route("/tv/7", html(markup))
    media = keyless.get_details(7, is_tv=True, fallback_title="Secours")
    assert media.title_fr == title
    assert media.original_title == title


@pytest.mark.parametrize("markup, title",
                         [(_page("", "<h2>Amélie</h2><p>(2001)</p>"), "Amélie"),
                          (_page("", "<p>(2001)</p>"), "Am\udce9lie")])
def test_web_page_with_an_undecodable_fallback_title(service, keyless, markup, title):
    service.route("/movie/7", html(markup))
    media = keyless.get_details(7, fallback_title="Am\udce9lie")
    assert (media.title_fr, media.original_title, media.year) == (title, title, 2001)


def test_web_page_without_any_title_or_fallback(service, keyless):
    service.route("/movie/7", html(_page("", "<p>Rien</p>")))
    media = keyless.get_details(7)
    assert (media.title_fr, media.original_title, media.year) == ("Media_7", "", None)


@pytest.mark.parametrize(
    "body, year",
    [('<span class="release_date">sortie 1998</span>', 1998),
     # A year is one a film can have, read from the page's text: not (1080), not a script's number.
     ('<span class="tag release_date">(inconnue)</span><p>format (1080) puis (2004)</p>', 2004),
     ("<script>setTimeout(go, (1000)); var y = 2031;</script><p>Sortie (1999)</p>", 1999),
     ("<style>.w{width:(2000)}</style><!-- (2001) --><p>Sortie 1999</p>", 1999),
     ("<p>Sortie 1999</p><script>var t = (2024);", 1999),
     ("<p>tournage 2003, sortie (prévue) 2005</p>", 2003),
     ("<p>aucune date</p>", None)],
)
def test_web_year(service, keyless, body, year):
    service.route("/movie/3", html(_page("<title>T</title>", body)))
    assert keyless.get_details(3).year == year


@pytest.mark.parametrize(
    "head, body, overview",
    [("", '<p class="overview"> Court &amp;amp; net </p>', "Court & net"),
     ('<meta property="og:description" content="Depuis la balise">', "", "Depuis la balise"),
     ('<meta property="og:description">', "", ""),
     ("", "", "")],
)
def test_web_overview(service, keyless, head, body, overview):
    service.route("/movie/3", html(_page(head, body)))
    assert keyless.get_details(3).overview == overview


@pytest.mark.parametrize(
    "body, imdb_id",
    [('<a href="https://m.imdb.com/title/tt123/">IMDb</a>', "tt123"),
     ('<a href="https://www.imdb.com/name/nm1/">x</a><a href="http://imdb.com/title/tt77">y</a>', "tt77"),
     # The first IMDb link has no id: the raw page is searched, and finds the second.
     ('<a href="https://www.imdb.com/title/sans-id/">IMDb</a><a href="https://www.imdb.com/title/tt9/"></a>',
      "tt9"),
     ('<script>var lien = {href="https://www.imdb.com/title/tt4567"};</script>', "tt4567"),
     ('<script>var lien = {href="https://m.imdb.com/title/tt4567"};</script>', None),
     ('<link href="https://www.imdb.com/title/tt4567/">', "tt4567"),
     ("<p>aucun lien</p>", None)],
)
def test_web_imdb_id(service, keyless, body, imdb_id):
    service.route("/movie/3", html(_page("", body)))
    assert keyless.get_details(3).imdb_id == imdb_id


def test_imdb_link_follows_the_setting(service, keyless, monkeypatch):
    monkeypatch.setattr(cinezo, "IMDB_TITLE_BASE_URL", "https://www.imdb.fr/title/")
    service.route("/movie/3", html(_page("", '<a href="https://www.imdb.com/title/tt1/">x</a>'
                                         '<a href="https://imdb.fr/title/tt2/">y</a>')))
    assert keyless.get_details(3).imdb_id == "tt2"


@pytest.mark.parametrize("status", [404, 500])
def test_web_failure_gives_the_minimal_record(service, keyless, status, capfd):
    service.route("/tv/77", html("indisponible", status=status))
    assert keyless.get_details(77, True, "Les Revenants") == CinezoMedia(
        cinezo_id=77, is_tv=True, title_fr="Les Revenants")
    assert keyless.get_details(77) == CinezoMedia(cinezo_id=77, title_fr="Media_77")
    assert capfd.readouterr() == ("", "")


def test_api_and_web_failures_give_the_minimal_record(service, keyed):
    service.route("/3/movie/5", api({}, status=401))
    media = keyed.get_details(5, fallback_title="Titre")
    assert (media.title_fr, media.year, media.imdb_id, media.genres) == ("Titre", None, None, [])
    assert [r.path for r in service.requests] == ["/3/movie/5", "/movie/5"]


def test_get_movie_details_is_the_film_form(service, keyed):
    service.route("/3/movie/194", api(AMELIE_API))
    assert keyed.get_movie_details(194, "x") == keyed.get_details(194, False, "x")
    assert keyed.get_movie_details(194.9).cinezo_id == 194


@pytest.mark.parametrize(
    "call, message",
    [(lambda c: c.get_details("194"), "Argument 'cinezo_id' has incorrect type (expected int, got str)"),
     (lambda c: c.get_details(None), "Argument 'cinezo_id' has incorrect type (expected int, got NoneType)"),
     (lambda c: c.get_details(1, fallback_title=None),
      "Argument 'fallback_title' has incorrect type (expected str, got NoneType)"),
     (lambda c: c.get_movie_details("1"), "Argument 'cinezo_id' has incorrect type (expected int, got str)")],
)
def test_details_argument_kinds_are_refused_before_any_request(service, keyed, call, message):
    with pytest.raises(TypeError) as info:
        call(keyed)
    assert str(info.value) == message
    assert service.requests == []
