"""Multi-pass search against the loopback API: cleaning, the four passes
with their thresholds, and the order of the raw searches they make."""
import pytest

from core.cinezo import CinezoClient
from loopback_service import api


def search_api(service, table):
    """API searches answered from {(endpoint, query, year): results}."""
    def reply(request):
        endpoint = request.path.rsplit("/", 1)[1]
        key = (endpoint, request.query["query"], request.query.get("year"))
        return api({"results": table.get(key, [])})
    service.route("/3/search/movie", reply)
    service.route("/3/search/tv", reply)


def api_calls(service):
    return [(r.path.rsplit("/", 1)[1], r.query["query"], r.query.get("year"))
            for r in service.requests if r.path.startswith("/3/search/")]


@pytest.mark.parametrize("query", ["", "   ", "- . _", "..."])
def test_query_that_cleans_to_nothing_sends_nothing(service, keyed, query):
    assert keyed.search(query) == []
    assert service.requests == []


@pytest.mark.parametrize(
    "query, kwargs, sent",
    [
        ("1080p.x265.mkv", {}, ("movie", "1080p x265", None)),
        ("Amélie+MULTI", {}, ("movie", "Amélie", None)),
        ("Le_Dîner-de+cons", {}, ("movie", "Le Dîner de cons", None)),
        ("Inception.2010.1080p.mkv", {}, ("movie", "Inception", "2010")),
        ("Inception.2010.1080p.mkv", {"year": 2011}, ("movie", "Inception", "2011")),
        ("Inception.2010.1080p.mkv", {"year": 0}, ("movie", "Inception", "0")),
        ("Les.Revenants.S01.mkv", {}, ("tv", "Les Revenants", None)),
        ("Kaamelott", {"is_tv": True, "year": 2005}, ("tv", "Kaamelott", None)),
        # A title's words are its own, before its year or marker and in a query that is a title.
        ("Dark.Web.S01E02.1080p.WEB.mkv", {}, ("tv", "Dark Web", None)),
        ("Dark Web", {"is_tv": True}, ("tv", "Dark Web", None)),
        ("The Final Cut 1080p", {}, ("movie", "The Final Cut", None)),
        ("The.Final.Cut.2004.1080p.mkv", {}, ("movie", "The Final Cut", "2004")),
    ],
)
def test_first_raw_search_uses_the_cleaned_query(service, keyed, query, kwargs, sent):
    search_api(service, {})
    keyed.search(query, **kwargs)
    assert api_calls(service)[0] == sent


def test_exact_pass_answers_at_once(service, keyed):
    search_api(service, {("movie", "Inception", "2010"): [
        {"id": 27205, "title": "Inception", "release_date": "2010-07-15"},
        {"id": 64956, "title": "Inception: The Cobol Job", "release_date": "2010-12-07"}]})
    found = keyed.search("Inception.2010.1080p.BluRay.mkv")
    assert [c["id"] for c in found] == [27205, 64956]
    assert api_calls(service) == [("movie", "Inception", "2010")]
    assert found[0]["score"] == pytest.approx(6.55)


def test_year_free_pass_rescores_at_rank_zero(service, keyed):
    search_api(service, {
        ("movie", "Amélie", "2001"): [{"id": 9, "title": "Xyz", "release_date": "1950-01-01"}],
        ("movie", "Amélie", None): [{"id": 2, "title": "Zzz"},
                                    {"id": 1, "title": "Amélie", "release_date": "2001-04-25"}],
    })
    found = keyed.search("Amélie", year=2001)
    assert api_calls(service) == [("movie", "Amélie", "2001"), ("movie", "Amélie", None)]
    assert [c["id"] for c in found] == [1, 2]
    assert found[0]["score"] == keyed._score_match("Amélie", 2001, "Amélie", "", 2001, 0)
    assert found[1]["score"] == keyed._score_match("Amélie", 2001, "Zzz", "", None, 0)


@pytest.mark.parametrize(
    "query, variants",
    [
        ("Alpha Bravo Charlie Delta", ["Bravo Charlie Delta", "Alpha Bravo Charlie", "Alpha Bravo",
                                       "Alpha", "Alpha Bravo Charlie Delta"]),
        ("Le Samouraï", ["Samouraï"]),
        ("Alpha HD Bravo", ["HD Bravo", "Alpha HD", "Alpha", "Alpha Bravo"]),
        ("Up Go", ["Go"]),
    ],
)
def test_token_shedding_variants_in_order(service, keyed, query, variants):
    search_api(service, {})
    assert keyed.search(query) == []
    assert api_calls(service) == (
        [("movie", query, None)] + [("movie", v, None) for v in variants] + [("tv", query, None)])


def test_every_pass_retries_without_the_year(service, keyed):
    search_api(service, {})
    keyed.search("Alpha Bravo", year=1999)
    assert api_calls(service) == [
        ("movie", "Alpha Bravo", "1999"), ("movie", "Alpha Bravo", None),
        ("movie", "Bravo", "1999"), ("movie", "Bravo", None),
        ("movie", "Alpha", "1999"), ("movie", "Alpha", None),
        ("movie", "Alpha Bravo", "1999"), ("movie", "Alpha Bravo", None),
        ("tv", "Alpha Bravo", None), ("tv", "Alpha Bravo", None),
    ]


def test_token_shedding_keeps_only_good_candidates(service, keyed):
    search_api(service, {("movie", "Bravo", None): [
        {"id": 3, "title": "Qqq", "release_date": "1950-01-01"},
        {"id": 4, "title": "Alpha Bravo", "release_date": "1999-05-01"}]})
    found = keyed.search("Alpha Bravo", year=1999)
    # Qqq scores 0 - 0.5 + 1.0 = 0.5 against the full query, below 0.55.
    assert [c["id"] for c in found] == [4]
    assert found[0]["score"] == keyed._score_match("Alpha Bravo", 1999, "Alpha Bravo", "", 1999, 0)


@pytest.mark.parametrize("query, own, other", [("Kaamelott", "movie", "tv"),
                                               ("Les.Revenants.S01.mkv", "tv", "movie")])
def test_cross_type_pass_returns_the_whole_list(service, keyed, query, own, other):
    title = "Kaamelott" if own == "movie" else "Les Revenants"
    search_api(service, {(other, title, None): [
        {"id": 5, "name": title, "first_air_date": "2005-01-03"},
        {"id": 6, "name": "Qqq", "first_air_date": "1950-01-01"}]})
    found = keyed.search(query, year=2005)
    assert [c["id"] for c in found] == [5, 6]
    assert {c["is_tv"] for c in found} == {other == "tv"}
    assert found[1]["score"] < 0.55
    assert api_calls(service)[-1][0] == other


def test_exact_list_comes_back_when_every_pass_fails(service, keyed):
    low = [{"title": "sans id"}] * 20 + [{"id": 8, "title": "Qqq"}]
    search_api(service, {("movie", "Zorro", None): low})
    found = keyed.search("Zorro")
    assert [c["id"] for c in found] == [8]
    assert found[0]["score"] == keyed._score_match("Zorro", None, "Qqq", "", None, 20)


@pytest.mark.parametrize("depth", [1, 2**70, -2**64])
def test_depth_other_than_zero_runs_the_first_two_passes_only(service, keyed, depth):
    search_api(service, {})
    assert keyed.search("Alpha Bravo", year=1999, _depth=depth) == []
    assert api_calls(service) == [("movie", "Alpha Bravo", "1999"), ("movie", "Alpha Bravo", None)]


class TableScored(CinezoClient):
    """Real searches over the loopback service, with scores set per test."""
    score = 0.0

    def _score_match(self, query, target_year, candidate_title, alt_title, candidate_year, rank=0):
        return self.score


@pytest.mark.parametrize(
    "query, year, score, calls, returned_is_tv",
    [
        ("Zzz", None, 0.7, [("movie", "Zzz", None)], False),
        ("Zzz", None, 0.69, [("movie", "Zzz", None), ("tv", "Zzz", None)], True),
        ("Zzz", 2000, 0.65, [("movie", "Zzz", "2000"), ("movie", "Zzz", None)], False),
        ("Zzz", 2000, 0.64, [("movie", "Zzz", "2000"), ("movie", "Zzz", None), ("tv", "Zzz", None)],
         True),
        ("Zzz Yyy", None, 0.55, [("movie", "Zzz Yyy", None), ("movie", "Yyy", None)], False),
        ("Zzz", None, 0.55, [("movie", "Zzz", None), ("tv", "Zzz", None)], True),
        ("Zzz", None, 0.54, [("movie", "Zzz", None), ("tv", "Zzz", None)], False),
        ("Zzz Yyy", None, 0.54, [("movie", "Zzz Yyy", None), ("movie", "Yyy", None),
                                 ("movie", "Zzz", None), ("movie", "Zzz Yyy", None),
                                 ("tv", "Zzz Yyy", None)], False),
    ],
)
def test_pass_thresholds_are_inclusive(service, query, year, score, calls, returned_is_tv):
    search_api(service, {key: [{"id": 1, "title": "A"}] for key in calls})
    client = TableScored("clé")
    client.score = score
    found = client.search(query, year=year)
    assert api_calls(service) == calls
    assert [(c["id"], c["is_tv"], c["score"]) for c in found] == [(1, returned_is_tv, score)]


def test_search_movie_is_a_film_search(service, keyed):
    search_api(service, {("movie", "Amélie", "2001"): [{"id": 194, "title": "Amélie"}]})
    assert keyed.search_movie("Amélie", 2001) == keyed.search("Amélie", year=2001, is_tv=False)
    assert keyed.search_movie("Amélie", year=2001)[0]["id"] == 194


def test_keyless_search_reads_the_web_pages(service, keyless):
    from loopback_service import html, search_card, search_page
    service.route("/search/movie", html(search_page(search_card(194, "Amélie", date="2001"))))
    found = keyless.search("Amélie.2001.1080p.mkv")
    assert [c["id"] for c in found] == [194]
    assert [r.path for r in service.requests] == ["/search/movie"]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [((None,), {}, "Argument 'query' has incorrect type (expected str, got NoneType)"),
     (("q",), {"year": "2001"}, "Argument 'year' has incorrect type (expected int, got str)"),
     (("q",), {"_depth": None}, "Argument '_depth' has incorrect type (expected int, got NoneType)")],
)
def test_search_argument_kinds(keyless, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        keyless.search(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("query", ["Am\udce9lie.2001.1080p.mkv", "Le D\udceener de cons"])
@pytest.mark.parametrize("key", ["", "clé"])
def test_undecodable_file_name_bytes_find_nothing_without_raising(service, key, query, capfd):
    # A lone surrogate cannot go on the wire: every raw search comes back empty.
    assert CinezoClient(key).search(query) == []
    assert service.requests == []
    assert capfd.readouterr() == ("", "")
