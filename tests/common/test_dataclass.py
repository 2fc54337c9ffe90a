"""Records made by the data class maker are genuine data classes."""
import dataclasses

import pytest

import _common_probe as probe

FIELDS = [
    ("title", "str", "required", None),
    ("year", "Optional[int]", "required", None),
    ("tv_tag", "Optional[str]", "value", None),
    ("is_tv", "bool", "value", False),
    ("modifiers", "List[str]", "fresh_list", None),
    ("extra", "dict", "factory", dict),
    ("confidence_score", "float", "value", 1.0),
]


@pytest.fixture(scope="module")
def Record():
    return probe.make_record("Record", FIELDS, ["shout", "field_count"])


def test_is_a_dataclass_bound_on_the_module(Record):
    assert dataclasses.is_dataclass(Record)
    assert probe.Record is Record
    assert Record.__module__ == "_common_probe"
    assert Record.__qualname__ == Record.__name__ == "Record"


def test_field_order_types_and_defaults(Record):
    fields = dataclasses.fields(Record)
    assert [f.name for f in fields] == [f[0] for f in FIELDS]
    assert [f.type for f in fields] == [f[1] for f in FIELDS]
    r = Record("Heat", 1995)
    assert (r.tv_tag, r.is_tv, r.modifiers, r.extra, r.confidence_score) == (
        None, False, [], {}, 1.0)
    assert Record("Heat", None, "S01", True, ["PROPER"]).modifiers == ["PROPER"]
    with pytest.raises(TypeError):
        Record("Heat")  # year has no default


def test_default_lists_are_fresh_per_instance(Record):
    a, b = Record("A", 1), Record("B", 2)
    a.modifiers.append("REPACK")
    a.extra["k"] = 1
    assert b.modifiers == [] and b.extra == {}
    assert Record("C", 3).modifiers == []


def test_value_equality_and_no_hash(Record):
    assert Record("Heat", 1995) == Record("Heat", 1995)
    assert Record("Heat", 1995) != Record("Heat", 1996)
    assert Record("Heat", 1995, modifiers=["x"]) != Record("Heat", 1995)
    assert Record.__hash__ is None
    with pytest.raises(TypeError):
        hash(Record("Heat", 1995))
    with pytest.raises(TypeError):
        {Record("Heat", 1995)}


def test_records_are_mutable(Record):
    r = Record("Heat", 1995)
    r.year = 1996
    assert r.year == 1996


def test_repr_lists_fields_in_order(Record):
    assert repr(Record("Léon", None)) == (
        "Record(title='Léon', year=None, tv_tag=None, is_tv=False, modifiers=[], "
        "extra={}, confidence_score=1.0)")


def test_properties_are_derived_and_read_only(Record):
    r = Record("straße", 1)
    assert r.shout == "STRASSE"
    r.title = "léon"
    assert r.shout == "LÉON"  # computed on each read
    assert r.field_count == len(FIELDS)
    assert Record.shout.__doc__ == "The title in capitals."
    with pytest.raises(AttributeError):
        r.shout = "x"
    assert "shout" not in [f.name for f in dataclasses.fields(Record)]


def test_asdict_and_replace_work(Record):
    r = Record("Heat", 1995, modifiers=["x"])
    d = dataclasses.asdict(r)
    assert d["modifiers"] == ["x"] and list(d) == [f[0] for f in FIELDS]
    assert dataclasses.replace(r, year=2000).year == 2000
