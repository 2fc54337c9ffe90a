#include "processor/release_run.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <system_error>

#include "common/beneath.h"
#include "common/errors.h"
#include "common/folder_walk.h"
#include "processor/season_pack.h"

namespace core::processor {

namespace fs = std::filesystem;

namespace {

// The folder this run writes: locked while the run lives, and its marker,
// which says what the run has done so far.
class MarkedFolder {
public:
    // Locked now when it exists: a folder that a live run holds is refused
    // before this run changes anything there.
    MarkedFolder(fs::path folder, const MarkerText &text) : folder_(std::move(folder)), text_(text) {
        std::error_code ignored;
        if (fs::is_directory(folder_, ignored) || fs::is_symlink(folder_, ignored)) lock_ = lock_for_writing(folder_);
    }
    MarkedFolder(const MarkedFolder &) = delete;
    MarkedFolder &operator=(const MarkedFolder &) = delete;
    // Unless finished, the marker stays for the next run; it goes when the
    // run placed nothing, its sources being whole where they were, and so
    // does the folder when this run made it (rmdir: only an empty one goes).
    ~MarkedFolder() {
        if (placed_ || finished_) return;
        if (written_) ::unlinkat(lock_.fd, marker_of(folder_).filename().c_str(), 0);
        if (made_) ::rmdir(folder_.c_str());
    }

    // The folder made, with the folders above it, when it is not there yet.
    void make() {
        made_ = !core::folders::is_folder(folder_.native());
        core::folders::make_folders(folder_.native());
    }

    // The folder, made by the caller, locked when it was not yet and handed
    // to `hold`; the temporary files a killed run left there removed; then
    // the marker written, with what a killed run's marker says of the videos
    // it placed carried over.
    void begin(const char *kind, std::vector<UnfinishedVideo> videos, const std::function<void(int)> &hold) {
        if (lock_.fd < 0) lock_ = lock_for_writing(folder_);
        if (hold) hold(lock_.fd);
        core::files::remove_leftover_temporaries(folder_.native());
        if (const std::optional<UnfinishedRecord> before = text_.read()) carry_over(videos, *before);
        record_ = UnfinishedRecord{kind, std::move(videos)};
        // This run, and the torrent as it found it: once its torrent is
        // written, a marker put back no longer passes for unfinished.
        run_ = {core::runs::new_run_id(), core::runs::torrent_identity(folder_.native())};
        text_.write(record_, run_);
        written_ = true;
    }
    fs::path marker() const { return marker_of(folder_); }
    // The folder's own descriptor, held from begin() to finish().
    int fd() const { return lock_.fd; }
    // What is written by path inside the folder (the NFO, the torrent) goes
    // into the folder this run holds, never where a link put in its place leads.
    void require_held() const { require_still_named(folder_, lock_.fd); }
    // A video is placed: from now on the folder is unfinished until finish().
    void placed() { placed_ = true; }
    // Whether the video bound for `target` needs no clean-up any more.
    bool cleaned(const fs::path &target) const {
        for (const UnfinishedVideo &video : record_.videos)
            if (video.target == target) return video.cleaned;
        return false;
    }
    void mark_cleaned(const fs::path &target) {
        require_held();
        for (UnfinishedVideo &video : record_.videos)
            if (video.target == target) video.cleaned = true;
        text_.write(record_, run_);
    }
    // The folder is finished: the marker goes, and the lock.
    void finish() {
        const fs::path marker = marker_of(folder_);
        // A marker left behind would have the next start resume a finished release.
        if (::unlinkat(lock_.fd, marker.filename().c_str(), 0) != 0 && errno != ENOENT)
            throw core::FileError(errno, marker.native(),
                                  std::string("Release terminée, mais son marqueur de reprise n'a pas pu être retiré (") +
                                      core::french_reason(errno) + ") : " + marker.native() +
                                      " ; retirez-le, sinon elle sera reprise.");
        finished_ = true;
        lock_ = core::files::Descriptor();
    }

private:
    fs::path folder_;
    const MarkerText &text_;
    core::files::Descriptor lock_;
    UnfinishedRecord record_;
    core::runs::SealedMarker run_;
    bool made_ = false;
    bool written_ = false;
    bool placed_ = false;
    bool finished_ = false;
};

// The copy of the next video, made on another thread while this one is
// cleaned (the disk copies while the tool works). Leaving the run early
// stops it; its partial copy goes with it.
class CopyAhead {
public:
    void start(fs::path source, fs::path target, const core::files::Checkpoint &between_chunks,
               const HeldFolders &held) {
        const core::files::Checkpoint checkpoint{[this, between_chunks] {
                                                     if (between_chunks) between_chunks();
                                                     if (stop_) throw core::RuntimeError("Copie interrompue.");
                                                 },
                                                 between_chunks.chunk_bytes};
        done_ = std::async(std::launch::async, [checkpoint, source = std::move(source), target = std::move(target),
                                                 held = &held] {
            place_video(source, target, PlaceMode::Copy, {}, checkpoint, *held);
        });
    }
    bool started() const { return done_.valid(); }
    // Waits for the copy; a stop request meanwhile (`check_stop` throws) stops it.
    void finish(const std::function<void()> &check_stop) {
        while (done_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            try {
                if (check_stop) check_stop();
            } catch (...) {
                stop_ = true;
                done_.wait();
                throw;
            }
        }
        done_.get();
    }
    ~CopyAhead() {
        if (!done_.valid()) return;
        stop_ = true;
        done_.wait();
    }

private:
    std::atomic<bool> stop_{false};
    std::future<void> done_;
};

// Nothing is replaced that is not an earlier copy of its source, nor the NFO
// or torrent of another video (but those of the folder's unfinished run that
// lists this one).
void require_targets(const ReleaseRun &run, const MarkerText &marker, const HeldFolders &held) {
    if (!run.placed) return;
    require_free_targets(run.videos, run.place, held);
    if (!run.torrent.empty() && !run.videos.empty()) {
        const EpisodePlan &video = run.videos.front();
        const bool resumed = marker.lists({video.source, video.target});
        require_own_artefacts({run.folder, video.target, run.nfo, run.torrent}, video.source, resumed);
    }
}

// The release folder, or the nearest folder above it that exists, lets this
// user make and write names in it.
void require_writable_folder(const fs::path &folder) {
    fs::path existing = folder;
    while (!core::folders::is_folder(existing.native()) && existing.has_relative_path() &&
           existing != existing.parent_path())
        existing = existing.parent_path();
    if (::access(existing.c_str(), W_OK | X_OK) == 0) return;
    const int code = errno;
    throw core::FileError(code, existing.native(),
                          "Impossible d'écrire dans " + existing.native() + " (" + core::french_reason(code) +
                              ") : la release ne pourrait pas y être faite.");
}

core::files::Checkpoint checkpoint_of(const ReleaseSteps &steps) {
    return steps.between_chunks ? steps.between_chunks() : core::files::Checkpoint{};
}

}  // namespace

void require_run_possible(const ReleaseRun &run, const MarkerText &marker) {
    require_targets(run, marker, HeldFolders(run.arrival));
    require_writable_folder(run.folder);
}

void run_release(const ReleaseRun &run, const ReleaseSteps &steps, RunProgress &progress) {
    // The workspace checked when the processor started may have been replaced since.
    core::files::require_trusted_links(run.workspace.native(), "L'espace de travail");
    MarkedFolder folder(run.folder, steps.marker);
    HeldFolders held(run.arrival);
    // Lock: a video that a killed run left half-cleaned in the folder is put
    // back before it is weighed, then cleaned again like this run's own
    // (unless one of them replaces it), once the marker names this run.
    const std::vector<fs::path> restored = steps.recover_folder ? steps.recover_folder() : std::vector<fs::path>{};
    require_targets(run, steps.marker, held);
    require_writable_folder(run.folder);
    // Make the folder and write the marker; the clean-ups belong to this run from now on.
    folder.make();
    std::vector<UnfinishedVideo> listed;
    for (const EpisodePlan &video : run.videos) listed.push_back({video.source, video.target});
    folder.begin(run.kind, std::move(listed), steps.hold_folder);
    held.hold_release(folder.fd(), run.folder);
    if (steps.bind_cleaner) steps.bind_cleaner(folder.marker());
    if (steps.clean_again) {
        std::set<fs::path> targets;
        for (const EpisodePlan &video : run.videos) targets.insert(core::files::resolved(video.target));
        for (const fs::path &video : restored)
            if (!targets.count(video)) {
                steps.clean_again(video);
                if (steps.check_cleaned) steps.check_cleaned();
            }
    }

    // Place each video, then clean it on a file of its own: other names of
    // the video keep their bytes.
    const auto each_video = [&] {
        CopyAhead copied_ahead;
        for (size_t i = 0; i < run.videos.size(); ++i) {
            const EpisodePlan &video = run.videos[i];
            progress.step = Step::Placement;
            if (run.placed) {
                if (copied_ahead.started())
                    copied_ahead.finish(steps.check_stop);
                else
                    place_video(video.source, video.target, run.place, {run.workspace, run.folder, run.arrival},
                                checkpoint_of(steps), held);
                ++progress.placed;
            }
            folder.placed();
            if (steps.copies_ahead && i + 1 < run.videos.size() &&
                copies_next_ahead(run.place, video, run.videos[i + 1]))
                copied_ahead.start(run.videos[i + 1].source, run.videos[i + 1].target, checkpoint_of(steps), held);
            progress.step = Step::Cleaning;
            if (video.cleaned && !folder.cleaned(video.target)) {
                if (run.placed) folder.require_held();
                detach_from_other_links(video.target, checkpoint_of(steps), held);
                // A clean-up that failed (and was undone) is tried again by the next run.
                if (steps.clean(i)) folder.mark_cleaned(video.target);
                if (steps.check_cleaned) steps.check_cleaned();
            }
            if (steps.video_done) steps.video_done(i);
        }
    };
    if (steps.around_videos)
        steps.around_videos(each_video);
    else
        each_video();

    // The NFO, the torrent, and the folder is finished.
    progress.step = Step::Nfo;
    folder.require_held();
    steps.nfo();
    progress.step = Step::Torrent;
    folder.require_held();
    steps.torrent();
    // Written through the held folder, the release is no success when that folder has left its place meanwhile.
    folder.require_held();
    folder.finish();
    progress.step = Step::Done;
}

}  // namespace core::processor
