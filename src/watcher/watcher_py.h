// The watcher's Python side: the clustering engine and FolderWatcher, and
// the conversions they share; paths cross through common/py_paths.h.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py_paths.h"
#include "watcher/autopilot.h"
#include "watcher/resume.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace core::watcher {

namespace py = pybind11;
namespace paths = core::paths;

// The str members of a collection, as UTF-8.
std::set<std::string> text_members(py::handle collection);

// Python texts of a constant list, in order.
py::tuple text_tuple(const std::vector<std::string_view> &texts);

// Whether a file anywhere under the arrival folder `watch_dir` is still
// downloading (its name ends with a download suffix) and, once finished,
// belongs to the release of `files`, a pack or a lone episode
// (waits_for_downloads).
bool downloads_pending(const py::list &files, py::handle watch_dir);

// How the autopilot takes a folder that a killed run left unfinished, as the
// processor's unfinished_releases gives it; a marker left alone is named in
// one line. `arrival` is the arrival folder, resolved.
Resumption resumption_of(py::handle found, const std::string &arrival);

// A video that a killed clean-up left half-edited is put back before the
// clustering reads its titles. One that cannot be put back fails later, in
// the processing of its own cluster, where the failure is reported. A video
// whose clean-up runs now (a launcher run on a file of the arrival folder)
// is left to it for this cycle: added to `editing`, and not given back.
py::list restore_interrupted_cleans(const py::list &videos, std::set<std::string> &editing);

// A failed handover of `files` (a pack or a single file named `name`) at the
// loop's time `at`: logged, printed and counted once for each state of its
// files; the same failure again only says when the next try comes.
void report_failure(py::handle watcher, LoopState &loop, const py::list &files, Handover how, py::handle name,
                    const py::error_already_set &error, double at);

// Makes MediaCluster and GlobalVisionEngine.
void bind_engine(py::module_ &m);

}  // namespace core::watcher
