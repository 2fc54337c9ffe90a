#include "processor/paths_py.h"

namespace core::processor {

core::files::Checkpoint interrupt_checkpoint() {
    return [] {
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
}

}  // namespace core::processor
