"""The processes a test starts: the signal dispositions they get whatever
the test run inherited, and their end with the test that started them."""
import os
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
STOPS = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM)


def ignored_in(status):
    mask = int(next(line for line in status.splitlines() if line.startswith("SigIgn:")).split()[1], 16)
    return {signum for signum in STOPS if mask & (1 << (signum - 1))}


@pytest.fixture
def run_ignoring_stops():
    """This test process as a run started with `nohup … &` from a script."""
    previous = {signum: signal.signal(signum, signal.SIG_IGN) for signum in STOPS}
    yield
    for signum, handler in previous.items():
        signal.signal(signum, handler)


@pytest.mark.parametrize("own_preexec", [False, True])
def test_a_child_gets_the_stops_a_terminal_gives(run_ignoring_stops, own_preexec):
    # What the test sets itself in its child comes after and stands.
    options = {"preexec_fn": lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)} if own_preexec else {}
    done = subprocess.run(["cat", "/proc/self/status"], capture_output=True, text=True, check=True, **options)
    assert ignored_in(done.stdout) == ({signal.SIGHUP} if own_preexec else set())


LEAVES_CHILDREN = """
import os, subprocess
import pytest

def started(name, **options):
    child = subprocess.Popen(["sleep", "600"], **options)
    with open(os.path.join({pids!r}, name), "w") as f:
        f.write(str(child.pid))

def test_passes():
    started("passes")

def test_fails():
    started("fails")
    assert False

def test_own_session():
    started("own_session", start_new_session=True)
    pytest.fail("a session of its own")
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


def test_a_process_left_running_ends_with_its_test_whatever_the_outcome(tmp_path):
    pids = tmp_path / "pids"
    pids.mkdir()
    session = tmp_path / "session"
    session.mkdir()
    (session / "pytest.ini").write_text("[pytest]\n", encoding="utf-8")
    (session / "conftest.py").symlink_to(TESTS / "conftest.py")
    (session / "test_leaves_children.py").write_text(textwrap.dedent(LEAVES_CHILDREN.format(pids=str(pids))),
                                                     encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), str(TESTS.parent)]))
    env.pop("PYTEST_CURRENT_TEST", None)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(session)],
                          cwd=session, env=env, capture_output=True, text=True, timeout=300)
    left = {path.name: int(path.read_text()) for path in pids.iterdir()}
    running = [name for name, pid in left.items() if alive(pid)]
    for name in running:
        os.kill(left[name], signal.SIGKILL)
    assert "2 failed, 1 passed" in done.stdout, done.stdout + done.stderr
    assert sorted(left) == ["fails", "own_session", "passes"]
    assert running == []
