/*
 * Puts back videos whose edit was cut short, and runs new edits so that they can be put back. A
 * journal beside the video carries the state between the two: journaled_edit writes it before the
 * tool runs and removes it at the end, so one found later by recover marks an edit that never
 * finished. The before_ functions choose between applying a journal and only looking at it, and
 * turn the outcome into what the reader of the video must know.
 */
#include "trimora/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

#include "common/errors.h"
#include "common/folder_walk.h"
#include "common/run_marker.h"

namespace core::trimora {

namespace {

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

RecoveryNews refused(const std::string &journal, const core::ValueError &why) {
    return {Recovery::Refused, journal, why.what(), first_refusal(journal, why.what())};
}

}  // namespace

// O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
// link. A failed open leaves busy() false, so a false busy() alone does not prove that the lock is
// held; descriptor() tells.
EditLock::EditLock(const std::string &video)
    : file_(::open(video.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (file_.fd < 0) return;
    while (::flock(file_.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy_ = errno == EWOULDBLOCK;
        file_ = core::files::Descriptor();
        return;
    }
}

bool first_refusal(const std::string &journal, const std::string &reason) {
    static std::mutex lock;
    static std::set<std::string> refused;
    // A path cannot hold a NUL byte, so the separator keeps path and reason apart. The file's
    // identity, size and times join the key below: a journal replaced or rewritten under the same
    // path is reported again.
    std::string key = journal + '\0' + reason;
    struct stat st {};
    if (lstat(journal.c_str(), &st) == 0)
        for (const auto field : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                                 uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec),
                                 uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)})
            key += '\0' + std::to_string(field);
    const std::lock_guard<std::mutex> held(lock);
    return refused.insert(std::move(key)).second;
}

RecoveryNews recover(const std::string &video, bool locked) {
    const std::string journal = journal_path(video);
    if (!exists(journal)) return {};
    std::optional<EditLock> lock;
    // A flock belongs to the open file, not to the process: taking it again here while the caller
    // holds it would answer Busy, hence `locked`. The optional lives until the return, so the lock
    // also covers the restore and the removal.
    if (!locked && lock.emplace(video).busy()) return {Recovery::Busy, journal, {}, false};
    try {
        restore(video, read_journal(journal), true);
    } catch (const core::ValueError &why) {
        return refused(journal, why);
    }
    // Only after the restore: a process killed in between leaves the journal, and the next call
    // can apply it again.
    remove_journal(journal);
    return {Recovery::Restored, journal, {}, false};
}

RecoveryNews would_recover(const std::string &video) {
    const std::string journal = journal_path(video);
    if (!exists(journal)) return {};
    if (EditLock(video).busy()) return {Recovery::Busy, journal, {}, false};
    try {
        check_fits(video, read_journal(journal));
    } catch (const core::ValueError &why) {
        return refused(journal, why);
    }
    return {Recovery::Restored, journal, {}, false};
}

ReadingNews before_reading(const std::string &video, bool dry_run, bool copy_source) {
    ReadingNews news;
    news.recovery = dry_run || copy_source ? would_recover(video) : recover(video);
    switch (news.recovery.what) {
        case Recovery::None:
        case Recovery::Refused:
            news.what = Reading::AsItLies;
            break;
        case Recovery::Busy:
            news.what = Reading::Busy;
            break;
        case Recovery::Restored:
            // A dry run wins over a copy's source: with both flags set the answer is Unrestored,
            // not DamagedCopySource.
            news.what = !dry_run && !copy_source ? Reading::Restored
                        : dry_run                ? Reading::Unrestored
                                                 : Reading::DamagedCopySource;
            break;
    }
    return news;
}

std::vector<std::pair<std::string, ReadingNews>> before_writing_into(const std::string &folder, bool dry_run,
                                                                     const std::vector<std::string> &sources) {
    std::vector<std::pair<std::string, ReadingNews>> found;
    if (!core::folders::is_folder(folder)) return found;
    const std::set<std::string> read_only(sources.begin(), sources.end());
    for (const core::folders::Entry &entry : core::folders::list(folder)) {
        const std::optional<std::string> video_name = journaled_name(entry.name);
        if (!video_name) continue;
        const std::string video = core::folders::join(folder, *video_name);
        struct stat st {};
        // A journal whose video is gone, or is a link or a folder, is passed over. Sources are
        // matched as exact strings, so they must be spelled as join builds the path.
        if (lstat(video.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || read_only.count(video)) continue;
        found.emplace_back(video, before_reading(video, dry_run, false));
    }
    return found;
}

EditNews journaled_edit(const std::string &video, const std::string &marker, const std::function<ToolEnd()> &tool) {
    const std::string journal_file = journal_path(video);
    Journal journal;
    bool flushed = false;
    try {
        journal = take_journal(video);
        if (const auto head = marker.empty() ? std::nullopt : core::runs::read_marker_head(marker)) {
            journal.marker = marker;
            journal.run = head->run;
        }
        flushed = write_journal(journal_file, journal, video);
    } catch (const core::FileError &e) {
        // Code 0 is kept for a video that cannot be journaled, so a file error without an errno
        // becomes EIO.
        return {Edit::NotJournaled, e.what(), e.code == 0 ? EIO : e.code};
    } catch (const core::Error &e) {
        return {Edit::NotJournaled, e.what(), 0};
    }
    // If the restore throws, the journal stays on disk for a later recover.
    const auto undo = [&] {
        restore(video, journal, flushed);
        remove_journal(journal_file);
    };
    ToolEnd end = ToolEnd::Failed;
    try {
        end = tool();
    } catch (...) {
        undo();
        throw;
    }
    if (end == ToolEnd::Failed) {
        undo();
        return {Edit::Undone, {}};
    }
    remove_journal(journal_file);
    return {end == ToolEnd::Warned ? Edit::Warned : Edit::Done, {}};
}

}  // namespace core::trimora
