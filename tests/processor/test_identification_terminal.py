"""The identification menus on a real pseudo-terminal, typed as a user
types them, against the loopback service."""
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "selvane"))
from pty_session import PtyChild, play  # noqa: E402

CHILD = Path(__file__).with_name("pty_identify.py")
ESC, CTRL_C = "\x1b", "\x03"
PAUSE = 0.3  # long enough for the key reader to take a lone ESC as the escape key
CANDIDATES = "Sélectionnez la correspondance exacte"
NO_HIT = "Action recommandée"


def waits(marker):
    return lambda child: child.wait_for(marker.encode())


def TYPED(child, timeout=15.0):
    """Waits until the text prompt is the last thing shown."""
    deadline = time.monotonic() + timeout
    while not (b">>" in child.output[-400:] and child.output.endswith(b" : ")):
        if time.monotonic() > deadline or child.proc.poll() is not None:
            child.kill()
            pytest.fail(f"no text prompt; output tail: {child.output[-2000:]!r}")
        time.sleep(0.01)


@pytest.fixture
def on_pty(tmp_path, service, catalogue, make_processor):
    children = []

    def run(query, *keys, year=None):
        proc = make_processor()
        child = PtyChild(CHILD, [{"prompt": "ETAPE0", "kwargs": {"query": query, "year": year}}],
                         tmp_path / "results.jsonl",
                         {"CINEZO_API": service.api_root, "CINEZO_WEB": service.web_root,
                          "PROCESSOR_CONFIG": str(proc.config_path)})
        children.append(child)
        play(child, [{"prompt": "ETAPE0", "keys": list(keys)}])
        [record] = child.results()
        return record.get("result", record.get("error")), child.output

    yield run
    for child in children:
        child.kill()


@pytest.fixture
def matrix(catalogue):
    catalogue.film("Matrix", (603, "Matrix", 1999), (604, "Matrix Reloaded", 2003))
    catalogue.record("movie", 603, "Matrix", 1999)
    catalogue.record("movie", 604, "Matrix Reloaded", 2003)
    catalogue.film("Zazie", (7, "Zazie", 1960))
    catalogue.record("movie", 7, "Zazie dans le métro", 1960)
    return catalogue


MATRIX = [[603, False, "Matrix", 1999], "Matrix", 1999]
RELOADED = [[604, False, "Matrix Reloaded", 2003], "Matrix Reloaded", 2003]
RAW = [None, "Matrix", 1999]


@pytest.mark.parametrize("keys, expected", [
    ([waits(CANDIDATES), "2"], RELOADED),
    ([waits(CANDIDATES), "\r"], MATRIX),
    ([waits(CANDIDATES), "m", TYPED, " 604 \r"], RELOADED),
    ([waits(CANDIDATES), "M", TYPED, "\r"], MATRIX),
    ([waits(CANDIDATES), "m", TYPED, "Zazie\r", waits("Zazie   "), "1"],
     [[7, False, "Zazie dans le métro", 1960], "Zazie dans le métro", 1960]),
    ([waits(CANDIDATES), "0"], RAW),
    ([waits(CANDIDATES), ESC, PAUSE], RAW),
    ([waits(CANDIDATES), CTRL_C], MATRIX),
    ([waits(CANDIDATES), "m", TYPED, CTRL_C], MATRIX),
], ids=["digit", "enter", "manual id", "manual empty", "manual title", "zero", "escape",
        "ctrl-c", "ctrl-c in the text prompt"])
def test_candidate_menu(on_pty, matrix, keys, expected):
    result, output = on_pty("Matrix", *keys, year=1999)
    assert result == expected
    assert "VALIDATION DES MÉTADONNÉES CINEZO".encode() in output


def test_escape_keeps_the_name_even_beside_a_candidate_titled_retour(on_pty, catalogue):
    catalogue.film("Retour", (9, "Le RETOUR du roi", 2003), (8, "Retour vers le futur", 1985))
    catalogue.record("movie", 9, "Le Retour du roi", 2003)
    catalogue.record("movie", 8, "Retour vers le futur", 1985)
    result, _ = on_pty("Retour", waits(CANDIDATES), ESC, PAUSE)
    assert result == [None, "Retour", None]


@pytest.mark.parametrize("keys, expected", [
    ([waits(NO_HIT), "1", TYPED, "603\r"], MATRIX),
    ([waits(NO_HIT), "1", TYPED, "Matrix\r", waits(CANDIDATES), "2"], RELOADED),
    ([waits(NO_HIT), "1", TYPED, "\r"], [None, "Introuvable", 1999]),
    ([waits(NO_HIT), "2"], [None, "Introuvable", 1999]),
    ([waits(NO_HIT), ESC, PAUSE], [None, "Introuvable", 1999]),
    ([waits(NO_HIT), CTRL_C], [None, "Introuvable", 1999]),
], ids=["typed id", "typed title", "typed nothing", "raw", "escape", "ctrl-c"])
def test_no_hit_menu(on_pty, matrix, keys, expected):
    result, output = on_pty("Introuvable", *keys, year=1999)
    assert result == expected
    assert "CINEZO INTROUVABLE".encode() in output


def test_hostile_titles_show_as_visible_escapes(on_pty, catalogue):
    # A clear-screen and an unterminated window title, in a candidate's title
    # from the service and in the searched title.
    hostile = "Pirate\x1b[2J\x1b]0;x"
    catalogue.film(hostile, (66, hostile, 2001))
    catalogue.record("movie", 66, "Pirate", 2001)
    result, output = on_pty(hostile, waits(CANDIDATES), "0")
    assert result == [None, hostile, None]
    assert b"\x1b[2J" not in output and b"\x1b]" not in output
    assert output.count(b"Pirate\\x1b[2J\\x1b]0;x") >= 3
