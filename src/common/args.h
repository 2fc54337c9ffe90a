// Argument-kind checks of the call boundary. Every refusal raises TypeError
// with the house message:
//   Argument 'raw_filename' has incorrect type (expected str, got NoneType)
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace core::args {

namespace py = pybind11;

[[noreturn]] void refuse(const char *param, const char *expected, py::handle given);

// Exactly str. A text holding lone surrogates is refused with a ValueError:
// parameters that may receive text made from a file name take carried_text.
std::string text(py::handle value, const char *param);

// The one text policy for undecodable file-name bytes. They reach us as lone
// surrogates (os.fsdecode); inside, each travels in the UTF-8 text as a
// private-use carrier (U+10F800 + offset, core::uni::kSurrogateCarrierBase),
// which the text rules treat as the host treats a surrogate. The text keeps
// the flag saying whether it carries any, so that only such texts turn
// carriers back into surrogates on the way out:
//   CarriedText name = carried_text(value, "release_name");
//   CarriedText cut = name.derived(core::tokens::strip_ext(name.utf8));  // same flag
//   return cut.str();                                                     // surrogates back
//   write(name.bytes());                                                  // the original bytes
struct CarriedText {
    std::string utf8;
    bool carries_surrogates = false;

    // A text computed from this one (a cut, a rewrite) keeps its flag.
    CarriedText derived(std::string text) const { return {std::move(text), carries_surrogates}; }
    // The host's text, lone surrogates given back.
    py::str str() const;
    // The original bytes, as os.fsencode gives them (core::uni::fs_name_bytes).
    std::string bytes() const;
};
CarriedText carried_text(py::handle value, const char *param);
std::optional<CarriedText> optional_carried_text(py::handle value, const char *param);
// A text rule (UTF-8 in, text out) as a binding of one str argument, the
// undecodable bytes carried through it:
//   cls.def_static("_normalize", core::args::text_rule(&normalize, "text"), py::arg("text"));
template <typename Rule>
auto text_rule(Rule rule, const char *param) {
    return [rule, param](py::object value) {
        CarriedText text = carried_text(value, param);
        return text.derived(std::string(rule(text.utf8))).str();
    };
}

// An attribute as carried text: empty when missing or None, otherwise str(value).
CarriedText carried_attr(py::handle obj, const char *name);
py::str restore_str(std::string_view utf8, bool carries_surrogates);
// A str for a message or a screen: undecodable file-name bytes as U+FFFD.
std::string display_text(py::handle text);

// An error of the family (common/errors.h) whose message is a Python text,
// the undecodable bytes of a file name in it kept:
//   throw core::args::error_from<core::ValueError>(concat({py::str("Le fichier '"), name, ...}));
template <typename FamilyError>
FamilyError error_from(py::handle message) {
    CarriedText text = carried_text(py::str(message), "message");
    return FamilyError(text.utf8, text.carries_surrogates);
}

// The texts of one call taken together: when any of them carries
// surrogates, the texts given back restore them.
struct TextCarrier {
    bool carries_surrogates = false;

    std::string text(py::handle value, const char *param);
    std::string optional_text(py::handle value, const char *param);  // "" for None
    std::string attr(py::handle obj, const char *name);              // carried_attr
    std::string take(CarriedText text);
    py::str give(std::string_view utf8) const { return restore_str(utf8, carries_surrogates); }
};

// Exactly str, or None.
std::optional<std::string> optional_text(py::handle value, const char *param);
// The same checks, keeping the Python object.
py::str text_object(py::handle value, const char *param);

// int (bool included); other real numbers are truncated; anything else refused.
// The machine forms clamp a value beyond 64 bits to the nearest bound: where
// the host would compute with the number itself, take integer_object.
long long integer(py::handle value, const char *param);
std::optional<long long> optional_integer(py::handle value, const char *param);
py::int_ integer_object(py::handle value, const char *param);

// A real number (int, bool and float included) as a double; anything else refused.
double real(py::handle value, const char *param);

// Exactly list (or None for the optional form).
py::list list(py::handle value, const char *param);
std::optional<py::list> optional_list(py::handle value, const char *param);

// A dict (subclasses accepted).
py::dict mapping(py::handle value, const char *param);

// Flags take any value's truth: core::truth (common/binding.h).

// A file-system path given as str, bytes or os.PathLike: os.fspath(value)
// (str or bytes); anything else is refused as "str or os.PathLike".
py::object fs_path(py::handle value, const char *param);

}  // namespace core::args
