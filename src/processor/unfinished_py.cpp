// The marker of a release or pack folder that a real run is writing, and the
// list of the folders that a killed run left unfinished.
#include "processor/unfinished_py.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/files.h"
#include "common/py_paths.h"
#include "processor/paths_py.h"

namespace core::processor {

namespace fs = std::filesystem;
using namespace pybind11::literals;

namespace {

fs::path marker_of(const fs::path &folder) {
    return folder / ("." + folder.filename().native() + ".unfinished");
}

bool is_file(const fs::path &path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// The marker's record, or none when it is missing, unreadable or not one.
std::optional<py::dict> read_marker(const fs::path &marker) {
    std::optional<py::dict> record;
    core::ordinary_error_of([&] {
        const std::string data = core::files::read_whole(marker.native());
        py::object loaded = py::module_::import("json").attr("loads")(py::bytes(data));
        if (!PyDict_Check(loaded.ptr())) return;
        py::dict found = py::reinterpret_borrow<py::dict>(loaded);
        if (!found.contains("kind") || !found.contains("copy_mode") || !found.contains("videos")) return;
        for (py::handle video : py::list(found["videos"])) {
            core::paths::native(video["source"]);
            core::paths::native(video["target"]);
            core::truth(video["cleaned"]);
        }
        record = found;
    });
    return record;
}

// A folder that its run still holds: that run is alive and finishes it itself.
bool held_by_a_live_run(const fs::path &folder) {
    const core::files::Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return dir.fd >= 0 && ::flock(dir.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The videos a rerun takes: each one where it lies now, its source while that
// is still there (not placed yet, or placed by a copy), else its target.
py::list videos_now(const py::dict &record) {
    py::list videos;
    for (py::handle video : py::list(record["videos"])) {
        for (const char *key : {"source", "target"}) {
            const fs::path path = core::paths::native(video[key]);
            if (!is_file(path)) continue;
            videos.append(path_of(path));
            break;
        }
    }
    return videos;
}

py::list unfinished_releases(py::object self) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator entry(fs_path_of(self.attr("workspace_dir")), error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        if (entry->is_directory(ignored) && is_file(marker_of(entry->path()))) folders.push_back(entry->path());
    }
    std::sort(folders.begin(), folders.end());
    py::list found;
    for (const fs::path &folder : folders) {
        const fs::path marker = marker_of(folder);
        if (held_by_a_live_run(folder)) continue;
        std::optional<py::dict> record = read_marker(marker);
        if (!record) continue;
        py::dict release;
        release["folder"] = path_of(folder);
        release["kind"] = (*record)["kind"];
        release["copy_mode"] = (*record)["copy_mode"];
        release["videos"] = videos_now(*record);
        py::list sources;
        for (py::handle video : py::list((*record)["videos"])) sources.append(video["source"]);
        release["sources"] = sources;
        found.append(release);
    }
    return found;
}

}  // namespace

// What the marker of `folder` says of a video it placed at `video`.
std::optional<UnfinishedVideo> placed_by(const fs::path &folder, const fs::path &video) {
    std::optional<py::dict> record = read_marker(marker_of(folder));
    if (!record) return std::nullopt;
    const fs::path placed = core::files::resolved(video);
    for (py::handle entry : py::list((*record)["videos"])) {
        const fs::path target = core::paths::native(entry["target"]);
        if (core::files::resolved(target) == placed)
            return UnfinishedVideo{core::paths::native(entry["source"]), target, core::truth(entry["cleaned"])};
    }
    return std::nullopt;
}

std::optional<UnfinishedVideo> placed_before(const fs::path &video) { return placed_by(video.parent_path(), video); }

UnfinishedMarker::UnfinishedMarker(const fs::path &folder, const char *kind, const py::object &copy_mode,
                                   std::vector<UnfinishedVideo> videos)
    : path_(marker_of(folder).native()), videos_(std::move(videos)) {
    for (UnfinishedVideo &video : videos_) {
        std::optional<UnfinishedVideo> before = placed_by(folder, video.source);
        if (!before) continue;
        video.cleaned = before->cleaned && core::files::resolved(video.source) == core::files::resolved(video.target);
        video.source = before->source;
    }
    record_["kind"] = py::str(kind);
    record_["copy_mode"] = copy_mode;
    write();
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ >= 0) ::flock(folder_fd_, LOCK_EX);
}

void UnfinishedMarker::write() const {
    py::list listed;
    for (const UnfinishedVideo &video : videos_) {
        py::dict entry;
        entry["source"] = core::paths::text(video.source.native());
        entry["target"] = core::paths::text(video.target.native());
        entry["cleaned"] = py::bool_(video.cleaned);
        listed.append(entry);
    }
    record_["videos"] = listed;
    core::files::write_over(
        path_, py::module_::import("json").attr("dumps")(record_, "indent"_a = 2).cast<std::string>());
}

bool UnfinishedMarker::cleaned(const fs::path &target) const {
    for (const UnfinishedVideo &video : videos_)
        if (video.target == target) return video.cleaned;
    return false;
}

void UnfinishedMarker::mark_cleaned(const fs::path &target) {
    for (UnfinishedVideo &video : videos_)
        if (video.target == target) video.cleaned = true;
    write();
}

void UnfinishedMarker::finish() {
    ::unlink(path_.c_str());
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
}

UnfinishedMarker::~UnfinishedMarker() {
    if (folder_fd_ < 0) return;
    if (!placed_) ::unlink(path_.c_str());
    ::close(folder_fd_);
}

void add_unfinished(core::PlainClass &release_processor) {
    release_processor.method("unfinished_releases", &unfinished_releases);
}

}  // namespace core::processor
