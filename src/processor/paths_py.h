// The common path bridge (common/py_paths.h) with std::filesystem::path on
// the plain side, as the processor's rules take it.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>

#include "common/files.h"
#include "common/py_paths.h"

namespace core::processor {

namespace py = pybind11;

using core::paths::path_class;  // pathlib.Path
inline std::filesystem::path fs_path_of(const py::object &path) { return core::paths::native(path); }
inline py::object path_of(const std::filesystem::path &path) { return core::paths::make_path(path.native()); }

// Ctrl+C seen between the chunks of a copy made without the GIL (on the
// main thread): the copy stops and KeyboardInterrupt goes on.
core::files::Checkpoint interrupt_checkpoint();

}  // namespace core::processor
