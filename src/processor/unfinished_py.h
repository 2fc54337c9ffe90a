// A release or pack folder that a real run is writing holds a hidden marker,
// ".<folder name>.unfinished", from before its first video is placed until
// its torrent is written. A run killed in between leaves it behind, and the
// autopilot's next pass finishes that folder from what it says: the kind
// ("pack" or "single"), the copy mode, and each video's source and target,
// and whether it is cleaned already: a second clean-up would change its bytes.
// The run holds its folder locked while it lives, so a live run's folder is
// never taken for an unfinished one.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/binding.h"

namespace core::processor {

namespace py = pybind11;

struct UnfinishedVideo {
    std::filesystem::path source, target;
    bool cleaned = false;
};

class UnfinishedMarker {
public:
    // Written (whole, through a temporary name) and its folder locked. A
    // video that an earlier killed run placed keeps the source it had then,
    // and its clean-up when it already lies at its target.
    UnfinishedMarker(const std::filesystem::path &folder, const char *kind, const py::object &copy_mode,
                     std::vector<UnfinishedVideo> videos);
    UnfinishedMarker(const UnfinishedMarker &) = delete;
    UnfinishedMarker &operator=(const UnfinishedMarker &) = delete;
    // A video is placed: from now on the folder is unfinished until finish().
    void placed() { placed_ = true; }
    // Whether the video bound for `target` needs no clean-up any more.
    bool cleaned(const std::filesystem::path &target) const;
    // Its clean-up is done.
    void mark_cleaned(const std::filesystem::path &target);
    // The folder is finished: the marker goes.
    void finish();
    // Unless finished, the marker stays for the next run; it goes when the
    // run placed nothing, its sources being whole where they were.
    ~UnfinishedMarker();

private:
    void write() const;
    std::string path_;
    py::dict record_;
    std::vector<UnfinishedVideo> videos_;
    int folder_fd_ = -1;
    bool placed_ = false;
};

// What the marker of `video`'s folder says of it, when that folder is
// unfinished and lists it as a placed video.
std::optional<UnfinishedVideo> placed_before(const std::filesystem::path &video);

// unfinished_releases.
void add_unfinished(core::PlainClass &release_processor);

}  // namespace core::processor
