// FolderWatcher, bound in three files: its state and error log, its
// readiness tests, and its loop. Its attributes live in the instance
// dictionary (the launcher and the tests read them); only the loop flag is
// C++, an atomic that stop() may clear from any thread.
#pragma once

#include <pybind11/pybind11.h>

#include "common/binding.h"
#include "common/module_init.h"

#include <atomic>
#include <set>
#include <string>

namespace core::watcher {

namespace py = pybind11;

struct RunFlag {
    std::atomic<bool> running{false};
    // Videos leading out of the arrival folder already written to the log.
    std::set<std::string> reported_outside;
};

using WatcherClass = py::class_<RunFlag>;

void add_state_operations(WatcherClass &cls);
void add_readiness_operations(WatcherClass &cls);
void add_loop_operations(WatcherClass &cls);

// _log_error(message, error) on the watcher, with `error` as the exception
// being handled, so that the entry carries its traceback.
void log_while_handling(py::handle watcher, py::handle message, const py::error_already_set &error);

}  // namespace core::watcher
