import pytest

from core import cinezo


@pytest.fixture
def keyed(service):
    return cinezo.CinezoClient("clé-secrète")


@pytest.fixture
def keyless(service):
    return cinezo.CinezoClient()


@pytest.fixture
def web_apart(service, monkeypatch):
    """A keyed client whose web pages are on a host of their own (as on the
    real service), so that an API host found unreachable leaves them be."""
    monkeypatch.setattr(cinezo, "WEB_BASE_URL", f"http://localhost:{service.port}/")
    return cinezo.CinezoClient("clé-secrète")

