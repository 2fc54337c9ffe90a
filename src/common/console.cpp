/*
 * Builds a new rich Console per call, importing rich only then, 148 columns wide.
 */
#include "common/console.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace core {

py::object make_module_console() {
    return py::module_::import("rich.console")
        .attr("Console")("force_terminal"_a = true, "color_system"_a = "auto", "width"_a = 148);
}

}  // namespace core
