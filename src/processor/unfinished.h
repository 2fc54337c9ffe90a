// A release or pack folder that a real run is writing holds a hidden marker,
// ".<folder name>.unfinished", from before its first video is placed until
// its torrent is written. A run killed in between leaves it behind, and the
// next run finishes that folder from what it says: the kind ("pack" or
// "single"), the copy mode, and each video's source and target, and whether
// it is cleaned already: a second clean-up would change its bytes.
// The run holds its folder locked (flock) before it writes the marker and
// while it lives, so a live run's folder is never taken for an unfinished one.
// These are the plain rules; whether a marker is used, and what it records,
// is decided by common/run_marker.h, and its text (JSON, sealed with this
// installation's key) is converted by unfinished_py.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/run_marker.h"

namespace core::processor {

using UnfinishedVideo = core::runs::MarkedVideo;
using UnfinishedRecord = core::runs::MarkerRecord;
using core::runs::marker_of;

// `folder` open and locked for this run (LOCK_EX | LOCK_NB); the descriptor
// is the folder's own, opened without following a link. A folder that a
// live run holds is refused with one French line (core::FileError); so are
// a link in the folder's place and a folder that cannot be opened or locked.
core::files::Descriptor lock_for_writing(const std::filesystem::path &folder);

// Refuses (core::FileError, ELOOP, one French line) to go on writing by
// path into `folder` once it no longer names the folder open on `held`:
// a link, or another folder, was put in its place.
void require_still_named(const std::filesystem::path &folder, int held);

// A folder that its run still holds: that run is alive and finishes it itself.
bool held_by_a_live_run(const std::filesystem::path &folder);

// The videos a rerun takes: each one where it lies now, its source while that
// is still there (not placed yet, or placed by a copy), else its target.
std::vector<std::filesystem::path> videos_now(const UnfinishedRecord &record);

// The entry of `record` for the video now at `video`, compared resolved.
std::optional<UnfinishedVideo> listed_at(const UnfinishedRecord &record, const std::filesystem::path &video);

// The videos a new run is about to write into a folder, where a killed run
// of `before` placed some already: such a video keeps the source it had
// then, and its clean-up when it already lies at its target.
void carry_over(std::vector<UnfinishedVideo> &videos, const UnfinishedRecord &before);

// The episodes that a killed run of a pack placed in its folder and that a
// new run of the same pack must take back, so that it describes the whole
// pack: when one of the pack's videos (a source or a target) is among
// `given` (resolved paths), every target lying there that is not given and
// whose source is not either.
std::vector<std::filesystem::path> placed_by_the_same_pack(const UnfinishedRecord &record,
                                                           const std::set<std::filesystem::path> &given);

// A folder of the workspace with a marker that no live run holds, and what
// that marker says: a record to finish, or why it is not used.
struct MarkedRun {
    std::filesystem::path folder;
    core::runs::MarkerReading reading;
};
// Those of `workspace` (its folders that are no links), sorted; a finished
// run's marker is passed over.
std::vector<MarkedRun> unfinished_runs(const std::filesystem::path &workspace, const core::runs::MarkerReader &fields);

// The episodes that killed runs of a pack placed (placed_by_the_same_pack
// over each pack run of `runs`), for a run given `episodes`.
std::vector<std::filesystem::path> placed_by_killed_packs(const std::vector<MarkedRun> &runs,
                                                          const std::vector<std::filesystem::path> &episodes);

// Whether the marker read, when this installation wrote it (one refused for
// a target outside its folder included), lists one of `videos` as a source
// or a target, compared resolved.
bool lists_any(const core::runs::MarkerReading &reading, const std::vector<std::filesystem::path> &videos);

// An unfinished run that the command given `given` began, once what it was
// given has gone (renamed in place, moved): the same command finishes it.
struct BegunFrom {
    std::filesystem::path folder;  // its release or pack folder
    bool pack = false;
    std::string copy_mode;
    std::vector<std::filesystem::path> videos;  // where they lie now
    // The folder holding its sources: what `--pack` is given to finish a pack.
    std::filesystem::path sources_folder;
};
// A file: the run that lists it as a source, while it is gone. A folder: the
// pack run with sources below it, while none of them is left there. A video
// renamed in place leaves its folder's marker (its target lies beside its
// source, out of that folder): such a record is taken for this, and only
// when each target lies in its source's folder. None when no run fits, or
// when its videos are nowhere now.
std::optional<BegunFrom> run_begun_from(const std::vector<MarkedRun> &runs, const std::filesystem::path &given,
                                        bool folder);

}  // namespace core::processor
