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

// Exactly str.
std::string text(py::handle value, const char *param);
// Exactly str, also one holding lone surrogates (file names whose bytes are
// not UTF-8): each surrogate is carried as a private-use character
// (U+10F800 + offset), which the text rules treat as the host treats a
// surrogate; restore_str gives them back on the way out.
struct CarriedText {
    std::string utf8;
    bool carries_surrogates = false;
};
CarriedText carried_text(py::handle value, const char *param);
std::optional<CarriedText> optional_carried_text(py::handle value, const char *param);
py::str restore_str(std::string_view utf8, bool carries_surrogates);

// The texts of one call taken together: when any of them carries
// surrogates, the texts given back restore them.
struct TextCarrier {
    bool carries_surrogates = false;

    std::string text(py::handle value, const char *param);
    std::string optional_text(py::handle value, const char *param);  // "" for None
    py::str give(std::string_view utf8) const { return restore_str(utf8, carries_surrogates); }
};

// Exactly str, or None.
std::optional<std::string> optional_text(py::handle value, const char *param);
// The same checks, keeping the Python object.
py::str text_object(py::handle value, const char *param);

// int (bool included); other real numbers are truncated; anything else refused.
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
bool flag(py::handle value);

// A file-system path given as str, bytes or os.PathLike: os.fspath(value)
// (str or bytes); anything else is refused as "str or os.PathLike".
py::object fs_path(py::handle value, const char *param);

}  // namespace core::args
