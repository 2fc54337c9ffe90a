import pytest

from core import cinezo


@pytest.fixture
def keyed(service):
    return cinezo.CinezoClient("clé-secrète")


@pytest.fixture
def keyless(service):
    return cinezo.CinezoClient()
