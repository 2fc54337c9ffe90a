"""Argument-kind checks of the call boundary and their house message."""
import decimal
import fractions
from collections import OrderedDict

import pytest

import _common_probe as probe
from hostile_objects import NoClass, NoTruth, Refused, refused_property


def message(param, expected, value):
    return (f"Argument '{param}' has incorrect type "
            f"(expected {expected}, got {type(value).__name__})")


class Text(str):
    pass


@pytest.mark.parametrize("check,param,expected,value", [
    (probe.text, "raw_filename", "str", None),
    (probe.text, "raw_filename", "str", 3),
    (probe.text, "raw_filename", "str", b"name"),
    (probe.text, "raw_filename", "str", Text("sub")),
    (probe.optional_text, "title", "str", 1.5),
    (probe.text_object, "title", "str", ["a"]),
    (probe.integer, "year", "int", "1999"),
    (probe.integer, "year", "int", None),
    (probe.integer, "year", "int", b"1"),
    (probe.integer, "year", "int", 1j),
    (probe.optional_integer, "year", "int", "2001"),
    (probe.integer_object, "year", "int", [1]),
    (probe.list, "tokens", "list", ("a",)),
    (probe.list, "tokens", "list", None),
    (probe.list, "tokens", "list", "abc"),
    (probe.optional_list, "tokens", "list", {"a": 1}),
    (probe.mapping, "knowledge", "dict", None),
    (probe.mapping, "knowledge", "dict", [("a", 1)]),
])
def test_refusals_carry_the_house_message(check, param, expected, value):
    with pytest.raises(TypeError) as caught:
        check(value)
    assert str(caught.value) == message(param, expected, value)


def test_missing_argument_names_nonetype():
    with pytest.raises(TypeError) as caught:
        probe.text()
    assert str(caught.value) == message("raw_filename", "str", None)


@pytest.mark.parametrize("value,expected", [
    (1999, 1999), (-3, -3), (True, 1), (False, 0), (2**40, 2**40),
    (1999.9, 1999), (-2.7, -2), (0.0, 0),
    (fractions.Fraction(7, 2), 3), (fractions.Fraction(-7, 2), -3),
    # Decimal is not registered as numbers.Real, and the check only asks that.
    (decimal.Decimal("2020.99"), 2020),
    (decimal.Decimal("-0.5"), 0),
])
def test_integers_truncate_other_real_numbers(value, expected):
    assert probe.integer(value) == expected
    assert probe.optional_integer(value) == expected
    got = probe.integer_object(value)
    assert got == expected and isinstance(got, int)


@pytest.mark.parametrize("value,expected", [
    (2**63 - 1, 2**63 - 1), (2**63, 2**63 - 1), (10**30, 2**63 - 1), (1e300, 2**63 - 1),
    (-2**63, -2**63), (-2**63 - 1, -2**63), (-10**30, -2**63),
])
def test_machine_integers_clamp_beyond_64_bits(value, expected):
    assert probe.integer(value) == expected
    assert probe.optional_integer(value) == expected
    # The object form keeps the host's number.
    assert probe.integer_object(value) == int(value)


def test_plain_text_refuses_undecodable_bytes_in_french():
    with pytest.raises(ValueError, match="Argument 'raw_filename' : texte porteur d'octets non décodables"):
        probe.text("Film.\udce9.mkv")


@pytest.mark.parametrize("value", [float("nan"), float("inf")])
def test_integers_refuse_numbers_without_an_integer_value(value):
    with pytest.raises((ValueError, OverflowError)):
        probe.integer(value)


def test_optional_forms_accept_none_and_the_kind():
    assert probe.optional_text(None) is None
    assert probe.optional_text("é") == "é"
    assert probe.optional_integer(None) is None
    assert probe.optional_list(None) is None
    tokens = ["a", "b"]
    assert probe.list(tokens) is tokens  # the caller's list, not a copy
    assert probe.optional_list(tokens) is tokens


@pytest.mark.parametrize("value", [{}, {"a": 1}, OrderedDict(a=1)])
def test_mappings_accept_dicts_and_their_subclasses(value):
    assert probe.mapping(value) is value


@pytest.mark.parametrize("value,truth", [
    (True, True), (False, False), (None, False), (0, False), (2, True), ("", False),
    ("non", True), ([], False), ([0], True), (0.0, False), (decimal.Decimal("0.1"), True),
])
def test_flags_take_the_truth_of_any_value(value, truth):
    assert probe.flag(value) is truth


def test_flag_passes_on_an_error_raised_by_truth():
    with pytest.raises(Refused, match="pas de vérité"):
        probe.flag(NoTruth())


class NoAttributes(type):
    def __getattr__(cls, name):
        raise Refused(name)


class NoFspath(metaclass=NoAttributes):
    pass


@pytest.mark.parametrize("check, kind", [
    (probe.integer, NoClass),
    (probe.integer_object, NoClass),
    (probe.optional_integer, NoClass),
    (probe.real, NoClass),
    (probe.fs_path, NoFspath),
], ids=["integer", "integer_object", "optional_integer", "real", "fs_path"])
def test_an_error_of_the_value_itself_is_passed_on(check, kind):
    with pytest.raises(Refused):
        check(kind())


class Holder:
    present = 1
    failing = refused_property("propriété")

    @property
    def missing(self):
        raise AttributeError("missing")


@pytest.mark.parametrize("name, expected", [("present", True), ("absent", False), ("missing", False),
                                            ("failing", Refused)])
def test_has_attr_is_pythons_hasattr(name, expected):
    if expected is Refused:
        with pytest.raises(Refused):
            probe.has_attr(Holder(), name)
        with pytest.raises(Refused):
            hasattr(Holder(), name)
    else:
        assert probe.has_attr(Holder(), name) is expected is hasattr(Holder(), name)
