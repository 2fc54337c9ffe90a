// The house console: every screen of the package is written through a rich
// Console with forced terminal mode, automatic colours and 148 columns.
#pragma once

#include <pybind11/pybind11.h>

namespace core {

pybind11::object make_module_console();

}  // namespace core
