"""The loopback stand-in for the metadata service, shared by every test
folder and the benchmarks: JSON API answers under /3 and French web pages,
served by http.server on 127.0.0.1, and a catalogue of the titles it knows.

Routes map a path (without its query) to a queue of replies; the last reply
of a queue keeps being served. A route may also be a function of the
recorded request. Every request is recorded with its query parameters and
its headers in the order they came on the wire.
"""
import json
import socket
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

PAGES = Path(__file__).parent / "cinezo" / "pages"


def page(name):
    return (PAGES / name).read_text(encoding="utf-8")


_LOOPBACK = {"127.0.0.1", "localhost", "::1"}


def keep_to_loopback(monkeypatch):
    """No request may leave the machine: name lookups of other hosts fail,
    and proxies from the environment are dropped."""
    real_getaddrinfo = socket.getaddrinfo

    def guarded(host, *args, **kwargs):
        name = host.decode() if isinstance(host, bytes) else str(host)
        if name not in _LOOPBACK:
            raise OSError(f"test network guard: refused {name}")
        return real_getaddrinfo(host, *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", guarded)
    for var in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(var, raising=False)


def closed_port():
    """A port of 127.0.0.1 that nothing listens on: connections are refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# The client's line when an address of the service gives no answer: it names
# what cannot be reached there, the API, the web site or both.
OUTAGE = {
    "api": "[!] API du service de métadonnées injoignable ({}).",
    "web": "[!] Site web du service de métadonnées injoignable ({}).",
    "both": "[!] API et site web du service de métadonnées injoignables ({}).",
}


def without_back_off(client):
    """No wait between the retries of this metadata client's requests."""
    for adapter in client.session.adapters.values():
        adapter.max_retries.backoff_factor = 0
    return client


def serve_for_cinezo(monkeypatch):
    """A new fake service with core.cinezo's addresses pointed at it; the
    caller closes it."""
    from core import cinezo
    fake = FakeService()
    monkeypatch.setattr(cinezo, "base_url", fake.api_root)
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", fake.web_root)
    return fake


@dataclass
class Reply:
    status: int = 200
    body: object = ""  # dict/list -> JSON, str -> text, bytes as they are
    content_type: str = ""
    delay: float = 0.0
    headers: dict = field(default_factory=dict)
    drip: float = 0.0  # seconds between the bytes of the answer, from `drip_from`
    drip_from: str = "body"  # "status": the whole answer drips; "body": only the body
    endless: bool = False  # the body never ends (chunked, until the client leaves)
    hang_up: bool = False  # the connection is closed without any answer


def api(body, status=200, **kw):
    return Reply(status=status, body=body, **kw)


def html(text, status=200, **kw):
    return Reply(status=status, body=text, content_type="text/html; charset=utf-8", **kw)


@dataclass
class Recorded:
    path: str
    raw_query: str
    params: list  # (name, value) pairs in order
    headers: list  # (name, value) pairs in wire order

    @property
    def query(self):
        return dict(self.params)

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


class FakeService:
    def __init__(self, port=0):
        self.routes = {}
        self.requests = []
        self._lock = threading.Lock()
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # Headers and body go out in separate writes: without this each
            # answer waits for the client's delayed acknowledgement (40 ms).
            disable_nagle_algorithm = True

            def do_GET(self):
                service._serve(self)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        # A client that gave up on a slow answer closes its socket: not an error here.
        self.server.handle_error = lambda request, client_address: None
        self.port = self.server.server_address[1]
        self.root = f"http://127.0.0.1:{self.port}"
        self.api_root = self.root + "/3"
        self.web_root = self.root + "/"
        self._thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def route(self, path, *replies):
        """Serve `replies` in turn at `path`; the last one stays."""
        self.routes[path] = list(replies)

    def requests_to(self, path):
        return [r for r in self.requests if r.path == path]

    def _next_reply(self, recorded):
        queue = self.routes.get(recorded.path)
        if queue is None:
            return Reply(status=404, body="introuvable", content_type="text/plain")
        if callable(queue):
            return queue(recorded)
        with self._lock:
            reply = queue[0] if len(queue) == 1 else queue.pop(0)
        return reply(recorded) if callable(reply) else reply

    def _serve(self, handler):
        parts = urlsplit(handler.path)
        recorded = Recorded(parts.path, parts.query, parse_qsl(parts.query, keep_blank_values=True),
                            list(handler.headers.items()))
        with self._lock:
            self.requests.append(recorded)
        reply = self._next_reply(recorded)
        if reply.delay:
            time.sleep(reply.delay)
        if reply.hang_up:
            handler.close_connection = True
            return
        if isinstance(reply.body, (dict, list)):
            data = json.dumps(reply.body).encode()
            content_type = reply.content_type or "application/json;charset=utf-8"
        elif isinstance(reply.body, bytes):
            data = reply.body
            content_type = reply.content_type or "application/octet-stream"
        else:
            data = str(reply.body).encode("utf-8")
            content_type = reply.content_type or "text/plain; charset=utf-8"
        head = [f"HTTP/1.1 {reply.status} Reply".encode(),
                f"Content-Type: {content_type}".encode()]
        head.append(b"Transfer-Encoding: chunked" if reply.endless else f"Content-Length: {len(data)}".encode())
        head += [f"{key}: {value}".encode() for key, value in reply.headers.items()]
        head = b"\r\n".join(head) + b"\r\n\r\n"
        try:
            if reply.endless:
                handler.wfile.write(head)
                chunk = b"%x\r\n%s\r\n" % (len(data), data)
                while True:
                    handler.wfile.write(chunk)
            elif reply.drip:
                start = 0 if reply.drip_from == "status" else len(head)
                answer = head + data
                handler.wfile.write(answer[:start])
                for i in range(start, len(answer)):
                    handler.wfile.write(answer[i:i + 1])
                    time.sleep(reply.drip)
            else:
                handler.wfile.write(head + data)
        except OSError:
            handler.close_connection = True


def search_card(cinezo_id, *spans, heading=None, date=None, endpoint="movie", extra=""):
    """One result card of the web search page: a link holding the h2 heading
    (its spans, or `heading` as bare text), then an optional date span."""
    inner = "".join(f"<span>{s}</span>" for s in spans) if spans else (heading or "")
    date_html = f'<span class="release_date">{date}</span>' if date is not None else ""
    return (f'<div class="card v4"><div class="details">'
            f'<a href="/{endpoint}/{cinezo_id}-fiche"><h2>{inner}</h2></a>{date_html}{extra}'
            f'</div></div>')


def search_page(*body_parts):
    return ('<!DOCTYPE html><html lang="fr"><head><meta charset="utf-8">'
            '<title>Recherche — Cinezo</title></head><body><div class="search_results">'
            + "\n".join(body_parts) + "</div></body></html>")


def seasons_page(*blocks):
    return ('<!DOCTYPE html><html lang="fr"><head><meta charset="utf-8">'
            '<title>Saisons — Cinezo</title></head><body>' + "\n".join(blocks) + "</body></html>")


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
