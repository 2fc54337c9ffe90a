/*
 * Locks release folders for a run, and finds those a run left unfinished so that a rerun can take
 * up their videos. lock_for_writing returns a descriptor whose flock marks the folder as live;
 * unfinished_runs probes that same lock, skips folders still held and reads the markers of the
 * rest. The lookups work on those readings, comparing resolved paths and asking the disk where a
 * video lies now.
 */
#include "processor/unfinished.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/beneath.h"
#include "common/errors.h"
#include "common/folder_walk.h"

namespace core::processor {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path &path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// An interrupted flock is tried again; another failure leaves its errno for the caller, which
// tells EWOULDBLOCK (held elsewhere) from a real error.
int lock(int fd, int operation) {
    int done = ::flock(fd, operation);
    while (done != 0 && errno == EINTR) done = ::flock(fd, operation);
    return done;
}

core::files::Descriptor open_folder(const fs::path &folder) {
    return core::files::Descriptor{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

}  // namespace

core::files::Descriptor lock_for_writing(const fs::path &folder) {
    // The folder itself, never where a link put in its place leads.
    core::files::Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    // The failed open may give ENOTDIR for a link, as for a plain file, so lstat singles the link
    // out for its own message.
    if (dir.fd < 0 && lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw core::FileError(ELOOP, folder.native(),
                              "Le dossier de la release est un lien symbolique, laissé tel quel : " + folder.native() +
                                  ". Rien n'a été changé ; retirez ce lien, puis relancez.");
    if (dir.fd < 0) throw core::FileError(errno, folder.native());
    // The lock lasts while this descriptor stays open, so the caller must keep it while writing.
    // The kernel drops it when the process dies: a killed run leaves its marker but no lock.
    if (lock(dir.fd, LOCK_EX | LOCK_NB) == 0) return dir;
    if (errno != EWOULDBLOCK) throw core::FileError(errno, folder.native());
    throw core::FileError(EWOULDBLOCK, folder.native(),
                          "Dossier en cours d'écriture par une autre exécution, laissé tel quel : " +
                              folder.native());
}

void require_still_named(const fs::path &folder, int held) {
    // Device and inode together identify a folder. A link has its own inode, so with lstat even a
    // link back to the held folder fails, as does a name that is gone.
    struct stat now {}, open_one {};
    if (lstat(folder.c_str(), &now) == 0 && fstat(held, &open_one) == 0 && now.st_dev == open_one.st_dev &&
        now.st_ino == open_one.st_ino)
        return;
    throw core::FileError(ELOOP, folder.native(),
                          "Le dossier de la release a été remplacé pendant l'exécution : " + folder.native() +
                              ". Rien n'y est plus écrit.");
}

bool held_by_a_live_run(const fs::path &folder) {
    const core::files::Descriptor dir = open_folder(folder);
    // A shared lock conflicts with a writer's exclusive one but not with another probe, and
    // closing dir on return releases it. A folder that cannot be opened counts as not held.
    return dir.fd >= 0 && lock(dir.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A video found at neither place is left out, so the result can be shorter than the record.
std::vector<fs::path> videos_now(const UnfinishedRecord &record) {
    std::vector<fs::path> videos;
    for (const UnfinishedVideo &video : record.videos) {
        if (is_file(video.source))
            videos.push_back(video.source);
        else if (is_file(video.target))
            videos.push_back(video.target);
    }
    return videos;
}

std::optional<UnfinishedVideo> listed_at(const UnfinishedRecord &record, const fs::path &video) {
    const fs::path placed = core::files::resolved(video);
    for (const UnfinishedVideo &entry : record.videos)
        if (core::files::resolved(entry.target) == placed) return entry;
    return std::nullopt;
}

void carry_over(std::vector<UnfinishedVideo> &videos, const UnfinishedRecord &before) {
    for (UnfinishedVideo &video : videos) {
        // Say a killed run moved /in/a.mkv to /rel/a.mkv and the rerun is given /rel/a.mkv: the
        // match on the old target gives back /in/a.mkv as the source.
        std::optional<UnfinishedVideo> earlier = listed_at(before, video.source);
        if (!earlier) continue;
        // Worked out before source is overwritten, since it needs the place where the video lies
        // now.
        video.cleaned = earlier->cleaned && core::files::resolved(video.source) == core::files::resolved(video.target);
        video.source = earlier->source;
    }
}

std::vector<fs::path> placed_by_the_same_pack(const UnfinishedRecord &record, const std::set<fs::path> &given) {
    const auto is_given = [&](const fs::path &path) { return given.count(core::files::resolved(path)) > 0; };
    bool same_pack = false;
    // One match is enough to recognise the pack. If /in/e3 is given and e1 lies at /pack/e1, the
    // second loop returns /pack/e1; an e2 not placed yet has no file at its target and is left
    // out.
    for (const UnfinishedVideo &video : record.videos)
        same_pack = same_pack || is_given(video.source) || is_given(video.target);
    std::vector<fs::path> placed;
    if (!same_pack) return placed;
    for (const UnfinishedVideo &video : record.videos)
        if (!is_given(video.source) && !is_given(video.target) && is_file(video.target)) placed.push_back(video.target);
    return placed;
}

std::vector<MarkedRun> unfinished_runs(const fs::path &workspace, const core::runs::MarkerReader &fields) {
    std::vector<MarkedRun> found;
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
        // The marker is looked for first, so a folder without one is not opened or locked.
        if (::lstat(marker_of(folder).c_str(), &st) != 0 || held_by_a_live_run(folder)) continue;
        MarkedRun run{folder, core::runs::read_unfinished(folder, fields)};
        if (run.reading.record || !run.reading.refusal.empty()) found.push_back(std::move(run));
    }
    return found;
}

std::vector<fs::path> placed_by_killed_packs(const std::vector<MarkedRun> &runs, const std::vector<fs::path> &episodes) {
    std::set<fs::path> given;
    for (const fs::path &episode : episodes) given.insert(core::files::resolved(episode));
    std::vector<fs::path> placed;
    for (const MarkedRun &run : runs) {
        if (!run.reading.record || run.reading.record->kind != "pack") continue;
        for (fs::path &episode : placed_by_the_same_pack(*run.reading.record, given)) placed.push_back(std::move(episode));
    }
    return placed;
}

bool lists_any(const core::runs::MarkerReading &reading, const std::vector<fs::path> &videos) {
    if (!reading.ours) return false;
    for (const fs::path &video : videos) {
        const fs::path wanted = core::files::resolved(video);
        for (const UnfinishedVideo &listed : reading.ours->videos)
            if (core::files::resolved(listed.source) == wanted || core::files::resolved(listed.target) == wanted)
                return true;
    }
    return false;
}

namespace {

// The record of a video renamed in place: each target a new name in its source's folder.
bool renamed_in_place(const core::runs::MarkerReading &reading) {
    if (!reading.ours || reading.copy_mode != "rename_in_place" || reading.ours->kind != "single") return false;
    for (const UnfinishedVideo &video : reading.ours->videos) {
        // A target such as /d/.. has /d as its parent and would pass the folder comparison without
        // naming a new file there.
        const fs::path name = video.target.filename();
        if (name.empty() || name == "." || name == ".." ||
            core::files::resolved(video.target.parent_path()) != core::files::resolved(video.source.parent_path()))
            return false;
    }
    return true;
}

}  // namespace

std::optional<BegunFrom> run_begun_from(const std::vector<MarkedRun> &runs, const fs::path &given, bool folder) {
    const fs::path wanted = core::files::resolved(given);
    if (!folder && is_file(wanted)) return std::nullopt;
    for (const MarkedRun &run : runs) {
        const core::runs::MarkerReading &reading = run.reading;
        const std::optional<UnfinishedRecord> &record = renamed_in_place(reading) ? reading.ours : reading.record;
        if (!record || (folder && record->kind != "pack")) continue;
        bool begun = false, left = false;
        for (const UnfinishedVideo &video : record->videos) {
            const fs::path source = core::files::resolved(video.source);
            begun = begun || (folder ? core::files::lies_beneath(source.native(), wanted.native()) : source == wanted);
            left = left || is_file(video.source);
        }
        // For a file, its absence was settled above. For a pack, one source still on disk rules
        // the run out: with e1 moved and e2 left behind, left is true.
        if (!begun || (folder && left)) continue;
        BegunFrom found{run.folder, record->kind == "pack", reading.copy_mode, videos_now(*record), {}};
        // The first run that fits decides: when its videos are gone, later runs are not tried.
        if (found.videos.empty()) return std::nullopt;
        found.sources_folder = record->videos.front().source.parent_path();
        // Climbs from the first source's folder until it holds each source: /in/a/e1 and /in/b/e2
        // give /in/a, then /in. The has_relative_path test ends the climb at the root.
        for (const UnfinishedVideo &video : record->videos)
            while (!core::files::lies_beneath(video.source.native(), found.sources_folder.native()) &&
                   found.sources_folder.has_relative_path())
                found.sources_folder = found.sources_folder.parent_path();
        return found;
    }
    return std::nullopt;
}

}  // namespace core::processor
