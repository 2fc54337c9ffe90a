#include <pybind11/pybind11.h>

#include "watcher/watcher_py.h"

namespace core::watcher {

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
