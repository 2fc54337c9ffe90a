#include <pybind11/pybind11.h>

#include "common/unicode.h"
#include "common/release_tokens.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

py::object pathlib_path() { return py::module_::import("pathlib").attr("Path"); }

std::set<std::string> &video_extensions() {
    static auto *extensions = new std::set<std::string>();
    return *extensions;
}

bool valid_utf8(std::string_view text) {
    PyObject *decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (decoded == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(decoded);
    return true;
}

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

std::optional<std::string> lower_suffix(std::string_view name) {
    std::string_view suffix = tokens::path_suffix(name);
    bool ascii = true;
    for (char c : suffix) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string lowered(suffix);
        for (char &c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    }
    if (!valid_utf8(suffix)) return std::nullopt;
    return uni::lower(suffix);
}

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

void keep_supported_video_extensions(py::handle extensions) { video_extensions() = text_members(extensions); }

const std::set<std::string> &supported_video_extensions() { return video_extensions(); }

}  // namespace core::watcher
