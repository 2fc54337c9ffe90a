"""The menus on a Windows console, with a stand-in for the host's msvcrt: the
key reader's vocabulary, and the text prompt, which reads its line whole so
that accented letters are typed and Ctrl+C gives None."""
import io
import sys
import types

import pytest
from rich.console import Console

import core.selvane as selvane


class ConsoleRuntime(types.ModuleType):
    """msvcrt as a Windows console serves keys: `kbhit`, then `getch`, one byte at a time."""

    def __init__(self, typed=b""):
        super().__init__("msvcrt")
        self.waiting = list(typed)

    def kbhit(self):
        return bool(self.waiting)

    def getch(self):
        return bytes([self.waiting.pop(0)])


class KeyByKeyRead(BaseException):
    """Raised where only a key-by-key reader of the terminal goes: such a reader stops at once
    instead of polling a stand-in for ever (no ordinary error, which the reader would take for
    "no key")."""


class ConsoleInput(io.StringIO):
    """Standard input of a Windows console: a terminal whose line is read whole.
    `interrupted`: Ctrl+C while the line is typed."""

    def __init__(self, line="", interrupted=False):
        super().__init__(line)
        self.interrupted = interrupted

    def isatty(self):
        return True

    def fileno(self):
        raise KeyByKeyRead

    def readline(self, *args):
        if self.interrupted:
            raise KeyboardInterrupt
        return super().readline(*args)


@pytest.fixture
def windows(monkeypatch):
    """A Windows host whose console has `typed` waiting, and standard input `stdin`."""
    def console(typed=b"", stdin=None):
        runtime = ConsoleRuntime(typed)
        monkeypatch.setattr(sys, "platform", "win32")
        monkeypatch.setitem(sys.modules, "msvcrt", runtime)
        monkeypatch.setattr(selvane, "NON_INTERACTIVE", False)
        monkeypatch.delenv("PYTEST_CURRENT_TEST", raising=False)
        monkeypatch.setattr(sys, "stdin", stdin if stdin is not None else ConsoleInput())
        return runtime
    return console


@pytest.mark.parametrize("typed, key, left", [
    (b"", None, b""),
    (b"\xe0H", "up", b""), (b"\x00H", "up", b""), (b"\xe0P", "down", b""), (b"\x00K", "left", b""),
    (b"\xe0M", "right", b""), (b"\xe0I", "page_up", b""), (b"\x00Q", "page_down", b""),
    (b"\xe0G", "home", b""), (b"\xe0O", "end", b""), (b"\xe0S", "delete", b""),
    (b"\x00;", None, b""), (b"\xe0R", None, b""),  # F1 and insert: both bytes taken, no name
    (b"\r", "enter", b""), (b"\n", "enter", b""), (b"\x1b", "escape", b""), (b"\x08", "backspace", b""),
    (b"\t", "tab", b""), (b" ", "space", b""),
    (b"ab", "a", b"b"), (b"\x03", "\x03", b""), (b"\x82", "", b""),
], ids=repr)
def test_key_reader_vocabulary(windows, typed, key, left):
    runtime = windows(typed)
    got = selvane.KeyReader.get_key()
    assert got == key and type(got) is type(key)
    assert bytes(runtime.waiting) == left


def failing_getch():
    raise OSError("console perdue")


@pytest.mark.parametrize("breakage", ["no console runtime", "read error", "not a byte"])
def test_a_failing_console_gives_none(windows, monkeypatch, breakage):
    runtime = windows(b"x")
    if breakage == "no console runtime":
        monkeypatch.setitem(sys.modules, "msvcrt", None)
    elif breakage == "read error":
        runtime.getch = failing_getch
    else:
        runtime.getch = lambda: "x"
    assert selvane.KeyReader.get_key() is None


def test_ctrl_c_while_the_console_is_asked_reaches_the_caller(windows):
    runtime = windows()

    def interrupted():
        raise KeyboardInterrupt

    runtime.kbhit = interrupted
    with pytest.raises(KeyboardInterrupt):
        selvane.KeyReader.get_key()


def test_menus_read_the_console_keys(windows):
    windows(b"\xe0P\r")
    quiet = Console(file=io.StringIO(), width=148)
    assert selvane.cyber_select("Choix", ["un", "deux", "trois"], console=quiet) == "deux"
    # A key that reads as the empty text (a code-page letter) still ends the wait.
    runtime = windows(b"\x82")
    assert selvane.cyber_press_any_key(console=quiet) is None
    assert runtime.waiting == []


@pytest.mark.parametrize("keys, line, interrupted, answer", [
    # What the console's getch would give for the same typing: the prompt never reads it.
    (b"Caf\x82 cr\x8ame\r", "Café crème\n", False, "Café crème"),
    (b"\x03\r", "", True, None),
    (b"\x1a\r", "", False, None),
], ids=["accented letters", "ctrl-c", "end of input"])
def test_text_reads_the_console_line_whole(windows, keys, line, interrupted, answer):
    runtime = windows(keys, ConsoleInput(line, interrupted))
    console = Console(file=io.StringIO(), width=148, color_system=None)
    assert selvane.cyber_text("Titre", console=console) == answer
    assert console.file.getvalue() == "  >> Titre : " + ("" if answer else "\n")
    assert bytes(runtime.waiting) == keys
