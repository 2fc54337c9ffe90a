import io
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from rich.console import Console

import core.selvane as selvane
from core.selvane import MenuChoice

ROOT = Path(__file__).resolve().parents[2]


class NoQuery:
    """A standard input without a terminal query."""

    def read(self, *args):
        return ""


class ClosedStream(io.StringIO):
    def isatty(self):
        raise ValueError("I/O operation on closed file")


class SaysTerminal(io.StringIO):
    """A standard input that answers the terminal query with yes."""

    def isatty(self):
        return True


def keyboard_allowed(monkeypatch):
    """Neither the module setting nor the test runner's variable says no.
    Called in the test's body: the runner sets its variable anew for each phase."""
    monkeypatch.setattr(selvane, "NON_INTERACTIVE", False)
    monkeypatch.delenv("PYTEST_CURRENT_TEST", raising=False)


@pytest.fixture(params=["module setting", "test runner, a terminal", "not a terminal",
                        "not a terminal, a key waiting", "missing", "no terminal query", "closed"])
def no_keyboard(request, monkeypatch, menu_deadline):
    monkeypatch.setattr(selvane, "NON_INTERACTIVE", request.param == "module setting")
    if request.param == "module setting":
        return
    # The runner's own PYTEST_CURRENT_TEST is set while every test runs.
    stdin = {"test runner, a terminal": SaysTerminal("\r\n"), "not a terminal": io.StringIO("\r\n"),
             "not a terminal, a key waiting": io.StringIO("q"), "missing": None, "no terminal query": NoQuery(),
             "closed": ClosedStream()}[request.param]
    monkeypatch.setattr(sys, "stdin", stdin)


def quiet_console():
    return Console(file=io.StringIO(), width=148)


@pytest.mark.parametrize("choices, default_index, expected", [
    (["a", "b", "c"], 1, "b"),
    (["a", "b", "c"], 2.9, "c"),
    (["---", "a", "b"], 0, "a"),
    (["a", {"title": "b", "disabled": True}, "c"], 1, "a"),
    ([{"title": "a", "disabled": True}, "", "b", "c"], 0, "b"),
    (["a", "b"], 5, "a"),
    (["a", "b"], -1, "a"),
    ([MenuChoice("zéro", value=0), "b"], 0, 0),
    ([], 0, None),
    (["---", "", MenuChoice("s", is_separator=True)], 0, None),
    ([{"title": "x", "disabled": True}, 3, None], 0, None),
])
def test_select_answers_its_starting_entry(no_keyboard, choices, default_index, expected):
    console = quiet_console()
    answer = selvane.cyber_select("Choix", choices, console=console, default_index=default_index)
    assert answer == expected and type(answer) is type(expected)
    assert console.file.getvalue() == ""


@pytest.mark.parametrize("default", [True, False, 1, 0, "", "oui"])
def test_confirm_answers_its_default(no_keyboard, default):
    console = quiet_console()
    assert selvane.cyber_confirm("Sûr ?", default=default, console=console) is bool(default)
    assert console.file.getvalue() == ""


def test_press_any_key_returns_at_once(no_keyboard, capsys):
    console = quiet_console()
    assert selvane.cyber_press_any_key(console=console) is None
    assert selvane.cyber_press_any_key("Entrée", console=None) is None
    assert console.file.getvalue() == "" and capsys.readouterr().out == ""


def test_key_reader_without_terminal(no_keyboard):
    assert selvane.KeyReader.get_key() is None


class AskedForItsQuery:
    """A standard input whose terminal query raises `error` as soon as it is looked up."""

    def __init__(self, error):
        self.error = error

    def __getattr__(self, name):
        raise self.error("entrée perdue")


@pytest.mark.parametrize("call", [
    lambda: selvane.KeyReader.get_key(),
    lambda: selvane.cyber_select("Choix", ["a", "b"], console=quiet_console()),
    lambda: selvane.cyber_confirm("Sûr ?", console=quiet_console()),
    lambda: selvane.cyber_press_any_key(console=quiet_console()),
], ids=["key", "select", "confirm", "press"])
def test_ctrl_c_while_the_terminal_query_is_looked_up_reaches_the_caller(monkeypatch, call):
    keyboard_allowed(monkeypatch)
    monkeypatch.setattr(sys, "stdin", AskedForItsQuery(KeyboardInterrupt))
    with pytest.raises(KeyboardInterrupt):
        call()


def test_a_terminal_query_that_fails_to_be_looked_up_offers_no_terminal(monkeypatch):
    keyboard_allowed(monkeypatch)
    monkeypatch.setattr(sys, "stdin", AskedForItsQuery(LookupError))
    assert selvane.KeyReader.get_key() is None
    assert selvane.cyber_select("Choix", ["a", "b"], console=quiet_console(), default_index=1) == "b"


@pytest.mark.parametrize("typed, default, answer, shown", [
    ("  mot  \n", "", "  mot  ", "  >> Titre : "),
    ("\n", "", "", "  >> Titre : "),
    ("\n", "défaut", "défaut", "  >> Titre (défaut) : "),
    ("autre\n", "défaut", "autre", "  >> Titre (défaut) : "),
    ("", "défaut", None, "  >> Titre (défaut) : \n"),
    ("sans fin de ligne", "", "sans fin de ligne", "  >> Titre : "),
])
def test_text_reads_a_line_even_without_terminal(monkeypatch, typed, default, answer, shown):
    # The text prompt makes no non-interactive test: it reads what there is.
    monkeypatch.setattr(sys, "stdin", io.StringIO(typed))
    console = Console(file=io.StringIO(), width=148, color_system=None)
    assert selvane.cyber_text("  Titre \n", default=default, console=console) == answer
    assert console.file.getvalue() == shown


def test_text_label_markup():
    console = Console(file=io.StringIO(), width=148, color_system="truecolor", force_terminal=True)
    sys_stdin = sys.stdin
    try:
        sys.stdin = io.StringIO("x\n")
        selvane.cyber_text("Nom", default="déf", console=console)
    finally:
        sys.stdin = sys_stdin
    expected = Console(file=io.StringIO(), width=148, color_system="truecolor", force_terminal=True)
    expected.print("  [bold #3b82f6]>>[/bold #3b82f6] [white]Nom[/white] [dim](déf)[/dim] : ", end="")
    assert console.file.getvalue() == expected.file.getvalue()


def test_redirected_standard_input_in_a_real_process():
    program = textwrap.dedent("""
        import sys
        import core.selvane as s
        print(repr(s.cyber_select("P", ["a", "b", "c"], default_index=2)))
        print(repr(s.cyber_confirm("C", default=True)))
        print(repr(s.cyber_press_any_key()))
        print(repr(s.KeyReader.get_key()))
        print(repr(s.cyber_text("T")))
        print(repr(s.cyber_text("T", default="d")))
    """)
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env["PYTHONPATH"] = str(ROOT)
    done = subprocess.run([sys.executable, "-c", program], input="ligne\n", capture_output=True,
                          text=True, env=env, cwd=ROOT, timeout=30)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:4] == ["'c'", "True", "None", "None"]
    assert lines[4].endswith("'ligne'")
    assert lines[-1] == "None"  # end of input after the label and a line end
