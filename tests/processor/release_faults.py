"""What the processor's tests put a release run through: a child
interpreter to run it in, Ctrl+C in the middle of a copy, a kill while
mkvpropedit writes, a disk that fills up, a file even root may not remove."""
import contextlib
import errno
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
FIXTURES = TESTS / "fixtures"


@contextlib.contextmanager
def immutable(path):
    """`path` made immutable (chattr +i): not even root may remove it, nor
    remove an entry of it when it is a folder."""
    done = subprocess.run(["chattr", "+i", str(path)], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"chattr +i is refused here: {done.stderr.strip()}")
    try:
        yield path
    finally:
        subprocess.run(["chattr", "-i", str(path)], check=True)


def child_run(proc, service, script, **kwargs):
    """Runs `script` in a child interpreter with `proc` and the loopback
    service at hand; returns its last line of output read as JSON."""
    child = f"""
import json, os, signal, sys, threading
from pathlib import Path
from core import cinezo
cinezo.base_url, cinezo.WEB_BASE_URL = {service.api_root!r}, {service.web_root!r}
from core.processor import ReleaseProcessor
proc = ReleaseProcessor(config_path={str(proc.config_path)!r})
""" + script
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env["PYTHONPATH"] = str(TESTS.parent)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, env=env, **kwargs)
    assert done.stdout.strip(), done.stderr
    last = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", done.stdout).strip().splitlines()[-1]
    return json.loads(last), done


# Copies of BIG_VIDEO bytes made in chunks of COPY_CHUNK: eight chunks.
BIG_VIDEO = 8 << 20
COPY_CHUNK = 1 << 20

# For child_run scripts: Ctrl+C (SIGINT, raised in the process) from the copy
# loop's hook once a temporary copy in `folder` holds its first chunk, so the
# copy is surely under way and far from its end; it notes the size it saw,
# which a test checks before anything else.
INTERRUPT_MID_COPY = f"""
import core.processor
interrupt = {{}}

def interrupt_mid_copy(folder):
    core.processor._copy_chunk_bytes = {COPY_CHUNK}
    def between_chunks():
        sizes = [os.stat(folder / n).st_size for n in os.listdir(folder) if n.endswith(".tmp")]
        if "seen" not in interrupt and sizes and max(sizes) >= {COPY_CHUNK}:
            interrupt["seen"] = max(sizes)
            signal.raise_signal(signal.SIGINT)
    core.processor._copy_chunk_hook = between_chunks
"""


def check_interrupted_mid_copy(result):
    assert result.pop("seen", None), f"the copy ended before the interrupting thread saw it under way: {result}"


def big_video(path, size=BIG_VIDEO):
    """The film fixture followed by a hole: a large file that costs no disk."""
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(FIXTURES / "film_1080p_x264_multi.mkv", path)
    with open(path, "r+b") as f:
        f.truncate(size)
    return path


KILLED_DURING_THE_CLEAN = """
import sys
from core.analyzer import MediaAnalyzer
from core.trimora import Trimora
path, tool = sys.argv[1:3]
Trimora(tool).clean_mkv(path, MediaAnalyzer.analyze(path))
"""


def killed_during_the_clean(path, installation=TESTS.parent, data_home=None):
    """A clean-up of `path` in a child process killed while mkvpropedit
    writes: the video is left damaged, with its journal beside it. Returns
    the damaged bytes. The child runs the package found in `installation`
    (the checkout's by default); the journal bears the seal of the secret in
    the user's data folder `data_home` (the session's by default)."""
    tool = path.parent.parent / "killing-mkvpropedit"
    tool.write_text(f'#!/bin/sh\n"{shutil.which("mkvpropedit")}" "$@" >/dev/null\n'
                    'printf "%0300d" 0 | dd of="$1" bs=1 seek=60 conv=notrunc 2>/dev/null\n'
                    "kill -9 $PPID\n")
    tool.chmod(0o755)
    env = dict(os.environ) if data_home is None else {**os.environ, "XDG_DATA_HOME": str(data_home)}
    child = subprocess.run([sys.executable, "-c", KILLED_DURING_THE_CLEAN, str(path), str(tool)],
                           capture_output=True, text=True, timeout=120, cwd=installation, env=env)
    tool.unlink()
    assert child.returncode == -9, child.stderr
    assert path.with_name(f".{path.name}.trimora-journal").exists()
    # The stand-in inherited the edit's lock and may outlive its parent for a
    # moment: the clean-up is over only once it has let the lock go.
    with open(path, "rb") as video:
        fcntl.flock(video, fcntl.LOCK_EX)
    return path.read_bytes()


def fill_up(ballast):
    """Grows the file `ballast` until its file system has no byte left."""
    fd = os.open(ballast, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        while True:
            os.write(fd, bytes(64 << 10))
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)


class FillsTheDiskFirst:
    """One of a processor's builders (its parchel or seedlo) whose `method`
    first fills the file system up (fill_up(ballast)): its write then meets
    a full disk."""

    def __init__(self, real, method, ballast):
        self.real, self.method, self.ballast = real, method, ballast

    def __getattr__(self, name):
        found = getattr(self.real, name)
        if name != self.method:
            return found

        def filling(*args, **kwargs):
            fill_up(self.ballast)
            return found(*args, **kwargs)
        return filling
