"""The menus, prompts and key reader on a real pseudo-terminal."""
import resource
import signal
import termios
import time

import pytest
from pty_session import MENU_CHILD, PtyChild

UP, DOWN, RIGHT = "\x1b[A", "\x1b[B", "\x1b[C"
HOME, END, HOME2, END2 = "\x1b[H", "\x1b[F", "\x1b[1~", "\x1b[4~"
PAGE_UP, PAGE_DOWN = "\x1b[5~", "\x1b[6~"
ESC, BACKSPACE, CTRL_H, CTRL_C, CTRL_D = "\x1b", "\x7f", "\x08", "\x03", "\x04"
# Long enough for the reader to take a lone ESC as the escape key.
PAUSE = 0.3


def echo_off(child):
    # The hidden prompt flushes what was typed before it turned echo off.
    child.wait_echo_off()


# Selectable positions 0, 1, 3 and 5; a separator and a disabled entry between.
MENU = ["Un", "Deux", "--- Groupe ---", "Trois", {"title": "Quatre [4]", "disabled": True}, "Cinq"]
TEN = [f"E{i}" for i in range(1, 11)]
BACK_MENU = ["Un", {"title": "Autre [r]", "value": "back"}, "Deux"]


def select(keys, choices=MENU, **kwargs):
    return {"call": "select", "choices": choices, "kwargs": kwargs, "keys": keys}


@pytest.mark.parametrize("step, expected", [
    (select(["\r"]), "'Un'"),
    (select(["\n"]), "'Un'"),
    (select([" "]), "'Un'"),
    (select([DOWN + "\r"]), "'Deux'"),
    (select([DOWN, DOWN, "\r"]), "'Trois'"),
    (select([DOWN * 3 + "\r"]), "'Cinq'"),
    (select([DOWN * 4, "\r"]), "'Un'"),
    (select([UP, "\r"]), "'Cinq'"),
    (select([UP, UP, UP, "\r"]), "'Deux'"),
    (select([END, "\r"]), "'Cinq'"),
    (select([END2, UP, " "]), "'Trois'"),
    (select([END, HOME, "\r"]), "'Un'"),
    (select([END, HOME2, "\r"]), "'Un'"),
    (select([PAGE_DOWN, "\r"], TEN), "'E6'"),
    (select([DOWN, DOWN, PAGE_UP, "\r"], TEN), "'E1'"),
    (select([PAGE_DOWN, PAGE_DOWN, PAGE_DOWN, "\r"], TEN), "'E10'"),
    (select([PAGE_DOWN, "\r"], ["a", "b", "c"]), "'c'"),
    (select(["\r"], default_index=3), "'Trois'"),
    (select(["\r"], default_index=2), "'Un'"),
    (select(["\r"], default_index=4), "'Un'"),
    (select(["\r"], default_index=99), "'Un'"),
    (select([RIGHT, "\t", "x", "ж", "\r"]), "'Un'"),
], ids=lambda v: repr(v) if isinstance(v, str) else None)
def test_navigation(run_on_pty, step, expected):
    (record,), _ = run_on_pty([step])
    assert record == {"result": expected, "restored": True}


SHORTCUTS = ["Premier [a]", "Second [b]", {"_entry": True, "title": "Quitter [q]", "value": "qq"},
             {"title": "Bloqué [d]", "disabled": True}, "Doublon [B]", {"_entry": True, "title": "Gauche",
                                                                          "shortcut": "left"}]


@pytest.mark.parametrize("step, expected", [
    (select(["a"], SHORTCUTS), "'Premier [a]'"),
    (select(["A"], SHORTCUTS), "'Premier [a]'"),
    (select(["b"], SHORTCUTS), "'Doublon [B]'"),  # the later entry wins
    (select(["Q"], SHORTCUTS), "'qq'"),
    (select(["q"], SHORTCUTS), "'qq'"),  # "q" goes back: to the entry titled "Quitter"
    (select(["\x1b[D"], SHORTCUTS), "'Gauche'"),
    (select(["d", "\r"], SHORTCUTS), "'Premier [a]'"),
    (select(["b", "\r"], SHORTCUTS, allow_shortcuts=False), "'Premier [a]'"),
], ids=lambda v: repr(v) if isinstance(v, str) else None)
def test_shortcuts(run_on_pty, step, expected):
    (record,), _ = run_on_pty([step])
    assert record == {"result": expected, "restored": True}


@pytest.mark.parametrize("keys", [[ESC, PAUSE], [BACKSPACE], [CTRL_H], ["q"]], ids=repr)
@pytest.mark.parametrize("choices, expected", [
    (BACK_MENU, "'back'"),
    (["Un", "Retour au menu", {"_entry": True, "title": "Zéro", "shortcut": "0"}], "'Zéro'"),
    (["Un", {"_entry": True, "title": "Zéro", "shortcut": "0", "value": 0}, "QUITTER"], "0"),
    (["Un", {"title": "Quitter", "disabled": True}], "'Quitter'"),
    (["Un", "Deux"], "None"),
    (["--- Retour ---", "Un"], "None"),
])
def test_back_keys(run_on_pty, keys, choices, expected):
    (record,), _ = run_on_pty([select(keys, choices)])
    assert record == {"result": expected, "restored": True}


@pytest.mark.parametrize("keys, expected", [
    (["\x1b[", PAUSE, "B", "\r"], "'Deux'"),
    (["\x1b[6", PAUSE, "~\r"], "'Cinq'"),
    (["\x1b[", PAUSE, "6", PAUSE, "~", PAUSE, "\r"], "'Cinq'"),
    ([DOWN + DOWN + UP + END + HOME + DOWN + "\r"], "'Deux'"),  # many keys in one write
])
def test_escape_sequences_split_across_reads(run_on_pty, keys, expected):
    (record,), _ = run_on_pty([select(keys)])
    assert record == {"result": expected, "restored": True}


def test_escape_and_bracket_in_separate_writes(run_on_pty):
    # The reader waits 0.05 s after ESC; only an attempt whose two writes both
    # ended within that wait says what a split there gives.
    spans = []

    def escape_then_bracket(child):
        start = time.monotonic()
        child.send("\x1b")
        child.send("[")
        spans.append(time.monotonic() - start)

    for _ in range(5):
        (record,), _ = run_on_pty([select([escape_then_bracket, "B", "\r"])])
        if spans[-1] < 0.04:
            assert record == {"result": "'Deux'", "restored": True}
            return
    pytest.skip("the writer was held up past the reader's ESC wait every time")


@pytest.mark.parametrize("first_keys, first", [
    ([ESC, PAUSE], "'back'"),  # a lone ESC
    (["\x1b[3~"], "'back'"),  # delete: escape, its "~" is left for the next menu
    (["\x1bx", PAUSE, "y"], "'back'"),  # ESC and one character wait for a second one
])
def test_what_an_escape_leaves_behind(run_on_pty, first_keys, first):
    second_menu = ["Un", "Why [y]", "Tilde", {"_entry": True, "title": "Ex", "shortcut": "x"}]
    records, _ = run_on_pty([select(first_keys, BACK_MENU), select(["\r"], second_menu)])
    assert records == [{"result": first, "restored": True}, {"result": "'Un'", "restored": True}]


def test_keys_typed_between_polls_are_neither_lost_nor_echoed(run_on_pty):
    records, output = run_on_pty([
        select(["ж", "é", "Ω", DOWN, DOWN, "\r"]),
        {"call": "press", "keys": ["§"]},
        select([DOWN + "\r"]),
    ])
    assert [r["result"] for r in records] == ["'Trois'", "None", "'Deux'"]
    assert all(r["restored"] for r in records)
    for typed in "жéΩ§":
        assert typed.encode() not in output


def test_ctrl_c_reaches_the_caller_with_the_terminal_restored(run_on_pty):
    records, _ = run_on_pty([
        select([DOWN, CTRL_C]),
        {"call": "press", "keys": [CTRL_C]},
        {"call": "text", "keys": ["abc", CTRL_C]},
        select(["\r"]),
    ])
    assert records == [
        {"error": "KeyboardInterrupt", "restored": True},
        {"result": "None", "restored": True},  # the wait absorbs it
        {"result": "None", "restored": True},
        {"result": "'Un'", "restored": True},
    ]


@pytest.mark.parametrize("kwargs, keys, expected", [
    ({"default": True}, ["\r"], "True"),
    ({"default": False}, ["\r"], "False"),
    ({"default": True}, [DOWN, " "], "False"),
    ({"default": False}, [UP, "\r"], "True"),
    ({"default": True}, [ESC, PAUSE], "False"),
    ({"default": True}, ["o", "n", "q"], "False"),
])
def test_confirm(run_on_pty, kwargs, keys, expected):
    (record,), output = run_on_pty([{"call": "confirm", "kwargs": kwargs, "keys": keys}])
    assert record == {"result": expected, "restored": True}
    assert "[ OUI ]   Confirmer l'opération".encode() in output


@pytest.mark.parametrize("kwargs, keys, expected", [
    ({}, ["  Le Film  \r"], "'  Le Film  '"),
    ({}, ["\r"], "''"),
    ({"default": "Dune"}, ["\r"], "'Dune'"),
    ({"default": "Dune"}, ["Arrival\r"], "'Arrival'"),
    ({}, ["Duen", BACKSPACE, BACKSPACE, "ne\r"], "'Dune'"),
    ({}, [CTRL_D], "None"),
    ({}, ["Du\tne\r"], "'Du\\tne'"),  # one line as typed, its Tab kept
    ({}, ["Arrival", "\x15", "Dune\r"], "'Dune'"),
    ({"password": True}, [echo_off, "secret-mot\r"], "'secret-mot'"),
    ({"password": True, "default": "Dune"}, [echo_off, "\r"], "'Dune'"),
])
def test_text_reads_one_line(run_on_pty, kwargs, keys, expected):
    (record,), output = run_on_pty([{"call": "text", "kwargs": kwargs, "keys": keys}])
    assert record == {"result": expected, "restored": True}
    if kwargs.get("password"):
        assert b"secret" not in output


@pytest.mark.parametrize("kwargs, keys, expected", [
    ({}, ["  Le Film  \r"], "'  Le Film  '"),
    ({"default": "Dune"}, ["\r"], "'Dune'"),
    ({}, ["Duen", BACKSPACE, BACKSPACE, "ne\r"], "'Dune'"),
    ({}, [CTRL_D], "None"),
    ({}, ["Dune", ESC], "None"),
    ({"default": "Dune"}, [ESC], "None"),
    ({}, ["Du", UP, RIGHT, "\t", "ne\r"], "'Dune'"),
    ({}, ["Arrival", "\x15", "Dune\r"], "'Dune'"),
    ({}, ["Été ", "日本", BACKSPACE, "\r"], "'Été 日'"),
])
def test_typed_line_leaves_on_escape(run_on_pty, kwargs, keys, expected):
    (record,), output = run_on_pty([{"call": "typed", "kwargs": kwargs, "keys": keys}])
    assert record == {"result": expected, "restored": True}
    assert b"^[" not in output


def test_press_any_key_takes_one_key(run_on_pty):
    records, output = run_on_pty([
        {"call": "press", "keys": [DOWN]},
        {"call": "press", "keys": ["x"]},
        select(["\r"]),
    ])
    assert [r["result"] for r in records] == ["None", "None", "'Un'"]
    assert all(r["restored"] for r in records)
    assert b">> ETAPE0" in output and b">> ETAPE1" in output


def test_key_reader_on_its_own(run_on_pty):
    # Outside a menu the terminal keeps its line mode between calls; each
    # call still takes exactly one key.
    (record,), _ = run_on_pty([{"call": "keys", "count": 6, "keys": ["ab ", UP, "\t\r"]}])
    assert record == {"result": repr(["a", "b", "space", "up", "tab", "enter"]), "restored": True}


def test_an_empty_pytest_variable_leaves_a_terminal_interactive(run_on_pty):
    (record,), _ = run_on_pty([select([DOWN, "\r"])], env_updates={"PYTEST_CURRENT_TEST": ""})
    assert record == {"result": "'Deux'", "restored": True}


def test_the_pytest_variable_answers_at_once_on_a_terminal(tmp_path):
    # Nothing is typed: the child ends on its own, having drawn nothing.
    steps = [{"call": "select", "prompt": "ETAPE0", "choices": MENU, "kwargs": {"default_index": 3}},
             {"call": "confirm", "prompt": "ETAPE1", "kwargs": {"default": True}},
             {"call": "press", "prompt": "ETAPE2"}]
    child = PtyChild(MENU_CHILD, steps, tmp_path / "results.jsonl",
                     {"PYTEST_CURRENT_TEST": "test_x.py::test_y (call)"})
    records = child.results()
    assert records == [{"result": "'Trois'", "restored": True}, {"result": "True", "restored": True},
                       {"result": "None", "restored": True}]
    assert b"ETAPE" not in child.output


@pytest.mark.parametrize("choices, keys, expected", [
    (["Un", "Le retour \udcff"], [BACKSPACE], "'Le retour \\udcff'"),
    (["Un", {"_entry": True, "title": "Deux", "shortcut": "\udcfe"},
      {"_entry": True, "title": "Trois", "shortcut": "\udcff"}], [b"\xfe"], "'Deux'"),
])
def test_titles_and_shortcuts_with_undecodable_bytes(run_on_pty, choices, keys, expected):
    # File names may carry lone surrogates; surrogateescape streams carry them in and out.
    env = {"PYTHONIOENCODING": "utf-8:surrogateescape"}
    (record,), _ = run_on_pty([select(keys, choices)], env_updates=env)
    assert record == {"result": expected, "restored": True}


@pytest.mark.parametrize("step", [select([]), {"call": "press"}], ids=["select", "press"])
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT], ids=lambda s: s.name)
def test_fatal_signal_restores_the_terminal(tmp_path, step, sig):
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))  # Ctrl+\ would dump a core
    try:
        step = {k: v for k, v in step.items() if k != "keys"}
        child = PtyChild(MENU_CHILD, [dict(step, prompt="ETAPE0")], tmp_path / "results.jsonl")
    finally:
        resource.setrlimit(resource.RLIMIT_CORE, (soft, hard))
    try:
        child.wait_for(b"ETAPE0")
        child.wait_echo_off()
        child.proc.send_signal(sig)
        assert child.proc.wait(15) == -sig
        lflag = termios.tcgetattr(child.master)[3]
        assert lflag & termios.ECHO and lflag & termios.ICANON
    finally:
        child.kill()
