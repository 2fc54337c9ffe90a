"""Block-letter banner, size and duration texts of the NFO builder."""
import math
import random
import re
from fractions import Fraction

import pytest

from core import parchel
from core.parchel import Parchel

GLYPHS = parchel.ASCII_GLYPHS


def model_banner(text):
    """The banner drawn with the host's str.upper, re and str.center."""
    clean = re.sub(r"[^A-Z0-9 ]", "", text.strip().upper())[:12] or "STUDIO ORLO"
    rows = [""] * 6
    for char in clean:
        glyph = GLYPHS.get(char, GLYPHS[" "])
        for r in range(6):
            rows[r] += glyph[r] + " "
    width = max(max(len(row) for row in rows) + 6, 65)
    subline = "[+]   " + " ".join(clean) + "   [+]"
    blank = "║" + " " * width + "║"
    lines = ["╔" + "═" * width + "╗", blank]
    lines += ["║" + row.center(width) + "║" for row in rows]
    lines += [blank, "║" + subline.center(width) + "║", blank, "╚" + "═" * width + "╝"]
    return "\n".join(lines)


def test_glyph_table_holds_37_glyphs_of_six_rows():
    assert sorted(GLYPHS) == sorted("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
    for key, rows in GLYPHS.items():
        assert isinstance(rows, list) and len(rows) == 6
        widths = {len(row) for row in (rows[1:] if key == "9" else rows)}
        assert len(widths) == 1, key
        assert set("".join(rows)) <= set("█▀▄╔╗╚╝═║ "), key
    assert [len(row) for row in GLYPHS["9"]] == [9, 10, 10, 10, 10, 10]
    assert GLYPHS["S"] == GLYPHS["5"]


@pytest.mark.parametrize("key, width", [
    ("A", 8), ("G", 9), ("I", 3), ("M", 11), ("N", 10), ("W", 10), ("1", 4), (" ", 2), ("0", 9),
])
def test_glyph_widths(key, width):
    assert {len(row) for row in GLYPHS[key]} == {width}


@pytest.mark.parametrize("key, rows", [
    ("Q", [" ██████╗ ", "██╔═══██╗", "██║   ██║", "██║▄▄ ██║", "╚██████╔╝", " ╚══▀▀═╝ "]),
    ("9", [" ██████╗ ", "██╔════██╗", "╚████████║", " ╚═══██╔╝ ", "  ████╔╝  ", "  ╚═══╝   "]),
    ("J", ["     ██╗", "     ██║", "     ██║", "██   ██║", "╚█████╔╝", " ╚════╝ "]),
    (" ", ["  "] * 6),
])
def test_glyph_rows_as_stored(key, rows):
    assert GLYPHS[key] == rows


def _lines(text):
    banner = Parchel.generate_ascii_banner(text)
    assert not banner.endswith("\n")
    lines = banner.split("\n")
    assert len(lines) == 12
    return lines


@pytest.mark.parametrize("text, width", [
    ("A", 65),
    ("9", 65),
    ("hello world again", 106),
    ("M" * 12, 150),
    ("M" * 20, 150),
    ("", 99),
])
def test_banner_width(text, width):
    lines = _lines(text)
    assert {len(line) for line in lines} == {width + 2}


def test_banner_of_a_single_letter_is_centred():
    lines = _lines("A")
    assert lines[2] == "║" + " " * 28 + GLYPHS["A"][0] + " " + " " * 28 + "║"
    assert lines[9] == "║" + " " * 26 + "[+]   A   [+]" + " " * 26 + "║"
    assert lines[0] == "╔" + "═" * 65 + "╗" and lines[11] == "╚" + "═" * 65 + "╝"
    assert lines[1] == lines[8] == lines[10] == "║" + " " * 65 + "║"


def test_first_row_of_nine_starts_one_column_further_right():
    lines = _lines("9")
    assert lines[2] == "║" + " " * 28 + GLYPHS["9"][0] + " " + " " * 27 + "║"
    for r in range(1, 6):
        assert lines[2 + r] == "║" + " " * 27 + GLYPHS["9"][r] + " " + " " * 27 + "║"


def test_a_trailing_space_survives_the_cut():
    lines = _lines("hello world again")
    assert lines[9].strip("║ ") == "[+]   H E L L O   W O R L D     [+]"


@pytest.mark.parametrize("text, shown", [
    ("Été 2024", "T 2024"),
    ("straße", "STRASSE"),
    ("", "STUDIO ORLO"),
    ("   \t ", "STUDIO ORLO"),
    ("--", "STUDIO ORLO"),
    ("ab\ncd", "ABCD"),
    ("  zorvan team  ", "ZORVAN TEAM"),
    ("ﬁne", "FINE"),
    ("abcdefghijklmnop", "ABCDEFGHIJKL"),
])
def test_banner_text_cleaning(text, shown):
    subline = _lines(text)[9].strip("║ ")
    assert subline == "[+]   " + " ".join(shown) + "   [+]"
    assert Parchel.generate_ascii_banner(text) == model_banner(text)


@pytest.mark.parametrize("seed", range(3))
def test_banner_matches_the_model_on_random_texts(seed):
    rng = random.Random(seed)
    pool = "ABCXYZ0159 abcmwß9ÉéıİŉǰﬀﬁẞΣσ-_.\t\n!\udce9" + "MMMMW"
    for _ in range(400):
        text = "".join(rng.choice(pool) for _ in range(rng.randint(0, 20)))
        banner = Parchel.generate_ascii_banner(text)
        assert banner == model_banner(text), repr(text)
        assert len({len(line) for line in banner.split("\n")}) == 1


@pytest.mark.parametrize("value, expected", [
    (0, "0.00 MiB"),
    (1048575, "1.00 MiB"),
    (1073741823, "1024.00 MiB"),
    (1073741824, "1.00 GiB"),
    (1610612736, "1.50 GiB"),
    (1.5e9, "1.40 GiB"),
    (1048575.9, "1.00 MiB"),
    (True, "0.00 MiB"),
    (Fraction(3, 2) * 2**30, "1.50 GiB"),
    (-1, "-0.00 MiB"),
    (10**15, "931322.57 GiB"),
])
def test_format_size(value, expected):
    assert Parchel.format_size(value) == expected


def test_format_size_rounds_like_the_host():
    rng = random.Random(7)
    for _ in range(2000):
        value = rng.choice([rng.randint(0, 2**40), rng.randint(0, 2**20), rng.randint(2**29, 2**31)])
        gib = value / 1073741824
        expected = f"{gib:.2f} GiB" if gib >= 1 else f"{value / 1048576:.2f} MiB"
        assert Parchel.format_size(value) == expected


@pytest.mark.parametrize("value, expected", [
    (59.9, "0 min"),
    (3599, "59 min"),
    (3600, "1 h 00 min"),
    (6300, "1 h 45 min"),
    (25 * 3600 + 61, "25 h 01 min"),
    (0, "0 min"),
    (7199.99, "1 h 59 min"),
    (-1, "59 min"),
    (-3600.5, "0 min"),
    (Fraction(7201, 2), "1 h 00 min"),
])
def test_format_duration(value, expected):
    assert Parchel.format_duration(value) == expected


@pytest.mark.parametrize("value, error", [(math.inf, OverflowError), (math.nan, ValueError)])
def test_format_duration_of_a_non_finite_number(value, error):
    with pytest.raises(error):
        Parchel.format_duration(value)


@pytest.mark.parametrize("operation, param, value, expected", [
    ("generate_ascii_banner", "text", None, "str"),
    ("generate_ascii_banner", "text", b"ABC", "str"),
    ("generate_ascii_banner", "text", 12, "str"),
    ("format_size", "bytes_val", None, "int"),
    ("format_size", "bytes_val", "1024", "int"),
    ("format_duration", "seconds", None, "float"),
    ("format_duration", "seconds", "60", "float"),
])
def test_wrong_argument_kinds_are_refused(operation, param, value, expected):
    with pytest.raises(TypeError) as info:
        getattr(Parchel, operation)(value)
    kind = type(value).__name__
    assert str(info.value) == f"Argument '{param}' has incorrect type (expected {expected}, got {kind})"


def test_static_operations_answer_on_an_instance():
    instance = Parchel.__new__(Parchel)
    assert instance.format_size(1073741824) == "1.00 GiB"
    assert instance.generate_ascii_banner("A") == Parchel.generate_ascii_banner("A")
