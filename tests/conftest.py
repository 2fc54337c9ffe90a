"""Fixtures shared by the tests of several modules."""
import contextlib
import os
import resource
import shutil
import signal
import socket
import subprocess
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


# A test run started in the background from a script (`nohup … &`) has
# Ctrl+C, SIGQUIT and SIGHUP ignored, and an ignored signal stays ignored in
# every process started from it, across exec: a child that a test stops with
# one of them would never stop. The processes the tests start get these
# signals back as a terminal gives them.
DEFAULT_IN_CHILDREN = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM)


def _with_default_signals(then):
    ignored = [signum for signum in DEFAULT_IN_CHILDREN if signal.getsignal(signum) == signal.SIG_IGN]
    if not ignored:
        return then

    def reset():
        for signum in ignored:
            signal.signal(signum, signal.SIG_DFL)
        if then is not None:
            then()  # what the test itself sets comes last

    return reset


class _TrackedPopen(subprocess.Popen):
    """A process a test starts: default signal dispositions, and remembered
    so that it is ended with the test."""

    started = None  # the current test's list

    def __init__(self, args, *more, preexec_fn=None, **options):
        super().__init__(args, *more, preexec_fn=_with_default_signals(preexec_fn), **options)
        if _TrackedPopen.started is not None:
            _TrackedPopen.started.append(self)


def _end(process):
    if process.poll() is not None:
        return
    try:
        # A process that leads a group of its own (a session on a pseudo-terminal)
        # takes that group, its tools included, with it.
        if os.getpgid(process.pid) == process.pid:
            os.killpg(process.pid, signal.SIGKILL)
        else:
            process.kill()
    except ProcessLookupError:
        pass
    process.wait()


@pytest.fixture(autouse=True)
def processes_end_with_the_test(monkeypatch):
    """Every process a test starts through subprocess is ended when the test
    ends, whatever its outcome: none is left running after a failure."""
    started = []
    monkeypatch.setattr(_TrackedPopen, "started", started)
    monkeypatch.setattr(subprocess, "Popen", _TrackedPopen)
    yield started
    for process in started:
        _end(process)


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
