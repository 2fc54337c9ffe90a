// A cluster handed over: to the processor's pack pipeline or to the
// launcher's callback, and what its result marks processed.
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/palette.h"
#include "watcher/folder_watcher.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;
using namespace core::palette;

// Asks the abstract Mapping class, so types registered with it count as well as dict. An answer of
// -1 means that the check itself raised, and that Python error is passed on.
bool is_mapping(py::handle value) {
    const py::object &mapping = kept([] { return py::module_::import("collections.abc").attr("Mapping"); });
    const int answer = PyObject_IsInstance(value.ptr(), mapping.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
}

py::object as_path(py::handle value) { return paths::path_class()(value); }

// A processor for this arrival folder: its moves leave the folder in place,
// emptied or not, with its owner and mode.
py::object processor_for(py::handle watcher) {
    py::object processor = release_processor()();
    processor.attr("arrival_dir") = watcher.attr("watch_dir");
    return processor;
}

// Keeps the recap entries of a successful result and marks the paths it
// names beside the cluster's files (result_use).
void keep_result(py::handle watcher, const py::object &result, Handover how, py::list &batch) {
    const ResultUse use = result_use(how, PyList_Check(result.ptr()), [&] { return is_mapping(result); });
    // A whole result adds one recap entry; with EachItem, a list of three adds three.
    if (use.recap == ResultUse::Recap::Whole) batch.append(result);
    if (use.recap == ResultUse::Recap::EachItem)
        for (py::handle item : result) batch.append(item);
    const auto mark_named = [&](py::handle holder) {
        if (!is_mapping(holder)) return;
        for (const char *key : use.marked_keys) {
            // Tested first because indexing a plain dict with a missing key would raise, and
            // hand_over would then treat a finished handover as failed.
            if (!py::reinterpret_borrow<py::object>(holder).contains(key)) continue;
            py::object value = holder[key];
            // With true_values_only, a None or empty value is skipped before as_path would have to
            // make a path of it.
            if (!use.true_values_only || truth(value)) watcher.attr("mark_processed")(as_path(value));
        }
    };
    // Leaves before the loop below, which needs a result that can be iterated.
    if (use.marked_keys.empty()) return;
    if (!use.keys_in_items) return mark_named(result);
    for (py::handle item : result) mark_named(item);
}

}  // namespace

py::object release_processor() { return py::module_::import("core.processor").attr("ReleaseProcessor"); }

// The file facts are gathered first; the handover and all its bookkeeping then run inside one
// guard. An ordinary error at any step there, even after the files were marked, is unmarked and
// reported instead of thrown, so the caller can go on with its next cluster.
void hand_over(py::handle watcher, LoopState &loop, Handover how, py::handle name, const py::list &files,
               py::list &batch, const py::dict &options) {
    loop.writers.handed_over();
    // Read before the files move: a further name of one of them is no new video.
    const std::vector<std::string> natives = paths::natives(files);
    // A file whose facts cannot be read keeps an empty slot, so `ids` stays aligned with
    // `natives`.
    std::vector<std::optional<folders::FileFacts>> facts;
    std::vector<std::optional<folders::FileId>> ids;
    for (const std::string &file : natives) {
        facts.push_back(folders::file_facts(file));
        ids.push_back(id_of(facts.back()));
    }
    try {
        // The pack pipeline takes the whole list, the callback only the first file, so `files`
        // must not be empty there.
        py::object result =
            how == Handover::Pack
                ? processor_for(watcher).attr("process_season_pack")("file_paths"_a = files, "dry_run"_a = false,
                                                                     **options)
                : watcher.attr("on_file_detected")(files[0]);
        // A false result such as None or an empty list is not an error: nothing is marked here,
        // and no failure is counted.
        if (!truth(result)) return;
        // With the files, the other names they leave behind, for the runs to come.
        py::list marked;
        // Built as a new list so that the extra items never enter `files`, which the failure path
        // still needs unchanged.
        for (py::handle file : files) marked.append(file);
        for (const std::string &item : released_file_items(facts)) marked.append(py::str(item));
        watcher.attr("mark_processed")(*marked);
        loop.names.handed_over(natives, ids);
        keep_result(watcher, result, how, batch);
        loop.failed.succeeded(paths::natives(files));
        print_line(concat({py::str("  "), bold(C_GREEN, py::str(texts_of(how).success)), py::str("\n")}));
    } catch (...) {
        py::error_already_set error = current_error();
        // Other errors go on to the caller, with no unmarking and no report.
        if (!is_ordinary(error)) throw error;
        watcher.attr("unmark_processed")(*files);
        report_failure(watcher, loop, files, how, name, error, now());
    }
}

void finish_unfinished(py::handle watcher, LoopState &loop, py::list &batch) {
    py::object processor_class = release_processor();
    // A processor class without this method simply has nothing to resume.
    if (!core::has_attr(processor_class, "unfinished_releases")) return;
    const std::string arrival = files::resolved(paths::native(watcher.attr("watch_dir"))).native();
    for (py::handle release : processor_class().attr("unfinished_releases")()) {
        // No value means that this release is not to be handed over, and it is left as it is.
        const std::optional<Handover> how = handover_of(resumption_of(release, arrival));
        if (!how) continue;
        py::list videos = release["videos"];
        py::object folder_name = release["folder"].attr("name");
        print_line(concat({py::str("\n  "), bold(C_YELLOW, py::str(">> Reprise d'une release interrompue")), py::str("  "),
                           bold(C_WHITE, shown(folder_name))}));
        if (*how == Handover::Pack) {
            py::dict options;
            // The interrupted run's own copy mode is passed on as a keyword of
            // process_season_pack.
            options["copy_mode"] = release["copy_mode"];
            hand_over(watcher, loop, *how, folder_name, videos, batch, options);
        } else {
            py::list video;
            video.append(videos[0]);
            hand_over(watcher, loop, *how, videos[0].attr("name"), video, batch);
        }
        // Done after each release, so that the arrival folder is checked before the next one is
        // taken, also when hand_over has reported a failure.
        keep_arrival_folder(loop);
    }
}

}  // namespace core::watcher
