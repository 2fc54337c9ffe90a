#include <pybind11/pybind11.h>

#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

py::object pathlib_path() { return py::module_::import("pathlib").attr("Path"); }

}  // namespace

std::string native_path(py::handle path_like) {
    py::object path = pathlib_path()(path_like);
    PyObject *bytes = PyUnicode_EncodeFSDefault(py::str(path).ptr());
    if (bytes == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
}

py::str path_text(std::string_view native) {
    PyObject *text = PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::object make_path(std::string_view native) { return pathlib_path()(path_text(native)); }

py::object resolved_path(py::handle path_like) { return pathlib_path()(path_like).attr("resolve")(); }

std::string resolved_native(py::handle path_like) { return native_path(resolved_path(path_like)); }

std::set<std::string> text_members(py::handle collection) {
    std::set<std::string> members;
    for (py::handle item : collection) {
        if (!PyUnicode_Check(item.ptr())) continue;
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
        // A member holding lone surrogates names no suffix of a real file name text.
        if (utf8 == nullptr) {
            PyErr_Clear();
            continue;
        }
        members.emplace(utf8, static_cast<size_t>(size));
    }
    return members;
}

py::tuple text_tuple(const std::vector<std::string_view> &texts) {
    py::tuple result(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) result[i] = py::str(texts[i].data(), texts[i].size());
    return result;
}

}  // namespace core::watcher
