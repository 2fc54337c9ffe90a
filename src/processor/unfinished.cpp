#include "processor/unfinished.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/errors.h"

namespace core::processor {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path &path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

int lock(int fd, int operation) {
    int done = ::flock(fd, operation);
    while (done != 0 && errno == EINTR) done = ::flock(fd, operation);
    return done;
}

core::files::Descriptor open_folder(const fs::path &folder) {
    return core::files::Descriptor{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

}  // namespace

fs::path marker_of(const fs::path &folder) { return folder / ("." + folder.filename().native() + ".unfinished"); }

core::files::Descriptor lock_for_writing(const fs::path &folder) {
    // The folder itself, never where a link put in its place leads.
    core::files::Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (dir.fd < 0 && lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw core::FileError(ELOOP, folder.native(),
                              "Le dossier de la release est un lien symbolique, laissé tel quel : " + folder.native() +
                                  ". Rien n'a été changé ; retirez ce lien, puis relancez.");
    if (dir.fd < 0) throw core::FileError(errno, folder.native());
    if (lock(dir.fd, LOCK_EX | LOCK_NB) == 0) return dir;
    if (errno != EWOULDBLOCK) throw core::FileError(errno, folder.native());
    throw core::FileError(EWOULDBLOCK, folder.native(),
                          "Dossier en cours d'écriture par une autre exécution, laissé tel quel : " +
                              folder.native());
}

void require_still_named(const fs::path &folder, int held) {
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
    return dir.fd >= 0 && lock(dir.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::optional<fs::path> stray_target(const UnfinishedRecord &record, const fs::path &folder) {
    const fs::path home = core::files::resolved(folder);
    for (const UnfinishedVideo &video : record.videos) {
        const fs::path name = video.target.filename();
        if (name.empty() || name == "." || name == ".." ||
            core::files::resolved(video.target.parent_path()) != home)
            return video.target;
    }
    return std::nullopt;
}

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
        std::optional<UnfinishedVideo> earlier = listed_at(before, video.source);
        if (!earlier) continue;
        video.cleaned = earlier->cleaned && core::files::resolved(video.source) == core::files::resolved(video.target);
        video.source = earlier->source;
    }
}

std::vector<fs::path> placed_by_the_same_pack(const UnfinishedRecord &record, const std::set<fs::path> &given) {
    const auto is_given = [&](const fs::path &path) { return given.count(core::files::resolved(path)) > 0; };
    bool same_pack = false;
    for (const UnfinishedVideo &video : record.videos)
        same_pack = same_pack || is_given(video.source) || is_given(video.target);
    std::vector<fs::path> placed;
    if (!same_pack) return placed;
    for (const UnfinishedVideo &video : record.videos)
        if (!is_given(video.source) && !is_given(video.target) && is_file(video.target)) placed.push_back(video.target);
    return placed;
}

}  // namespace core::processor
