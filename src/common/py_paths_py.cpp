/*
 * Converts paths between Python objects and file-system bytes. Incoming objects go through the
 * path protocol, pathlib normalisation and file-system encoding; outgoing bytes are decoded and
 * wrapped in a Path. A failed Python call leaves as py::error_already_set.
 */
#include "common/py_paths.h"

#include "common/binding.h"

namespace core::paths {

const py::object &path_class() {
    return core::kept([] { return py::module_::import("pathlib").attr("Path"); });
}

std::string encoded(py::handle text) {
    PyObject *bytes = PyUnicode_EncodeFSDefault(text.ptr());
    if (bytes == nullptr) throw py::error_already_set();
    // Takes over the new reference, so the bytes object is released once its contents are copied.
    return py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
}

std::string native(py::handle path_like) {
    PyObject *fs = PyOS_FSPath(path_like.ptr());
    if (fs == nullptr) throw py::error_already_set();
    py::object given = py::reinterpret_steal<py::object>(fs);
    // Bytes skip pathlib, so b"a//b" keeps both slashes, while the str "a//b" comes out as "a/b".
    if (PyBytes_Check(given.ptr())) return given.cast<std::string>();
    return encoded(py::str(path_class()(given)));
}

std::vector<std::string> natives(py::handle path_likes) {
    std::vector<std::string> result;
    for (py::handle path_like : path_likes) result.push_back(native(path_like));
    return result;
}

py::str text(std::string_view native) {
    PyObject *decoded = PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size()));
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::object make_path(std::string_view native) { return path_class()(text(native)); }

py::object resolved(py::handle path_like) { return path_class()(path_like).attr("resolve")(); }

std::string resolved_native(py::handle path_like) { return native(resolved(path_like)); }

}  // namespace core::paths
