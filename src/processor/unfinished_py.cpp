// The marker's text, sealed and read back, and the list of the folders that a
// killed run left unfinished.
#include "processor/unfinished_py.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "common/errors.h"
#include "common/folder_walk.h"
#include "common/held_writes.h"
#include "common/py_paths.h"
#include "common/run_marker.h"
#include "common/seal.h"
#include "processor/paths_py.h"

namespace core::processor {

namespace fs = std::filesystem;
using namespace pybind11::literals;

namespace {

constexpr const char *kSealPurpose = "unfinished";

const py::object &json() {
    return core::kept([] { return py::module_::import("json"); });
}

// What the seal of the earlier layout covers: the folder's name and the
// record in one canonical JSON form.
std::string legacy_sealed_payload(const fs::path &folder, const py::dict &record) {
    const std::string canonical =
        json().attr("dumps")(record, "sort_keys"_a = true, "separators"_a = py::make_tuple(",", ":")).cast<std::string>();
    return folder.filename().native() + "\n" + canonical;
}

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

struct MarkerReading {
    std::optional<UnfinishedRecord> record;
    // The record of a marker of ours, even one that is not used for sending
    // a video out of its folder (as "rename_in_place" does).
    std::optional<UnfinishedRecord> ours;
    py::object copy_mode = py::none();
    std::string refusal;  // why a marker that is there is not used
};

bool is_text(py::handle value) { return PyUnicode_Check(value.ptr()); }

// The record of a sealed marker's fields; none when they do not have its shape.
std::optional<UnfinishedRecord> record_of(const py::dict &fields) {
    if (!fields.contains("kind") || !fields.contains("copy_mode") || !fields.contains("videos")) return std::nullopt;
    py::object kind = fields["kind"], videos = fields["videos"];
    if (!is_text(kind) || !is_text(fields["copy_mode"]) || !PyList_Check(videos.ptr())) return std::nullopt;
    UnfinishedRecord record{kind.cast<std::string>(), {}};
    if (record.kind != "pack" && record.kind != "single") return std::nullopt;
    for (py::handle video : videos) {
        if (!PyDict_Check(video.ptr())) return std::nullopt;
        py::dict entry = py::reinterpret_borrow<py::dict>(video);
        if (!entry.contains("source") || !entry.contains("target") || !entry.contains("cleaned")) return std::nullopt;
        if (!is_text(entry["source"]) || !is_text(entry["target"]) || !PyBool_Check(entry["cleaned"].ptr()))
            return std::nullopt;
        record.videos.push_back(
            {core::paths::native(entry["source"]), core::paths::native(entry["target"]), core::truth(entry["cleaned"])});
    }
    return record;
}

// The marker of `folder`, when there is one this installation wrote.
MarkerReading read_marker(const fs::path &folder) {
    MarkerReading reading;
    const fs::path marker = marker_of(folder);
    struct stat st {};
    if (::lstat(marker.c_str(), &st) != 0) return reading;
    std::string data;
    try {
        data = core::files::read_own_small(marker.native());
    } catch (const core::FileError &error) {
        reading.refusal = error.what();
        return reading;
    }
    const auto refuse = [&](const std::string &why) {
        reading.record.reset();
        reading.refusal = "« " + marker.native() + " » " + why + " : il n'est pas suivi.";
        return reading;
    };
    std::optional<py::dict> fields;
    core::ordinary_error_of([&] {
        py::object loaded = json().attr("loads")(py::bytes(data));
        if (PyDict_Check(loaded.ptr())) fields = py::reinterpret_borrow<py::dict>(loaded);
    });
    // Only the seal of this installation over the rest, the folder's name included, makes a marker ours.
    if (core::runs::has_marker_layout(data)) {
        const std::optional<core::runs::SealedMarker> head = core::runs::open_marker(folder.filename().native(), data);
        if (!head || !fields) return refuse("n'a pas été écrit par cette installation");
        // Its run has written the torrent: the release is finished, whatever put the marker back.
        if (!core::runs::torrent_unchanged(folder.native(), head->torrent_before)) return reading;
    } else {
        std::optional<std::string> seal;
        if (fields && fields->contains("seal"))
            core::ordinary_error_of([&] {
                seal = py::str((*fields)["seal"]).cast<std::string>();
                PyDict_DelItemString(fields->ptr(), "seal");
            });
        if (!seal || !core::seal::verify(kSealPurpose, legacy_sealed_payload(folder, *fields), *seal))
            return refuse("n'a pas été écrit par cette installation");
    }
    reading.record = record_of(*fields);
    if (!reading.record) return refuse("n'a pas la forme d'un marqueur");
    reading.ours = reading.record;
    if (const std::optional<fs::path> stray = stray_target(*reading.record, folder))
        return refuse("envoie une vidéo hors de son dossier (" + stray->native() + ")");
    reading.copy_mode = (*fields)["copy_mode"];
    return reading;
}

// The folders of `workspace` (not links) that hold a marker entry, sorted.
std::vector<fs::path> marked_folders(const fs::path &workspace) {
    std::vector<fs::path> found;
    std::vector<core::folders::Entry> entries;
    try {
        entries = core::folders::list(workspace.native());
    } catch (const core::FileError &) {
        return found;
    }
    for (const core::folders::Entry &entry : entries) {
        if (entry.kind != core::folders::EntryKind::Folder) continue;
        const fs::path folder = workspace / entry.name;
        struct stat st {};
        if (::lstat(marker_of(folder).c_str(), &st) == 0) found.push_back(folder);
    }
    return found;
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
    for (const fs::path &folder : marked_folders(fs_path_of(self.attr("workspace_dir")))) {
        if (held_by_a_live_run(folder)) continue;
        MarkerReading reading = read_marker(folder);
        if (!reading.record && reading.refusal.empty()) continue;  // a finished release
        py::dict release;
        release["folder"] = path_of(folder);
        release["marker"] = path_of(marker_of(folder));
        if (!reading.record) {
            release["refused"] = core::paths::text(reading.refusal);
            found.append(release);
            continue;
        }
        std::vector<fs::path> sources, targets;
        for (const UnfinishedVideo &video : reading.record->videos) {
            sources.push_back(video.source);
            targets.push_back(video.target);
        }
        release["kind"] = py::str(reading.record->kind);
        release["copy_mode"] = reading.copy_mode;
        release["videos"] = path_list(videos_now(*reading.record));
        release["sources"] = path_list(sources);
        release["targets"] = path_list(targets);
        found.append(release);
    }
    return found;
}

}  // namespace

std::optional<UnfinishedVideo> placed_before(const fs::path &video) {
    const MarkerReading reading = read_marker(video.parent_path());
    if (!reading.record) return std::nullopt;
    return listed_at(*reading.record, video);
}

namespace {

bool listed_by_unfinished_run(const fs::path &folder, const std::vector<fs::path> &videos) {
    const MarkerReading reading = read_marker(folder);
    if (!reading.ours) return false;
    for (const fs::path &video : videos) {
        const fs::path wanted = core::files::resolved(video);
        for (const UnfinishedVideo &listed : reading.ours->videos)
            if (core::files::resolved(listed.source) == wanted || core::files::resolved(listed.target) == wanted)
                return true;
    }
    return false;
}

}  // namespace

std::vector<fs::path> placed_by_a_killed_pack(const fs::path &workspace, const std::vector<fs::path> &episodes) {
    std::set<fs::path> given;
    for (const fs::path &episode : episodes) given.insert(core::files::resolved(episode));
    std::vector<fs::path> placed;
    for (const fs::path &folder : marked_folders(workspace)) {
        if (held_by_a_live_run(folder)) continue;
        const MarkerReading reading = read_marker(folder);
        if (!reading.record || reading.record->kind != "pack") continue;
        for (fs::path &episode : placed_by_the_same_pack(*reading.record, given)) placed.push_back(std::move(episode));
    }
    return placed;
}

MarkerText marker_text(const fs::path &folder, const py::object &copy_mode) {
    return {[folder, &copy_mode](const UnfinishedRecord &record, const core::runs::SealedMarker &run) {
                py::gil_scoped_acquire held;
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
                return listed_by_unfinished_run(folder, videos);
            }};
}

void add_unfinished(core::PlainClass &release_processor) {
    release_processor.method("unfinished_releases", &unfinished_releases);
}

}  // namespace core::processor
