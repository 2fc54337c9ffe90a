#include "processor/paths_py.h"

namespace core::processor {

std::function<bool(std::string_view suffix)> suffix_in(py::object extensions) {
    return [extensions](std::string_view suffix) {
        py::object lowered = core::paths::text(suffix).attr("lower")();
        int found = PySequence_Contains(extensions.ptr(), lowered.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
    };
}

core::files::Checkpoint interrupt_checkpoint() {
    return [] {
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
}

}  // namespace core::processor
