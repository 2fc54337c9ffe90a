// Where an earlier version kept the installation's secret: found from the
// module's file, at module start.
#include <pybind11/pybind11.h>

#include "common/module_init.h"
#include "common/seal.h"

namespace py = pybind11;

namespace core::seal {

namespace {

// The folder that holds the `core` package, taken as imported (links not
// resolved: a folder holding a link named `core` was an installation of its own).
std::string package_parent() {
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path");
    py::object module_file = path.attr("abspath")(core::this_module().attr("__file__"));
    py::object parent = path.attr("dirname")(path.attr("dirname")(module_file));
    return os.attr("fsencode")(parent).cast<std::string>();
}

}  // namespace

void find_at_module_start() { keep_secret(package_parent() + "/data"); }

}  // namespace core::seal
