"""Fixtures shared by the tests of several modules."""
import contextlib
import os
import resource
import shutil
import socket
import tempfile

import pytest


# The user's data folder (where the installation's secret lives) is a folder
# of this session, for the tests and every child they start: no test writes
# the real ~/.local/share. Set when this file loads, before any conftest or
# test imports the package.
_DATA_HOME = tempfile.mkdtemp(prefix="vexa-tests-data-")
os.environ["XDG_DATA_HOME"] = _DATA_HOME


def pytest_unconfigure(config):
    shutil.rmtree(_DATA_HOME, ignore_errors=True)


@pytest.fixture
def disk_full_after():
    """disk_full_after(n): a context in which no file may grow past n bytes, as
    on a disk that fills up (writes fail with EFBIG)."""

    @contextlib.contextmanager
    def limit(size):
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
        try:
            yield
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))

    return limit


@pytest.fixture(autouse=True)
def loopback_only(monkeypatch):
    """No request of any test may leave the machine."""
    from loopback_service import keep_to_loopback
    keep_to_loopback(monkeypatch)


@pytest.fixture(autouse=True)
def no_address_remembered():
    """Each test starts with no service address remembered as unreachable
    (the memory lasts for the process)."""
    try:
        from core import cinezo
    except ImportError:
        return
    cinezo._forget_unreachable()


@pytest.fixture(autouse=True)
def menus_answer_at_once(monkeypatch):
    """No menu or prompt of a test waits for a key, even with a terminal on standard
    input (`pytest -s`); the tests of the keyboard set the setting back."""
    try:
        from core import selvane
    except ImportError:
        return
    monkeypatch.setattr(selvane, "NON_INTERACTIVE", True)


@pytest.fixture
def service(monkeypatch):
    """The loopback metadata service, with core.cinezo's addresses pointed at it."""
    from loopback_service import serve_for_cinezo
    fake = serve_for_cinezo(monkeypatch)
    yield fake
    fake.close()


@pytest.fixture
def catalogue(service):
    """The titles the loopback service knows, empty at first."""
    from loopback_service import Catalogue
    return Catalogue(service)


@pytest.fixture
def connection_attempts(monkeypatch):
    """Connection attempts per host name: every one starts with a name lookup."""
    counted = {}
    guarded = socket.getaddrinfo

    def counting(host, *args, **kwargs):
        name = host.decode() if isinstance(host, bytes) else str(host)
        counted[name] = counted.get(name, 0) + 1
        return guarded(host, *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", counting)
    return counted
