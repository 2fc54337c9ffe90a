"""The shared console escaping: outside text reaches the screen with its
control characters (C0, DEL, C1) as visible escapes and its square brackets
never read as markup, whichever module prints it. And the switch of the
standard streams to UTF-8 that the modules make when they start."""
import io
import random
import re
import sys

import pytest
from rich.console import Console
from rich.markup import escape

import _common_probe as probe

CONTROLS = {chr(c) for c in [*range(0x20), 0x7F, *range(0x80, 0xA0)]}
HOSTILE = "\x1b[2J\x1b]0;titre\x07Film\x9b31m\x7f[bold]x\x85"


def reference(text, keep_line_feeds=False):
    kept = {"\n"} if keep_line_feeds else set()
    return "".join(f"\\x{ord(c):02x}" if c in CONTROLS - kept else c for c in text)


def random_texts(count=2000):
    rng = random.Random(1923)
    alphabet = sorted(CONTROLS) + list("ab[]/\\#é→ ") + ["\u00a0", "\u00a1", "\u009f\u00a0", "\U0001f600",
                                                         "\U0010f800", "\udce9"]
    for _ in range(count):
        yield "".join(rng.choice(alphabet) for _ in range(rng.randrange(12)))


def test_visible_and_shown_match_the_reference():
    for text in [HOSTILE, "", "plain", "\\x1b", *random_texts()]:
        if "\udce9" in text and "\U0010f800" in text:
            continue  # a text the carried form cannot hold; no file name is one
        assert probe.visible(text) == reference(text), repr(text)
        assert probe.visible(text, keep_line_feeds=True) == reference(text, True), repr(text)
        assert probe.shown(text) == escape(reference(text)), repr(text)


@pytest.mark.parametrize("text, has", [
    ("", False), ("Film", False), ("é→\u00a0\u00a1", False), ("\x00", True), ("a\x1f", True),
    ("\x7f", True), ("\x80", True), ("\x9f", True), ("\U0001f600\x85", True),
])
def test_has_control_character(text, has):
    assert probe.has_control_character(text) is has


def test_ascii_case_matches_the_host_on_ascii_letters_only():
    for text in random_texts(500):
        text = text.replace("\udce9", "")
        assert probe.ascii_lower(text) == "".join(c.lower() if c.isascii() else c for c in text)
        assert probe.ascii_upper(text) == "".join(c.upper() if c.isascii() else c for c in text)


def raw_controls(output):
    """The control characters of a console's output that are not the style
    sequences the console writes itself."""
    return {c for c in re.sub(r"\x1b\[[0-9;]*m", "", output) if c in CONTROLS - {"\n"}}


def recording_console():
    return Console(file=io.StringIO(), force_terminal=True, color_system="truecolor", width=148, record=True)


def test_trimora_warning_shows_a_hostile_file_name(tmp_path, monkeypatch):
    import core.trimora as trimora
    from core.analyzer import MediaAnalysis
    from core.trimora import Trimora
    console = recording_console()
    monkeypatch.setattr(trimora, "console", console)
    path = tmp_path / f"{HOSTILE}.mkv"
    path.write_bytes(b"pas un MKV")
    assert Trimora().clean_mkv(str(path), MediaAnalysis()) is False
    assert raw_controls(console.file.getvalue()) == set()
    assert reference(HOSTILE) in console.export_text()


def test_selvane_menu_shows_hostile_titles(tmp_path):
    from core.selvane import MenuChoice, render_menu_layout
    console = recording_console()
    # The prompt is the caller's markup; its control characters still show.
    console.print(render_menu_layout("Choix \x1b[2J\x9b", [MenuChoice(HOSTILE), MenuChoice(f"b {HOSTILE}")], 1))
    assert raw_controls(console.file.getvalue()) == set()
    text = console.export_text()
    # The menu strips the blanks around a title, and U+0085 is one.
    assert text.count(reference(HOSTILE.strip())) == 2 and "Choix \\x1b[2J\\x9b" in text


def test_watcher_lines_show_a_hostile_file_name_and_error(tmp_path, monkeypatch):
    import core.watcher as watcher
    from core.watcher import FolderWatcher
    console = recording_console()
    monkeypatch.setattr(watcher, "console", console)
    monkeypatch.setattr(watcher, "SETTLE_SECONDS", 0.0)
    arrivals = tmp_path / "arrivee"
    arrivals.mkdir()
    name = "Film\x1b]0;x\x07.2019.mkv"
    (arrivals / name).write_bytes(b"x" * 4096)

    def refuse(path):
        raise ValueError(f"refusé : {path.name}")

    FolderWatcher(str(arrivals), refuse).start()
    assert raw_controls(console.file.getvalue()) == set()
    assert console.export_text().replace("\n", "").count(reference(name)) >= 2


class Stream(io.StringIO):
    """A standard stream whose `reconfigure` raises `error` when it is looked up (None: it has none)."""

    def __init__(self, error):
        super().__init__()
        self.error = error
        self.switched = []

    def __getattribute__(self, name):
        if name == "reconfigure":
            error = object.__getattribute__(self, "error")
            if error is None:
                raise AttributeError(name)
            if error != "works":
                raise error("flux illisible")
            return lambda **settings: object.__getattribute__(self, "switched").append(settings)
        return object.__getattribute__(self, name)


@pytest.mark.parametrize("error", [None, "works", KeyboardInterrupt, LookupError])
def test_the_switch_to_utf8_lets_only_a_missing_reconfigure_pass(monkeypatch, error):
    # A stream without `reconfigure` is left as it is; Ctrl+C or a failure while it is
    # looked up reaches the caller instead of reading as "no reconfigure".
    out, err = Stream(error), Stream("works")
    monkeypatch.setattr(sys, "stdout", out)
    monkeypatch.setattr(sys, "stderr", err)
    if error in (None, "works"):
        probe.switch_streams_to_utf8()
        switched = [{"encoding": "utf-8", "errors": "replace"}] if error == "works" else []
        assert (out.switched, err.switched) == (switched, switched)
    else:
        with pytest.raises(error, match="flux illisible"):
            probe.switch_streams_to_utf8()
        assert err.switched == []
