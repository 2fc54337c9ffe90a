/*
 * Reads from Python what the copying code needs while it runs without the GIL: the arrival folder,
 * the chunk size, the hook and Ctrl+C. These helpers take the GIL themselves where they say so.
 */
#include "processor/paths_py.h"

#include "common/binding.h"
#include "common/module_init.h"

namespace core::processor {

std::filesystem::path arrival_dir_of(const py::object &processor) {
    // A processor without the attribute and one that holds None both give an empty path.
    py::object folder = py::getattr(processor, "arrival_dir", py::none());
    return folder.is_none() ? std::filesystem::path() : fs_path_of(folder);
}

size_t copy_chunk_bytes() {
    py::gil_scoped_acquire held;
    return module_attr("_copy_chunk_bytes").cast<size_t>();
}

py::object copy_chunk_hook() { return module_attr("_copy_chunk_hook"); }

void call_copy_chunk_hook(const py::object &hook) {
    if (hook.is_none()) return;
    py::gil_scoped_acquire held;
    hook();
}

void check_interrupt() { core::throw_if_signalled_unlocked(); }

core::files::Checkpoint interrupt_checkpoint() {
    // The inner block gives the GIL back before check_interrupt, which is the form made for a
    // thread without it. The hook is read again at each checkpoint, while the chunk size is read
    // once, when the checkpoint is made.
    return {[] {
                {
                    py::gil_scoped_acquire held;
                    call_copy_chunk_hook(copy_chunk_hook());
                }
                check_interrupt();
            },
            copy_chunk_bytes()};
}

void bind_copy_settings(py::module_ &m) {
    m.attr("_copy_chunk_bytes") = core::files::Checkpoint::kDefaultChunk;
    m.attr("_copy_chunk_hook") = py::none();
}

}  // namespace core::processor
