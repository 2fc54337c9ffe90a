#include "common/console.h"
#include "common/module_init.h"
#include "watcher/clustering.h"
#include "watcher/folder_watcher.h"
#include "watcher/retry.h"
#include "watcher/watcher_py.h"

namespace py = pybind11;
namespace cw = core::watcher;
using namespace pybind11::literals;

CORE_MODULE(watcher, m) {
    py::object extensions = py::module_::import("core.analyzer").attr("SUPPORTED_VIDEO_EXTENSIONS");
    m.attr("SUPPORTED_VIDEO_EXTENSIONS") = extensions;
    py::module_::import("rich.console");

    core::switch_streams_to_utf8();
    m.attr("console") = core::make_module_console();
    core::bind_palette(m);

    cw::bind_engine(m);
    m.attr("SIDE_FILE_SUFFIXES") = cw::text_tuple(cw::side_file_suffixes());
    // How long a file must keep its size and times before the autopilot takes
    // it: longer than the pauses of a slow copy or of a client writing in
    // bursts, short enough that a finished download waits half a minute.
    m.attr("SETTLE_SECONDS") = 30.0;
    // The same for a file whose writers cannot be seen (another user's
    // download client, without CAP_LEASE): ten times as long, as a client
    // may pause longer than the settle period between two pieces.
    m.attr("UNSEEN_WRITER_SECONDS") = 300.0;
    m.attr("FAILURE_RETRY_SECONDS") = cw::kRetryDelays.first;
    m.attr("FAILURE_RETRY_MAX_SECONDS") = cw::kRetryDelays.longest;

    core::PlainClass cls(m, "FolderWatcher",
                         "Watches an arrival folder: season packs go to the release processor, single files to "
                         "the launcher's callback.");
    cw::add_state_operations(cls);
    cw::add_readiness_operations(cls);
    cw::add_loop_operations(cls);
    cw::add_engine_delegates(cls);
    cls.finish();
}
