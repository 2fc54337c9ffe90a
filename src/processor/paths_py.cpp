#include "processor/paths_py.h"

#include "common/binding.h"

namespace core::processor {

namespace {

const py::object &fsencode() { return core::kept([] { return py::module_::import("os").attr("fsencode"); }); }
const py::object &fsdecode() { return core::kept([] { return py::module_::import("os").attr("fsdecode"); }); }

}  // namespace

const py::object &path_class() {
    return core::kept([] { return py::module_::import("pathlib").attr("Path"); });
}

std::filesystem::path fs_path_of(const py::object &path) {
    return std::filesystem::path(fsencode()(path).cast<std::string>());
}

py::object path_of(const std::filesystem::path &path) {
    return path_class()(fsdecode()(py::bytes(path.native())));
}

std::function<bool(std::string_view suffix)> suffix_in(py::object extensions) {
    return [extensions](std::string_view suffix) {
        py::object lowered = fsdecode()(py::bytes(std::string(suffix))).attr("lower")();
        int found = PySequence_Contains(extensions.ptr(), lowered.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
    };
}

}  // namespace core::processor
