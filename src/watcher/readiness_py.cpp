/*
 * Judges whether video files have stopped changing and offers that check to Python. The one-file
 * and directory forms both end in are_files_ready, which runs the opening checks, samples the
 * files twice with a wait between, and accepts only two equal samples. arrival_of sleeps nowhere
 * here: it hands the records kept in LoopState to arrival, with the current times. Python values
 * are turned into native ones first, so the disk work can run without the interpreter lock.
 */
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"
#include "watcher/clustering.h"
#include "watcher/folder_watcher.h"
#include "watcher/readiness.h"
#include "watcher/tree.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;

void sleep_seconds(double seconds) { py::module_::import("time").attr("sleep")(seconds); }

py::object are_files_ready(py::object self, py::object file_paths, py::object wait_interval) {
    py::list files = args::list(file_paths, "file_paths");
    const double wait = args::real(wait_interval, "wait_interval");
    if (files.empty()) return py::bool_(false);
    // Within a cycle of the autopilot, the writers seen in that cycle.
    WriterLook *look = nullptr;
    // loop_state throws core::RuntimeError on a watcher that was not initialised; look then stays
    // null and the checks go on without known writers.
    try {
        LoopState &loop = loop_state(self);
        if (loop.running) look = &loop.writers;
    } catch (const core::RuntimeError &) {
    }
    std::vector<std::string> paths;
    for (py::handle file : files) {
        const std::string path = paths::native(file);
        bool passes;
        {
            // Released for one file at a time, since paths::native needs the lock again for the
            // next one.
            py::gil_scoped_release release;
            passes = passes_opening_checks(path, look);
        }
        if (!passes) return py::bool_(false);
        paths.push_back(path);
    }
    std::optional<Sample> before, after;
    {
        py::gil_scoped_release release;
        before = sample(paths);
    }
    if (!before || !worth_waiting(*before)) return py::bool_(false);
    sleep_seconds(wait);
    {
        py::gil_scoped_release release;
        after = sample(paths);
    }
    // A second sample that gives nothing counts as not ready, not as an error.
    return py::bool_(after && *after == *before);
}

py::object is_file_ready(py::object self, py::object file_path, py::object wait_interval) {
    const double wait = args::real(wait_interval, "wait_interval");
    py::list one;
    one.append(file_path);
    // Called through the Python attribute, so a subclass or a test that replaces are_files_ready
    // is obeyed here too.
    return self.attr("are_files_ready")(one, "wait_interval"_a = wait);
}

py::object is_directory_ready(py::object self, py::object dir_path, py::object wait_interval) {
    // Read before the try: a bad wait_interval raises, while an ordinary error in the walk below
    // only answers false.
    const double wait = args::real(wait_interval, "wait_interval");
    try {
        const std::set<std::string> extensions = text_members(self.attr("valid_extensions"));
        py::list videos;
        for (const std::string &path : videos_under(paths::native(dir_path), extensions))
            videos.append(paths::make_path(path));
        if (videos.empty()) return py::bool_(false);
        return py::bool_(truth(self.attr("are_files_ready")(videos, "wait_interval"_a = wait)));
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        return py::bool_(false);
    }
}

}  // namespace

Verdict arrival_of(LoopState &loop, const py::list &files, double now) {
    const Periods periods = settle_periods();
    // The wall clock of the host (tests replace time.time_ns along with time.monotonic).
    const Moment moment{now, args::integer(py::module_::import("time").attr("time_ns")(), "time_ns")};
    const std::vector<std::string> natives = paths::natives(files);
    // Held off until the return, so everything that comes from Python must be read above this
    // line.
    py::gil_scoped_release release;
    return arrival(natives, loop.settle, loop.writers, loop.unwritten, periods, moment);
}

Periods settle_periods() {
    return {args::real(module_attr("SETTLE_SECONDS"), "SETTLE_SECONDS"),
            args::real(module_attr("UNSEEN_WRITER_SECONDS"), "UNSEEN_WRITER_SECONDS")};
}

void add_readiness_operations(WatcherClass &cls) {
    cls.method("are_files_ready", &are_files_ready, py::arg("file_paths"), py::arg("wait_interval") = 0.5);
    cls.method("is_file_ready", &is_file_ready, py::arg("file_path"), py::arg("wait_interval") = 0.5);
    cls.method("is_directory_ready", &is_directory_ready, py::arg("dir_path"), py::arg("wait_interval") = 0.5);
}

}  // namespace core::watcher
