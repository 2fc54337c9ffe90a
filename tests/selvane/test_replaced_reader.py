"""The menus and prompts poll KeyReader.get_key through the class, so a reader
put in its place drives them."""
import io
import sys

import pytest
from rich.console import Console

import core.selvane as selvane


class SaysTerminal(io.StringIO):
    """A standard input that answers the terminal query with yes and has no descriptor."""

    def isatty(self):
        return True

    def fileno(self):
        raise io.UnsupportedOperation("fileno")


class Script:
    """Gives the scripted keys in turn, then None for ever; counts the polls."""

    def __init__(self, keys):
        self.keys = list(keys)
        self.polls = 0

    def get_key(self):
        self.polls += 1
        return self.keys.pop(0) if self.keys else None


# A menu that never asks the replaced reader would wait for ever.
pytestmark = pytest.mark.usefixtures("menu_deadline")


@pytest.fixture(params=["patched", "subclass"])
def scripted(request, monkeypatch):
    """scripted(keys): the Script that now stands for the module's key reader,
    either patched onto KeyReader or a subclass put in its place."""
    def install(keys):
        # In the test's body: the runner sets PYTEST_CURRENT_TEST anew for each phase.
        monkeypatch.setattr(selvane, "NON_INTERACTIVE", False)
        monkeypatch.delenv("PYTEST_CURRENT_TEST", raising=False)
        monkeypatch.setattr(sys, "stdin", SaysTerminal())
        script = Script(keys)
        if request.param == "patched":
            monkeypatch.setattr(selvane.KeyReader, "get_key", staticmethod(script.get_key))
        else:
            class ScriptedReader(selvane.KeyReader):
                get_key = staticmethod(script.get_key)
            monkeypatch.setattr(selvane, "KeyReader", ScriptedReader)
        return script
    return install


def quiet_console():
    return Console(file=io.StringIO(), width=148)


@pytest.mark.parametrize("keys, answer", [
    (["down", "enter"], "deux"),
    ([None, "up", None, "up", "space"], "trois"),
    (["", "down", "down", "enter"], "trois"),
    (["escape"], "retour"),
    (["2"], "deux"),
], ids=repr)
def test_select_follows_the_replaced_reader(scripted, keys, answer):
    script = scripted(keys)
    choices = [{"title": "[1] un", "value": "un"}, {"title": "[2] deux", "value": "deux"},
               {"title": "trois", "value": "trois"}, {"title": "Retour", "value": "retour"}]
    assert selvane.cyber_select("Choix", choices, console=quiet_console()) == answer
    assert script.keys == [] and script.polls == len(keys)


@pytest.mark.parametrize("default, keys, answer", [
    (False, ["up", "enter"], True),
    (True, ["down", "enter"], False),
    (True, [None, "escape"], False),
], ids=repr)
def test_confirm_follows_the_replaced_reader(scripted, default, keys, answer):
    script = scripted(keys)
    assert selvane.cyber_confirm("Sûr ?", default=default, console=quiet_console()) is answer
    assert script.keys == []


def test_press_any_key_waits_for_the_replaced_reader(scripted):
    script = scripted([None, None, "x", "y"])
    console = quiet_console()
    assert selvane.cyber_press_any_key("Suite", console=console) is None
    # It polled until the first key and left the next one waiting.
    assert script.polls == 3 and script.keys == ["y"]
    assert ">> Suite" in console.file.getvalue()
