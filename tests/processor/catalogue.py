"""Titles served by the loopback metadata service's JSON API, and a
processor configured against it. Shared by the tests, the pty child and the
benchmark."""
from pathlib import Path

from fake_service import api

ANNOUNCE = "https://vexa.example/PASSKEY0000/announce"


class Catalogue:
    """Search answers by (endpoint, query text) and title records by
    (endpoint, id); anything else finds nothing."""

    def __init__(self, service):
        self.service = service
        self.searches = {}
        service.route("/3/search/movie", lambda r: self._search("movie", r))
        service.route("/3/search/tv", lambda r: self._search("tv", r))

    def _search(self, endpoint, request):
        return api({"results": self.searches.get((endpoint, request.query.get("query")), [])})

    def film(self, query, *results):
        """Results of a film search: (id, title, year or None) triples."""
        self.searches[("movie", query)] = [
            {"id": i, "title": t, "release_date": f"{y}-05-01" if y else ""} for i, t, y in results]

    def series(self, query, *results):
        self.searches[("tv", query)] = [
            {"id": i, "name": t, "first_air_date": f"{y}-05-01" if y else ""} for i, t, y in results]

    def record(self, endpoint, cinezo_id, title, year=None, imdb=None, overview="Synopsis."):
        key = "title" if endpoint == "movie" else "name"
        date = "release_date" if endpoint == "movie" else "first_air_date"
        self.service.route(f"/3/{endpoint}/{cinezo_id}", api({
            key: title, date: f"{year}-05-01" if year else "", "overview": overview,
            "external_ids": {"imdb_id": imdb}}))

    def searched(self):
        """(endpoint, query, year) of every API search, in order."""
        return [(r.path.rsplit("/", 1)[1], r.query.get("query"), r.query.get("year"))
                for r in self.service.requests if r.path.startswith("/3/search/")]

    def details_read(self):
        return [r.path[3:] for r in self.service.requests
                if r.path.startswith(("/3/movie/", "/3/tv/"))]


def config_text(workspace, api_key="clé-test", announce=ANNOUNCE, extra=""):
    lines = [f"workspace_dir: '{workspace}'", f"cinezo_api_key: {api_key}"]
    if announce is not None:
        lines.append(f"announce_url: {announce}")
    return "\n".join(lines) + "\n" + extra


def write_config(folder: Path, workspace: Path, **kw):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "config.yaml"
    path.write_text(config_text(workspace, **kw), encoding="utf-8")
    return path
