// The watcher's Python side: the clustering engine and FolderWatcher, and
// the conversions they share between Python paths and native path bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace core::watcher {

namespace py = pybind11;

// Native bytes of a path argument (str or os.PathLike), normalised as
// pathlib.Path normalises it.
std::string native_path(py::handle path_like);
// The text of native path bytes, undecodable bytes as lone surrogates.
py::str path_text(std::string_view native);
// A pathlib.Path of native path bytes.
py::object make_path(std::string_view native);
// pathlib.Path(path_like).resolve(), as native bytes (the path need not exist).
std::string resolved_native(py::handle path_like);
py::object resolved_path(py::handle path_like);

// The str members of a collection, as UTF-8.
std::set<std::string> text_members(py::handle collection);

// Python texts of a constant list, in order.
py::tuple text_tuple(const std::vector<std::string_view> &texts);

// Whether a file in the folders of a pack's files is still downloading (its
// name ends with a download suffix) and, once finished, belongs to the pack.
bool downloads_pending(const py::list &files);

// Makes MediaCluster and GlobalVisionEngine.
void bind_engine(py::module_ &m);

}  // namespace core::watcher
