// FolderWatcher, a plain class bound in three files: its state and error
// log, its readiness tests, and its loop. Its attributes live in the instance
// dictionary (the launcher and the tests read them); the loop's own state is
// C++, held in that dictionary under `_running`, whose class property reads
// and sets the atomic flag that stop() may clear from any thread.
#pragma once

#include <pybind11/pybind11.h>

#include "common/binding.h"
#include "common/module_init.h"
#include "watcher/readiness.h"
#include "watcher/retry.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace core::watcher {

namespace py = pybind11;

struct LoopState {
    // Taken by start() for the whole loop: a second start() refuses at once
    // instead of changing these maps beside the first.
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    // Videos leading out of the arrival folder already written to the log.
    std::set<std::string> reported_outside;
    // Samples the scan passed over, already announced.
    std::set<std::string> reported_samples;
    SettleMemory settle;
    WriterLook writers;
    WaitingClusters waiting;
    // The files that failed during this start(), held back from the scan.
    FailedFiles failed;
    // The order of the state saves: copies numbered, written one at a time.
    unsigned long long state_snapshots = 0;
    unsigned long long state_written = 0;
    std::mutex state_writing;
};

// A new loop state, as the value the constructor keeps under `_running`.
py::object new_loop_state();
LoopState &loop_state(py::handle watcher);

using WatcherClass = core::PlainClass;

void add_state_operations(WatcherClass &cls);
void add_readiness_operations(WatcherClass &cls);
void add_loop_operations(WatcherClass &cls);

// The module's settle periods, read when used so that a change applies at once.
Periods settle_periods();

// Whether a cluster about to be taken has arrived (readiness.h), `now` read
// from the loop's monotonic clock; the readiness test follows.
Verdict arrival_of(LoopState &flag, const py::list &files, double now);

// _log_error(message, error) on the watcher, with `error` as the exception
// being handled, so that the entry carries its traceback.
void log_while_handling(py::handle watcher, py::handle message, const py::error_already_set &error);

}  // namespace core::watcher
