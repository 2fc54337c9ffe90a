// The sequence of a real run that writes a release or pack folder, once for
// both, in plain C++: the folder locked, the videos that a killed clean-up
// left half-edited there put back, the targets checked, the folder made, the
// marker written, each video placed and cleaned (its clean-up marked in the
// marker), then the NFO and the torrent, and the marker gone. What needs the
// interpreter (the marker's text, the recovery, the clean-up tool, the NFO,
// the hashing and their displays) is given as callables, which take the GIL
// themselves: the run is called without it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/run_marker.h"
#include "processor/placement.h"
#include "processor/unfinished.h"

namespace core::processor {

// The steps of a real run, in order: what an interruption leaves undone.
enum class Step { Preparation, Placement, Cleaning, Nfo, Torrent, Done };

// Where a run stands, for the line an interruption gives.
struct RunProgress {
    Step step = Step::Preparation;
    size_t placed = 0;  // videos this run has placed
};

struct ReleaseRun {
    const char *kind = "single";  // the marker's kind: "single" or "pack"
    std::filesystem::path workspace, folder;
    std::filesystem::path arrival;     // the autopilot's arrival folder, never removed (empty: none)
    PlaceMode place = PlaceMode::Move;
    bool placed = true;                // the videos go to their targets; else they stay where they lie
    std::vector<EpisodePlan> videos;   // in order; `cleaned`: its header is cleaned
    // A single release's own NFO and torrent: a folder holding another
    // video's is refused (require_own_artefacts). Empty: not checked.
    std::filesystem::path nfo, torrent;
};

// The marker's text (JSON, sealed, naming its run: common/run_marker.h):
// written whole over the last one, and read back when this installation
// wrote it and its run has not written its torrent since.
struct MarkerText {
    std::function<void(const UnfinishedRecord &, const core::runs::SealedMarker &run)> write;
    std::function<std::optional<UnfinishedRecord>()> read;
    // Whether the marker there, when this installation wrote it (one refused
    // for a target outside its folder included), lists one of `videos` as a
    // source or a target, compared resolved.
    std::function<bool(const std::vector<std::filesystem::path> &videos)> lists;
};

// What the run calls; any of them may throw, which stops the run there.
struct ReleaseSteps {
    MarkerText marker;
    // The videos of the folder (but the sources of a copy, only read) that a
    // killed clean-up left half-edited, put back; gives those (resolved).
    std::function<std::vector<std::filesystem::path>()> recover_folder;
    // The marker is written: the clean-ups from now on belong to this run
    // (their journals name its marker, and apply while the run is unfinished).
    std::function<void(const std::filesystem::path &marker)> bind_cleaner;
    // A video put back that is none of this run's targets: cleaned again
    // once the marker is written, so that its journal names this run too
    // (none: left as it was put back).
    std::function<void(const std::filesystem::path &)> clean_again;
    // The whole loop over the videos, inside whatever display shows it.
    std::function<void(const std::function<void()> &)> around_videos;
    // The clean-up of video i where it now lies: true when it succeeded.
    std::function<bool(size_t)> clean;
    // After each clean-up: throws, and so stops the run before anything
    // describes the video, when the clean-up said that the video cannot be
    // released as it lies (the tool found it damaged).
    std::function<void()> check_cleaned;
    // Video i is placed and cleaned.
    std::function<void(size_t)> video_done;
    std::function<void()> nfo, torrent;
    // The release folder is locked and held open on `folder` (valid until
    // the run ends): the marker, the NFO and the torrent written by name in
    // it go through that descriptor from now on.
    std::function<void(int folder)> hold_folder;
    // Between the chunks of a copy: a stop request is seen there.
    std::function<core::files::Checkpoint()> between_chunks;
    // Throws when the run is asked to stop (while it waits for a copy).
    std::function<void()> check_stop;
    // Whether the copy of the next video runs while this one is cleaned.
    bool copies_ahead = false;
};

// The refusals the run makes before it changes anything, made by a dry run
// too: targets that are not free, a folder holding another video's
// artefacts, a release folder that cannot be made or written.
void require_run_possible(const ReleaseRun &run, const MarkerText &marker);

// The run. A folder that another live run writes is refused before any
// change (core::FileError). Unless it finishes, the marker stays for the
// next run, but when nothing was placed: then the marker goes, and so does
// the folder when this run made it and it is left empty.
void run_release(const ReleaseRun &run, const ReleaseSteps &steps, RunProgress &progress);

}  // namespace core::processor
