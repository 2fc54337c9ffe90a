// The input check between Python and the plain rule of processor/input.h.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>

namespace core::processor {

namespace py = pybind11;

// `value` (str, bytes or os.PathLike) resolved and checked; gives the
// resolved pathlib.Path. `param` names the argument in a type error. A path
// that lies below `beneath` (when not empty) is not resolved: it is checked
// beneath that folder, no link on its way followed, and given absolute and
// normalised as written.
py::object checked_input(py::handle value, const char *param, const std::filesystem::path &beneath = {});
// The same for a folder of episodes (check_input_folder of processor/input.h).
py::object checked_input_folder(py::handle value, const char *param);

// Binds check_input_file(path) and check_input_folder(path), so the launcher checks every path the same
// way, and french_reason(code), so it words system errors as the package does.
void bind_input_check(py::module_ &m);

}  // namespace core::processor
