import io

import pytest
from rich.console import Console

import core.selvane as selvane
from core.selvane import MenuChoice, Separator, _format_choices, render_menu_layout

from hostile_objects import NoClass, Refused, refused_property

PALETTE = [
    ("C_PRIMARY", "#3b82f6"), ("C_BLUE", "#60a5fa"), ("C_GREEN", "#10b981"),
    ("C_YELLOW", "#f59e0b"), ("C_MUTED", "#9ca3af"), ("C_DARK", "#4b5563"),
    ("C_BORDER", "#374151"), ("C_BG_BLUE", "#1e3a8a"), ("C_RED", "#ef4444"),
    ("C_WHITE", "#f3f4f6"),
]


def test_palette():
    assert [(name, getattr(selvane, name)) for name, _ in PALETTE] == PALETTE


@pytest.mark.parametrize("kwargs, shortcut", [
    ({"title": "Choix [ 1 ] un"}, "1"),
    ({"title": "[M] Manuel"}, "m"),
    ({"title": "[ M ] Manuel"}, "m"),
    ({"title": "[\tz\u3000]"}, "z"),  # any white space around the key
    ({"title": "   [ OUI ]   Confirmer l'opération"}, None),
    ({"title": "   [ NON ]   Annuler"}, None),
    ({"title": "Saison [10]"}, None),
    ({"title": "[a] puis [b]"}, "a"),
    ({"title": "[10] puis [ 7 ]"}, "7"),
    ({"title": "[é] accent"}, None),
    ({"title": "Sans raccourci"}, None),
    ({"title": "[x] explicite", "shortcut": "Q"}, "Q"),
    ({"title": "[x] explicite", "shortcut": "Entrée"}, "Entrée"),
    ({"title": "[x] vide", "shortcut": ""}, "x"),
    ({"title": "vide", "shortcut": ""}, ""),
    ({"title": "[x] séparateur", "is_separator": True}, None),
    ({"title": "[x] séparateur", "is_separator": True, "shortcut": ""}, ""),
    ({"title": "[D] désactivé", "disabled": True}, "d"),
])
def test_shortcut(kwargs, shortcut):
    assert MenuChoice(**kwargs).shortcut == shortcut


@pytest.mark.parametrize("kwargs, value", [
    ({"title": "Film"}, "Film"),
    ({"title": "Film", "value": None}, "Film"),
    ({"title": "Film", "value": 0}, 0),
    ({"title": "Film", "value": False}, False),
    ({"title": "Film", "value": ""}, ""),
    ({"title": "Film", "value": 42}, 42),
])
def test_value(kwargs, value):
    entry = MenuChoice(**kwargs)
    assert entry.value == value and type(entry.value) is type(value)


@pytest.mark.parametrize("given, stored", [(1, True), (0, False), ("", False), ("x", True), (None, False)])
def test_flags_store_truth(given, stored):
    entry = MenuChoice("t", is_separator=given, disabled=given)
    assert entry.is_separator is stored and entry.disabled is stored


def test_fields_in_order_and_plain_class():
    entry = MenuChoice("t", 3, True, "k", True)
    assert list(vars(entry)) == ["title", "value", "is_separator", "shortcut", "disabled"]
    assert MenuChoice.__bases__ == (object,)


@pytest.mark.parametrize("entry, text", [
    (MenuChoice("Film"), "<MenuChoice 'Film' val=Film sep=False>"),
    (MenuChoice("Film", value=7), "<MenuChoice 'Film' val=7 sep=False>"),
    (MenuChoice("Film", value=None), "<MenuChoice 'Film' val=Film sep=False>"),
    (Separator("--- A ---"), "<MenuChoice '--- A ---' val=--- A --- sep=True>"),
])
def test_text_form(entry, text):
    assert repr(entry) == text and str(entry) == text


@pytest.mark.parametrize("label", ["", "--- Films ---", "[x] rubrique"])
def test_separator(label):
    entry = Separator(label) if label else Separator()
    assert (entry.title, entry.value, entry.is_separator, entry.disabled) == (label, label, True, True)
    assert not entry.shortcut


@pytest.mark.parametrize("call, argument", [
    (lambda: MenuChoice(None), "title"),
    (lambda: MenuChoice(b"x"), "title"),
    (lambda: MenuChoice("x", shortcut=1), "shortcut"),
    (lambda: Separator(None), "label"),
    (lambda: _format_choices(("a",)), "raw_choices"),
    (lambda: _format_choices([{"name": 3}]), "title"),
    (lambda: render_menu_layout(None, [], 0), "prompt"),
    (lambda: render_menu_layout("", (), 0), "choices"),
    (lambda: render_menu_layout("", [], "0"), "selected_idx"),
    (lambda: selvane.cyber_select(None, []), "prompt"),
    (lambda: selvane.cyber_select("p", ("a",)), "choices"),
    (lambda: selvane.cyber_select("p", ["a"], default_index="1"), "default_index"),
    (lambda: selvane.cyber_select("p", ["a"], default_index=None), "default_index"),
    (lambda: selvane.cyber_text(None), "prompt"),
    (lambda: selvane.cyber_text("p", default=None), "default"),
    (lambda: selvane.cyber_confirm(3), "prompt"),
    (lambda: selvane.cyber_press_any_key(None), "prompt"),
])
def test_wrong_kinds_are_refused(call, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        call()


class Record:
    def __init__(self, title, value):
        self.title, self.value = title, value


class SectionSeparator(Record):
    pass


def test_format_choices_forms():
    keep = MenuChoice("Tel quel [k]")
    raw = [keep, Record("Objet [o]", {"id": 1}), Record("", "v"), SectionSeparator("Rubrique", "r"),
           {"name": "Nom", "title": "Titre", "value": 5}, {"title": "Titre seul", "disabled": 1},
           {"value": "sans titre"}, "Texte [t]", "", "--- Films ---", "-- deux tirets",
           7, None, 2.5, ("tuple",)]
    out = _format_choices(raw)
    assert out[0] is keep
    rows = [(e.title, e.value, e.is_separator, e.shortcut, e.disabled) for e in out[1:]]
    assert rows == [
        ("Objet [o]", {"id": 1}, False, "o", False),
        ("", "v", True, None, False),
        ("Rubrique", "r", True, None, False),
        ("Nom", 5, False, None, False),
        ("Titre seul", "Titre seul", False, None, True),
        ("", "sans titre", False, None, False),
        ("Texte [t]", "Texte [t]", False, "t", False),
        ("", "", True, None, True),
        ("--- Films ---", "--- Films ---", True, None, True),
        ("-- deux tirets", "-- deux tirets", False, None, False),
    ]
    assert all(type(e) is MenuChoice for e in out)
    assert _format_choices(raw) is not raw


class Label(str):
    pass


@pytest.mark.parametrize("title, shown", [(12, "12"), (Label("Sous-classe [s]"), "Sous-classe [s]")])
def test_format_choices_object_title_in_text_form(title, shown):
    entry, = _format_choices([Record(title, "douze")])
    assert (entry.title, entry.value) == (shown, "douze") and type(entry.title) is str


def rendered(group):
    console = Console(file=io.StringIO(), width=148, color_system=None, record=True)
    console.print(group)
    return console.export_text().split("\n")[:-1]


def styled(row):
    """A row of plain text as (text, style) pieces."""
    return [(row.plain[span.start:span.end], str(span.style)) for span in row.spans]


def test_layout_rows_and_styles():
    entries = _format_choices(["  Un  ", "Deux plus long", "---", "", {"title": "[b]Trois[/b]", "disabled": True}])
    group = render_menu_layout("[bold]Choisir[/bold]\n\n", entries, 1)
    rows = group.renderables
    assert rendered(group) == [
        "Choisir",
        "",
        "      Un              ",
        "  >   Deux plus long  ",
        "      ── --- ──",
        "",
        "      [b]Trois[/b]    ",
    ]
    assert styled(rows[2]) == [("  Un              ", "white")]
    assert rows[2].plain.startswith("    ")
    assert styled(rows[3]) == [("  > ", "bold #3b82f6"), ("  Deux plus long  ", "bold white on #1e3a8a")]
    assert [str(s.style) for s in rows[4].spans] == ["#4b5563"]
    assert styled(rows[6]) == [("  [b]Trois[/b]    ", "dim #9ca3af")]
    assert {len(rows[i].plain) for i in (2, 3, 6)} == {len("Deux plus long") + 8}


@pytest.mark.parametrize("prompt, head", [
    ("", []),
    ("Question", ["Question", ""]),
    ("Question\n\n\n", ["Question", ""]),
    ("Ligne 1\nLigne 2\n", ["Ligne 1", "Ligne 2", ""]),
])
def test_layout_prompt(prompt, head):
    lines = rendered(render_menu_layout(prompt, [MenuChoice("A")], 5))
    assert lines == head + ["      A  "]


def test_layout_separators():
    lines = rendered(render_menu_layout("", [Separator("  --- S ---  "), Separator(), Separator("[bold]B[/bold]")], 0))
    assert lines == ["      ── --- S --- ──", "", "      ── B ──"]
    # The separator's width takes no part in the padding of the other rows.
    lines = rendered(render_menu_layout("", [Separator("Une très longue rubrique"), MenuChoice("x")], 1))
    assert lines[1] == "  >   x  "


def test_layout_counts_characters_not_bytes():
    lines = rendered(render_menu_layout("", [MenuChoice("Été"), MenuChoice("abcd")], 0))
    assert lines == ["  >   Été   ", "      abcd  "]


class FailingTitle:
    value = "v"
    title = refused_property("titre illisible")


# NoClass is neither a menu entry nor an object with a title: a mapping test asks for its class.
@pytest.mark.parametrize("kind", [FailingTitle, NoClass], ids=["title", "class"])
def test_format_choices_passes_on_an_error_of_the_choice(kind):
    with pytest.raises(Refused):
        _format_choices([kind()])
