// Paths between Python and the plain C++ rules: pathlib objects on one side,
// file-system bytes on the other, so undecodable names cross unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace core::processor {

namespace py = pybind11;

const py::object &path_class();  // pathlib.Path
std::filesystem::path fs_path_of(const py::object &path);
py::object path_of(const std::filesystem::path &path);

// A suffix test for the plain rules: the suffix (file-system bytes) lower-cased
// and looked up in `extensions`, a collection like the analyser's
// SUPPORTED_VIDEO_EXTENSIONS.
std::function<bool(std::string_view suffix)> suffix_in(py::object extensions);

}  // namespace core::processor
