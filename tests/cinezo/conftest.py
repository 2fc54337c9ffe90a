import pytest

from core import cinezo

from fake_service import FakeService, keep_to_loopback


@pytest.fixture(autouse=True)
def loopback_only(monkeypatch):
    """No request of these tests may leave the machine."""
    keep_to_loopback(monkeypatch)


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
