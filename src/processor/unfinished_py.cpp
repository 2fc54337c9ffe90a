// The marker's text, written and converted back from JSON, and the
// unfinished runs of the workspace as mappings.
#include "processor/unfinished_py.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "common/errors.h"
#include "common/folder_walk.h"
#include "common/held_writes.h"
#include "common/py_paths.h"
#include "common/run_marker.h"
#include "processor/paths_py.h"

namespace core::processor {

namespace fs = std::filesystem;
using namespace pybind11::literals;

namespace {

const py::object &json() {
    return core::kept([] { return py::module_::import("json"); });
}

// The member names and types are those record_of demands on the way back; a change on one side
// alone makes written markers read as holding no record.
py::dict record_dict(const UnfinishedRecord &record, const py::object &copy_mode) {
    py::list listed;
    for (const UnfinishedVideo &video : record.videos) {
        py::dict entry;
        entry["source"] = core::paths::text(video.source.native());
        entry["target"] = core::paths::text(video.target.native());
        entry["cleaned"] = py::bool_(video.cleaned);
        listed.append(entry);
    }
    py::dict fields;
    fields["kind"] = py::str(record.kind);
    fields["copy_mode"] = copy_mode;
    fields["videos"] = listed;
    return fields;
}

bool is_text(py::handle value) { return PyUnicode_Check(value.ptr()); }

// The record of a marker's fields; none when they do not have its types.
std::optional<UnfinishedRecord> record_of(const py::dict &fields) {
    // copy_mode is checked here although the record does not hold it: fields_of reads it
    // afterwards on the strength of this check.
    if (!fields.contains("kind") || !fields.contains("copy_mode") || !fields.contains("videos")) return std::nullopt;
    py::object kind = fields["kind"], videos = fields["videos"];
    if (!is_text(kind) || !is_text(fields["copy_mode"]) || !PyList_Check(videos.ptr())) return std::nullopt;
    UnfinishedRecord record{core::paths::native(kind), {}};
    for (py::handle video : videos) {
        // One malformed video voids the whole record, rather than giving a shorter list that would
        // silently drop a video from the rerun.
        if (!PyDict_Check(video.ptr())) return std::nullopt;
        py::dict entry = py::reinterpret_borrow<py::dict>(video);
        if (!entry.contains("source") || !entry.contains("target") || !entry.contains("cleaned")) return std::nullopt;
        // A number such as 0 or 1 for cleaned is refused: the JSON value must be true or false.
        if (!is_text(entry["source"]) || !is_text(entry["target"]) || !PyBool_Check(entry["cleaned"].ptr()))
            return std::nullopt;
        record.videos.push_back(
            {core::paths::native(entry["source"]), core::paths::native(entry["target"]), core::truth(entry["cleaned"])});
    }
    return record;
}

// A marker's bytes read by the host's JSON reader, converted; the earlier
// layout's seal covers the other members in one canonical JSON form.
core::runs::MarkerFields fields_of(std::string_view data) {
    core::runs::MarkerFields converted;
    std::optional<py::dict> fields;
    // Bytes that are not JSON, or JSON that is not an object, leave fields empty, and the function
    // then returns without setting object instead of raising.
    core::ordinary_error_of([&] {
        py::object loaded = json().attr("loads")(py::bytes(data.data(), data.size()));
        if (PyDict_Check(loaded.ptr())) fields = py::reinterpret_borrow<py::dict>(loaded);
    });
    if (!fields) return converted;
    converted.object = true;
    if (fields->contains("seal"))
        core::ordinary_error_of([&] {
            converted.legacy_seal = py::str((*fields)["seal"]).cast<std::string>();
            // Taken out before the dump below: left in, the seal would become part of the text it
            // has to cover.
            PyDict_DelItemString(fields->ptr(), "seal");
        });
    // Sorted keys and tight separators make the text independent of the file's layout: {"b": 1,
    // "a": 2} becomes {"a":2,"b":1}.
    converted.legacy_canonical =
        json().attr("dumps")(*fields, "sort_keys"_a = true, "separators"_a = py::make_tuple(",", ":")).cast<std::string>();
    converted.record = record_of(*fields);
    if (converted.record) converted.copy_mode = core::paths::native((*fields)["copy_mode"]);
    return converted;
}

core::runs::MarkerReading read_marker(const fs::path &folder) { return core::runs::read_unfinished(folder, fields_of); }

// The workspace is scanned anew on each call, so the result reflects the folders and locks of that
// moment.
std::vector<MarkedRun> runs_of(const py::object &self) {
    return unfinished_runs(fs_path_of(self.attr("workspace_dir")), fields_of);
}

py::list path_list(const std::vector<fs::path> &paths) {
    py::list listed;
    for (const fs::path &path : paths) listed.append(path_of(path));
    return listed;
}

// Every marker of the workspace's folders that no live run holds: a record
// to finish, or, for a marker that is not used, why ("refused").
py::list unfinished_releases(py::object self) {
    py::list found;
    for (const MarkedRun &run : runs_of(self)) {
        py::dict release;
        release["folder"] = path_of(run.folder);
        release["marker"] = path_of(marker_of(run.folder));
        // unfinished_runs lets a reading without a record through only when it has a refusal. Such
        // a mapping holds just folder, marker and refused, so a caller must look for refused
        // before reading kind or videos.
        if (!run.reading.record) {
            release["refused"] = core::paths::text(run.reading.refusal);
            found.append(release);
            continue;
        }
        // sources and targets keep the record's order and match index by index. videos comes from
        // videos_now, which leaves out those found nowhere, so it must not be paired with them by
        // index.
        std::vector<fs::path> sources, targets;
        for (const UnfinishedVideo &video : run.reading.record->videos) {
            sources.push_back(video.source);
            targets.push_back(video.target);
        }
        release["kind"] = py::str(run.reading.record->kind);
        release["copy_mode"] = core::paths::text(run.reading.copy_mode);
        release["videos"] = path_list(videos_now(*run.reading.record));
        release["sources"] = path_list(sources);
        release["targets"] = path_list(targets);
        found.append(release);
    }
    return found;
}

// unfinished_run_of: run_begun_from for the command given `path` (a folder
// with `pack`), as a mapping; None when no unfinished run began from it.
py::object unfinished_run_of(py::object self, py::object path, py::object pack) {
    // os.fspath takes a str, bytes or path object and raises TypeError for other types.
    const fs::path given = core::paths::native(py::module_::import("os").attr("fspath")(path));
    const std::optional<BegunFrom> found = run_begun_from(runs_of(self), given, core::truth(pack));
    if (!found) return py::none();
    py::dict run;
    run["folder"] = path_of(found->folder);
    run["kind"] = py::str(found->pack ? "pack" : "single");
    run["copy_mode"] = core::paths::text(found->copy_mode);
    run["videos"] = path_list(found->videos);
    run["sources_folder"] = path_of(found->sources_folder);
    return run;
}

}  // namespace

std::optional<UnfinishedVideo> placed_before(const fs::path &video) {
    // Reads the marker without the lock probe of unfinished_runs: that probe opens the folder
    // anew, and would report even a lock held by this same process as a live run.
    const core::runs::MarkerReading reading = read_marker(video.parent_path());
    if (!reading.record) return std::nullopt;
    return listed_at(*reading.record, video);
}

std::vector<fs::path> placed_by_a_killed_pack(const fs::path &workspace, const std::vector<fs::path> &episodes) {
    return placed_by_killed_packs(unfinished_runs(workspace, fields_of), episodes);
}

MarkerText marker_text(const fs::path &folder, const py::object &copy_mode) {
    // folder is copied into each closure but copy_mode is captured by reference, so copying or
    // destroying this closure touches no Python reference count, which would need the GIL.
    return {[folder, &copy_mode](const UnfinishedRecord &record, const core::runs::SealedMarker &run) {
                // Acquiring also works when this thread already holds the GIL, so the closure can
                // be called either way.
                py::gil_scoped_acquire held;
                // With indent=2 the dump starts with a brace and a newline, the two characters
                // that substr(2) removes below; a compact dump would start with {"kind" and lose
                // its opening quote.
                const std::string members =
                    json().attr("dumps")(record_dict(record, copy_mode), "indent"_a = 2).cast<std::string>();
                // The record's members follow the fixed lines: its opening "{\n" goes.
                const core::paths::PlaceToWrite marker = core::paths::place_to_write(marker_of(folder).native());
                core::files::write_over(marker.place,
                                        core::runs::marker_text(folder.filename().native(), run.run,
                                                                run.torrent_before, std::string_view(members).substr(2)));
            },
            [folder] {
                py::gil_scoped_acquire held;
                return read_marker(folder).record;
            },
            [folder](const std::vector<fs::path> &videos) {
                py::gil_scoped_acquire held;
                return lists_any(read_marker(folder), videos);
            }};
}

void add_unfinished(core::PlainClass &release_processor) {
    release_processor.method("unfinished_releases", &unfinished_releases);
    // Without pack the path is taken as a file, and one that still exists gives None.
    release_processor.method("unfinished_run_of", &unfinished_run_of, py::arg("path"), py::arg("pack") = false);
}

}  // namespace core::processor
