import socket

import pytest

from core import cinezo

from fake_service import FakeService

_LOOPBACK = {"127.0.0.1", "localhost", "::1"}


@pytest.fixture(autouse=True)
def loopback_only(monkeypatch):
    """No request of these tests may leave the machine."""
    real_getaddrinfo = socket.getaddrinfo

    def guarded(host, *args, **kwargs):
        name = host.decode() if isinstance(host, bytes) else str(host)
        if name not in _LOOPBACK:
            raise OSError(f"test network guard: refused {name}")
        return real_getaddrinfo(host, *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", guarded)
    for var in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(var, raising=False)


@pytest.fixture
def service(monkeypatch):
    """The fake service, with core.cinezo's addresses pointed at it."""
    fake = FakeService()
    monkeypatch.setattr(cinezo, "base_url", fake.api_root)
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", fake.web_root)
    yield fake
    fake.close()


@pytest.fixture
def keyed(service):
    return cinezo.CinezoClient("clé-secrète")


@pytest.fixture
def keyless(service):
    return cinezo.CinezoClient()
