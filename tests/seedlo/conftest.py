import pytest
from seedlo_torrents import ANNOUNCE

from core.seedlo import Seedlo


@pytest.fixture
def seedlo():
    return Seedlo(ANNOUNCE)
