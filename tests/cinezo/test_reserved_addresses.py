"""The built-in placeholder addresses lie under the reserved .invalid domain,
which never resolves: the client sends nothing there and falls back at once,
instead of going through every retry and back-off of each request."""
import socket

import pytest

from core import cinezo
from core.cinezo import CinezoClient


@pytest.fixture
def lookups(monkeypatch):
    """The host names the client tries to resolve."""
    names = []
    guarded = socket.getaddrinfo

    def recording(host, *args, **kwargs):
        names.append(host.decode() if isinstance(host, bytes) else str(host))
        return guarded(host, *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", recording)
    return names


@pytest.mark.parametrize("api, web", [
    ("https://api.cinezo.invalid/3", "https://www.cinezo.invalid/"),
    ("https://API.Service.INVALID./3", "http://user@www.service.invalid:8080/"),
    ("https://invalid/3", "https://invalid/"),
])
@pytest.mark.parametrize("key", ["clé", ""])
def test_placeholder_addresses_are_never_looked_up(monkeypatch, lookups, api, web, key):
    monkeypatch.setattr(cinezo, "base_url", api)
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", web)
    client = CinezoClient(key)
    assert client.search("Mon Film", year=2019) == []
    media = client.get_details(4242, is_tv=False, fallback_title="Mon Film")
    assert media is None or media.title_fr == "Mon Film"
    assert lookups == []


@pytest.mark.parametrize("host", ["invalid.example", "www.invalidated.org", "notinvalid"])
def test_hosts_that_only_look_alike_are_looked_up(monkeypatch, lookups, host):
    monkeypatch.setattr(cinezo, "base_url", f"https://{host}/3")
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", f"https://{host}/")
    monkeypatch.setattr(cinezo, "_RetryPolicy", lambda **kwargs: 0)  # one attempt per request is enough here
    CinezoClient("clé").search("Mon Film")
    assert host in lookups


@pytest.mark.parametrize("url, placeholder", [
    ("https://api.cinezo.invalid/3", True),
    ("https://www.cinezo.invalid/", True),
    ("HTTPS://WWW.SERVICE.INVALID./", True),
    ("http://user:pw@api.x.invalid:8443/3?q=1", True),
    ("https://invalid", True),
    ("https://api.service.org/3", False),
    ("https://invalid.example/", False),
    ("https://www.invalidated.org/", False),
    ("http://127.0.0.1:8080/3", False),
    ("http://[::1]:8080/", False),
    ("https://example.org/path.invalid/", False),
    ("https://example.org/?next=a.invalid", False),
])
def test_on_invalid_domain(url, placeholder):
    assert cinezo.on_invalid_domain(url) is placeholder
