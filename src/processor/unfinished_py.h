// The marker of an unfinished release or pack folder (processor/unfinished.h)
// as a file: JSON, readable, sealed on its first line by this installation
// over the bytes that follow as written, and naming its run
// (common/run_marker.h). A marker is used only when read through the
// bounded reader (a regular file of this user, no link, small) and sealed by
// this installation, with every target directly inside its own folder; any
// other is left alone. The marker of a run that has written its torrent is
// passed over: that release is finished. A marker of the earlier layout (its
// seal over a canonical JSON form) is still read, and written anew by the
// run that takes it up.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/binding.h"
#include "common/files.h"
#include "processor/unfinished.h"

namespace core::processor {

namespace py = pybind11;

class UnfinishedMarker {
public:
    // `folder` locked for this run when it exists already: a folder that a
    // live run holds is refused before this run changes anything there.
    explicit UnfinishedMarker(std::filesystem::path folder);
    UnfinishedMarker(const UnfinishedMarker &) = delete;
    UnfinishedMarker &operator=(const UnfinishedMarker &) = delete;
    // The folder, made by the caller, locked when it was not yet; the
    // temporary files a killed run left there removed; then the marker
    // written (whole, through a temporary name), with what a killed run's
    // marker says of the videos it placed carried over; `cleaner` bound to
    // this run (bind) when given.
    void begin(const char *kind, const py::object &copy_mode, std::vector<UnfinishedVideo> videos,
               const py::object &cleaner = py::none());
    // A video is placed: from now on the folder is unfinished until finish().
    void placed() { placed_ = true; }
    // Whether the video bound for `target` needs no clean-up any more.
    bool cleaned(const std::filesystem::path &target) const;
    // Its clean-up has succeeded.
    void mark_cleaned(const std::filesystem::path &target);
    // The folder is finished: the marker goes.
    void finish();
    // `cleaner`'s journals, from now on, belong to this run (its
    // unfinished_marker); a stand-in that takes no such attribute is left
    // as it is.
    void bind(const py::object &cleaner) const;
    // Unless finished, the marker stays for the next run; it goes when the
    // run placed nothing, its sources being whole where they were.
    ~UnfinishedMarker();

private:
    void write() const;
    std::filesystem::path folder_;
    core::files::Descriptor folder_fd_;
    py::object copy_mode_;
    UnfinishedRecord record_;
    std::string run_, torrent_before_;
    bool written_ = false;
    bool placed_ = false;
    bool finished_ = false;
};

// What the marker of `video`'s folder says of it, when that folder is
// unfinished and lists it as a placed video.
std::optional<UnfinishedVideo> placed_before(const std::filesystem::path &video);

// Whether the unfinished run of `folder` (its marker, when used) lists one
// of `videos` as a source or a target, compared resolved.
bool listed_by_unfinished_run(const std::filesystem::path &folder, const std::vector<std::filesystem::path> &videos);

// The episodes that a killed run of the same pack placed in a pack folder of
// `workspace` (placed_by_the_same_pack), for a run given `episodes`.
std::vector<std::filesystem::path> placed_by_a_killed_pack(const std::filesystem::path &workspace,
                                                           const std::vector<std::filesystem::path> &episodes);

// unfinished_releases.
void add_unfinished(core::PlainClass &release_processor);

}  // namespace core::processor
