// The arrivals that a killed clean-up left half-edited, put back before the
// autopilot reads them.
#include "common/binding.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

py::list restore_interrupted_cleans(const py::list &videos, std::set<std::string> &editing) {
    py::module_ trimora = py::module_::import("core.trimora");
    py::object running = trimora.attr("edit_running"), recover = trimora.attr("recover_interrupted");
    py::list kept;
    for (py::handle video : videos) {
        if (truth(running(video))) {
            editing.insert(paths::native(video));
            continue;
        }
        ordinary_error_of([&] { recover(video); });
        kept.append(video);
    }
    return kept;
}

}  // namespace core::watcher
