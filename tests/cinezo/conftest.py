import pytest

from core import cinezo

from fake_service import keep_to_loopback, serve_for_cinezo


@pytest.fixture(autouse=True)
def loopback_only(monkeypatch):
    """No request of these tests may leave the machine."""
    keep_to_loopback(monkeypatch)


@pytest.fixture
def service(monkeypatch):
    """The fake service, with core.cinezo's addresses pointed at it."""
    fake = serve_for_cinezo(monkeypatch)
    yield fake
    fake.close()


@pytest.fixture
def keyed(service):
    return cinezo.CinezoClient("clé-secrète")


@pytest.fixture
def keyless(service):
    return cinezo.CinezoClient()
