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

// The arrival folder that the processor's caller watches (its attribute
// `arrival_dir`, none unless the caller sets it), empty when there is none:
// a move out of it never removes it, emptied or not.
std::filesystem::path arrival_dir_of(const py::object &processor);

// Ctrl+C seen between the chunks of a copy made without the GIL (on the
// main thread): the copy stops and KeyboardInterrupt goes on.
core::files::Checkpoint interrupt_checkpoint();
// Ctrl+C seen while waiting without the GIL: KeyboardInterrupt is raised.
void check_interrupt();

// The module's copy settings, which tests change to act while a copy is
// under way: _copy_chunk_bytes (the bytes copied between two checkpoints)
// and _copy_chunk_hook (None, or a callable called with the GIL at every
// checkpoint, before anything else). The size is read with or without the
// GIL, the hook with it.
size_t copy_chunk_bytes();
py::object copy_chunk_hook();
// Calls the hook read by copy_chunk_hook() unless it is None; with or without the GIL.
void call_copy_chunk_hook(const py::object &hook);
void bind_copy_settings(py::module_ &m);

}  // namespace core::processor
