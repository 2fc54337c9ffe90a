// FolderWatcher, a plain class bound in four files: its state and error
// log, its readiness tests, its loop, and its doors to the engine. Its
// attributes live in the instance dictionary (the launcher and the tests read
// them); the loop's own state is C++ (autopilot.h), held in that dictionary
// under `_loop_state`. The class property `_running` reads and sets its
// atomic running flag, which stop() may clear from any thread.
#pragma once

#include <pybind11/pybind11.h>

#include "common/binding.h"
#include "common/module_init.h"
#include "watcher/autopilot.h"

namespace core::watcher {

namespace py = pybind11;

// The instance dictionary's key of the loop state.
inline constexpr const char *kLoopStateKey = "_loop_state";

// A new loop state, as the value the constructor keeps under kLoopStateKey.
py::object new_loop_state();
LoopState &loop_state(py::handle watcher);

using WatcherClass = core::PlainClass;

void add_state_operations(WatcherClass &cls);
// _init_logging and _log_error, which add_state_operations adds.
void add_log_operations(WatcherClass &cls);
void add_readiness_operations(WatcherClass &cls);
void add_loop_operations(WatcherClass &cls);
// _is_in_finalized_release, _extract_meaningful_tokens and _build_clusters, beside the engine they call.
void add_engine_delegates(WatcherClass &cls);

// The module's settle periods, read when used so that a change applies at once.
Periods settle_periods();

// Whether a cluster about to be taken has arrived (readiness.h), `now` read
// from the loop's monotonic clock; the readiness test follows.
Verdict arrival_of(LoopState &loop, const py::list &files, double now);

// The loop's clock: the host's monotonic one (tests replace it along with time.sleep).
double now();

// The arrival folder is the one start() found, never one put in its place
// since (a link to another user's folder): that ends the loop with one line.
// A callback may still remove the folder with the last video it held;
// download tools and the next cycle need it back. A folder that cannot be
// made again (a mount gone) ends nothing: the next reload logs it, and a
// later cycle tries again.
void keep_arrival_folder(LoopState &loop);

// The processor's class, bound when first needed.
py::object release_processor();

// A cluster to the processor's pack pipeline (`options` are further keywords
// of it) or to the callback, inside the per-cluster guard: marked with
// what its result names, or unmarked and reported on failure.
void hand_over(py::handle watcher, LoopState &loop, Handover how, py::handle name, const py::list &files,
               py::list &batch, const py::dict &options = py::dict());

// The folders that a killed run left unfinished, finished first
// (watcher/resume.h); they were ready when their run took them.
void finish_unfinished(py::handle watcher, LoopState &loop, py::list &batch);

// What happened, in French, for the log entry of `error` (its "Cause" line).
std::string cause_of(py::handle error);

// _log_error(message, error) on the watcher, with `error` as the exception
// being handled; `next_step` says what the autopilot does about it, and the
// watcher's own _log_error writes it into the entry.
void log_while_handling(py::handle watcher, py::handle message, const py::error_already_set &error,
                        const std::string &next_step);

}  // namespace core::watcher
