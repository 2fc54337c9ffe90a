// Where this installation keeps its own data: found from the module's file.
#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "common/errors.h"
#include "common/module_init.h"
#include "common/seal.h"

namespace py = pybind11;

namespace core::seal {

namespace {

std::string package_parent() {
    py::gil_scoped_acquire gil;
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path");
    py::object module_file = path.attr("abspath")(core::this_module().attr("__file__"));
    py::object parent = path.attr("dirname")(path.attr("dirname")(module_file));
    return os.attr("fsencode")(parent).cast<std::string>();
}

}  // namespace

std::string data_folder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        std::string made = package_parent() + "/data";
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) throw core::FileError(errno, made);
        struct stat st {};
        if (stat(made.c_str(), &st) != 0) throw core::FileError(errno, made);
        if (!S_ISDIR(st.st_mode)) throw core::FileError(ENOTDIR, made);
        folder = std::move(made);
    });
    return folder;
}

}  // namespace core::seal
