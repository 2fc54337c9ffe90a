import io
import shutil
import subprocess
import sys

import pytest
from rich.console import Console

import core.processor as processor

from release_faults import FIXTURES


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
        # The scripted menus answer as a user would, not by themselves.
        monkeypatch.setattr(processor, "_non_interactive", lambda: False)
        return scripted
    return script
