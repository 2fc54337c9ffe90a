import contextlib
import errno
import io
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from rich.console import Console

import core.processor as processor

TESTS = Path(__file__).resolve().parents[1]

FIXTURES = TESTS / "fixtures"


@pytest.fixture
def screen(monkeypatch):
    """The module console swapped for a recording one of the same width."""
    console = Console(file=io.StringIO(), force_terminal=True, color_system="truecolor",
                      width=148, record=True)
    monkeypatch.setattr(processor, "console", console)
    return console


@pytest.fixture
def write_config(tmp_path):
    """Writes a config.yaml (text, or bytes as they stand) and returns its path."""
    def write(content, name="config.yaml"):
        path = tmp_path / "conf" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
        return path
    return write


@pytest.fixture
def tree(tmp_path):
    """Makes files under tmp_path from relative names: tree("Show/a.mkv", ...)."""
    def make(*names, content=b"not a real video"):
        made = []
        for name in names:
            path = tmp_path / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
            made.append(path)
        return made
    return make


@pytest.fixture
def titled_mkv(tmp_path):
    """Copies the MKV fixture to a relative name and sets its segment title
    and track names with mkvpropedit; None leaves one as it is, "" removes it."""
    def make(name, title=None, track_names=()):
        target = tmp_path / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(FIXTURES / "film_1080p_x264_multi.mkv", target)
        edits = []
        if title is not None:
            edits += ["--edit", "info"] + (["--set", f"title={title}"] if title else ["--delete", "title"])
        for selector, track_name in track_names:
            edits += ["--edit", f"track:{selector}"]
            edits += ["--set", f"name={track_name}"] if track_name else ["--delete", "name"]
        if edits:
            subprocess.run(["mkvpropedit", "-q", str(target), *edits], check=True)
        return target
    return make


@pytest.fixture
def clipboard(monkeypatch):
    """No real clipboard: the copies are recorded (a failed copy each time)."""
    copied = []
    monkeypatch.setattr(processor, "_copy_to_clipboard", lambda text: copied.append(text) or False)
    return copied


@pytest.fixture
def workspace(tmp_path):
    return tmp_path / "ws"


@pytest.fixture
def make_processor(tmp_path, workspace, catalogue):
    """A ReleaseProcessor reading a config.yaml of the temporary folder:
    API key set, workspace in the temporary folder, announce URL set."""
    from catalogue import write_config

    def make(workspace=workspace, **kw):
        return processor.ReleaseProcessor(
            config_path=write_config(tmp_path / "conf", workspace, **kw))
    return make


@pytest.fixture
def small_volume(tmp_path):
    """small_volume(size): a folder of tmp_path on a file system of its own
    that holds `size` bytes (a tmpfs, unmounted afterwards)."""
    mounted = []

    def mount(size, name="volume"):
        point = tmp_path / name
        point.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(point)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"mounting a small tmpfs needs root here: {done.stderr.strip()}")
        mounted.append(point)
        return point
    yield mount
    for point in mounted:
        subprocess.run(["umount", "--lazy", str(point)], check=True)  # even with a file left open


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


@pytest.fixture
def no_terminal(monkeypatch):
    """Standard input that is no terminal."""
    monkeypatch.setattr(sys, "stdin", io.StringIO(""))


class FakeTerminal(io.StringIO):
    def isatty(self):
        return True


class ScriptedMenus:
    """Stands in for cyber_select and cyber_text: records what they are
    shown and gives the scripted answers in turn (a callable answer is
    given the entries)."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.shown = []

    def _next(self, entries):
        answer = self.answers.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        return answer(entries) if callable(answer) else answer

    def select(self, prompt, choices, console=None):
        assert console is processor.console
        self.shown.append(("select", prompt, [(c.title, c.value, c.is_separator) for c in choices]))
        return self._next(choices)

    def text(self, prompt, console=None):
        assert console is processor.console
        self.shown.append(("text", prompt, None))
        return self._next(None)


@pytest.fixture
def menus(monkeypatch):
    """Menus on a (pretend) terminal, answered from a script."""
    def script(*answers):
        scripted = ScriptedMenus(answers)
        monkeypatch.setattr(sys, "stdin", FakeTerminal())
        monkeypatch.setattr(processor, "cyber_select", scripted.select)
        monkeypatch.setattr(processor, "cyber_text", scripted.text)
        return scripted
    return script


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


def killed_during_the_clean(path, installation=TESTS.parent):
    """A clean-up of `path` in a child process killed while mkvpropedit
    writes: the video is left damaged, with its journal beside it. Returns
    the damaged bytes. The child runs the package found in `installation`
    (the checkout's by default), whose seal the journal bears."""
    tool = path.parent.parent / "killing-mkvpropedit"
    tool.write_text(f'#!/bin/sh\n"{shutil.which("mkvpropedit")}" "$@" >/dev/null\n'
                    'printf "%0300d" 0 | dd of="$1" bs=1 seek=60 conv=notrunc 2>/dev/null\n'
                    "kill -9 $PPID\n")
    tool.chmod(0o755)
    child = subprocess.run([sys.executable, "-c", KILLED_DURING_THE_CLEAN, str(path), str(tool)],
                           capture_output=True, text=True, timeout=120, cwd=installation)
    tool.unlink()
    assert child.returncode == -9, child.stderr
    assert path.with_name(f".{path.name}.trimora-journal").exists()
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
