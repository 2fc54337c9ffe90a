"""CyberBarColumn: a real rich progress column drawing [====>----]."""
import io
from types import SimpleNamespace

import pytest
from rich.console import Console
from rich.progress import Progress, ProgressColumn

from core.processor import C_BORDER, C_DARK, C_GREEN, C_PRIMARY, CyberBarColumn


def drawn(column, completed, total):
    text = column.render(SimpleNamespace(completed=completed, total=total))
    return text.plain, [(text.plain[s.start:s.end], str(s.style)) for s in text.spans]


@pytest.mark.parametrize("width, completed, total, plain, filled_style", [
    (32, 50, 100, "[" + "=" * 15 + ">" + "-" * 16 + "]", "bold " + C_PRIMARY),
    (32, 100, 100, "[" + "=" * 32 + "]", "bold " + C_GREEN),
    (32, 0, 100, "[" + "-" * 32 + "]", None),
    (32, 0, None, "[" + "-" * 32 + "]", None),
    (32, 50, None, "[" + "=" * 15 + ">" + "-" * 16 + "]", "bold " + C_PRIMARY),  # total 100
    (32, 50, 0, "[" + "=" * 15 + ">" + "-" * 16 + "]", "bold " + C_PRIMARY),
    (32, 150, 100, "[" + "=" * 32 + "]", "bold " + C_GREEN),
    (32, -5, 100, "[" + "-" * 32 + "]", None),
    (32, 5, -100, "[" + "-" * 32 + "]", None),
    (32, 99, 100, "[" + "=" * 30 + ">-]", "bold " + C_PRIMARY),
    (32, 3.1, 100, "[" + "-" * 32 + "]", None),  # just below 1/32: nothing filled, no ">"
    (32, 1, 32, "[>" + "-" * 31 + "]", "bold " + C_PRIMARY),
    (30, 1, 3, "[" + "=" * 9 + ">" + "-" * 20 + "]", "bold " + C_PRIMARY),
    (0, 50, 100, "[]", None),
    (28, 7, 7, "[" + "=" * 28 + "]", "bold " + C_GREEN),
])
def test_drawn_text(width, completed, total, plain, filled_style):
    text, spans = drawn(CyberBarColumn(width), completed, total)
    assert text == plain
    assert len(text) == width + 2
    assert spans[0] == ("[", C_DARK) and spans[-1] == ("]", C_DARK)
    middle = spans[1:-1]
    if filled_style:
        assert middle[0][1] == filled_style
        assert middle[0][0] == plain[1:1 + len(middle[0][0])]
        middle = middle[1:]
    assert all(style == C_BORDER and set(piece) <= {"-"} for piece, style in middle)


def test_default_width_and_a_real_display():
    column = CyberBarColumn()
    assert column.bar_width == 30 and isinstance(column, ProgressColumn)
    out = io.StringIO()
    console = Console(file=out, width=80, color_system=None)
    with Progress(column, console=console, auto_refresh=False) as progress:
        task = progress.add_task("x", total=4)
        progress.update(task, completed=2)
        progress.refresh()
    assert "[" + "=" * 14 + ">" + "-" * 15 + "]" in out.getvalue()


@pytest.mark.parametrize("value", [True, 3.0, "3", None])
def test_width_of_another_kind_is_refused(value):
    with pytest.raises(TypeError, match="bar_width"):
        CyberBarColumn(value)
