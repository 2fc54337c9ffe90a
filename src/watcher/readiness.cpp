#include "watcher/readiness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/errors.h"
#include "common/files.h"
#include "watcher/clustering.h"
#include "watcher/tree.h"

namespace core::watcher {

namespace {

enum class Writers { None, Some, Unknown };

#if defined(F_SETLEASE) && defined(F_SETSIG)
// A writer opening the file while we hold the lease breaks it with a signal
// to us: SIGIO by default, which would end the process; SIGURG is ignored.
constexpr int kLeaseBreakSignal = SIGURG;

Writers writers_by_lease(int fd) {
    if (::fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) return Writers::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Writers::None;
    }
    return errno == EAGAIN ? Writers::Some : Writers::Unknown;
}
#else
Writers writers_by_lease(int) { return Writers::Unknown; }
#endif

// The text of a small file of /proc; empty when it cannot be read.
std::string small_file(const std::string &path) {
    std::string text;
    const files::Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return text;
    char chunk[512];
    ssize_t got;
    while ((got = ::read(file.fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

// Whether /proc/<pid>/fdinfo/<fd> tells a descriptor open for writing.
bool fdinfo_writes(const std::string &fdinfo) {
    const std::string text = small_file(fdinfo);
    const size_t at = text.find("flags:");
    if (at == std::string::npos) return false;
    const unsigned long flags = std::strtoul(text.c_str() + at + 6, nullptr, 8);
    return (flags & O_ACCMODE) != O_RDONLY;
}

bool all_digits(const std::string &name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The descriptors of every process whose /proc entries we may read; the
// others stay unseen.
Writers writers_by_descriptors(const struct stat &file) {
    std::vector<folders::Entry> processes;
    try {
        processes = folders::list("/proc");
    } catch (const FileError &) {
        return Writers::Unknown;
    }
    for (const folders::Entry &process : processes) {
        if (!all_digits(process.name)) continue;
        const std::string root = "/proc/" + process.name;
        std::vector<folders::Entry> descriptors;
        try {
            descriptors = folders::list(root + "/fd");
        } catch (const FileError &) {
            continue;
        }
        for (const folders::Entry &descriptor : descriptors) {
            struct stat target;
            if (::stat((root + "/fd/" + descriptor.name).c_str(), &target) != 0) continue;
            if (target.st_dev != file.st_dev || target.st_ino != file.st_ino) continue;
            if (fdinfo_writes(root + "/fdinfo/" + descriptor.name)) return Writers::Some;
        }
    }
    return Writers::None;
}

// A plain, non-exclusive open for reading, a one-byte read, and no writer.
bool opens_for_reading(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    ssize_t got;
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    const bool readable = got >= 0 && !held_for_writing(fd);
    ::close(fd);
    return readable;
}

}  // namespace

bool held_for_writing(int fd) {
    struct stat file;
    // Not a regular file (a FIFO): holds no bytes to wait for.
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return false;
    const Writers by_lease = writers_by_lease(fd);
    if (by_lease != Writers::Unknown) return by_lease == Writers::Some;
    return writers_by_descriptors(file) == Writers::Some;
}

bool passes_opening_checks(const std::string &path) {
    // A name holding a NUL byte names no file.
    if (path.find('\0') != std::string::npos || !folders::exists(path)) return false;
    if (ends_with_any(name_of(path), download_temp_suffixes())) return false;
    return opens_for_reading(path);
}

std::optional<Sample> sample(const std::vector<std::string> &paths) {
    Sample stamps;
    stamps.reserve(paths.size());
    for (const std::string &path : paths) {
        const std::optional<folders::Stamp> stamp = folders::stamp(path);
        if (!stamp) return std::nullopt;
        stamps.push_back(*stamp);
    }
    return stamps;
}

bool worth_waiting(const Sample &first) {
    return std::none_of(first.begin(), first.end(), [](const folders::Stamp &s) { return s.size == 0; });
}

bool SettleMemory::settled(const std::vector<std::string> &paths, double period, const Moment &now) {
    bool still = true;
    // Every file is looked at, so each one's memory is up to date.
    for (const std::string &path : paths) {
        const std::optional<folders::Stamp> stamp = folders::stamp(path);
        if (!stamp) {
            seen_.erase(path);
            still = false;
            continue;
        }
        auto found = seen_.find(path);
        if (found == seen_.end() || !(found->second.stamp == *stamp)) {
            const long long age = std::max(0LL, now.wall_ns - std::max(stamp->mtime_ns, stamp->ctime_ns));
            const Sighting sighting{*stamp, now.monotonic - static_cast<double>(age) / 1e9};
            found = seen_.insert_or_assign(path, sighting).first;
        }
        found->second.looked_at = true;
        if (now.monotonic - found->second.since < period) still = false;
    }
    return still;
}

void SettleMemory::next_cycle() {
    std::erase_if(seen_, [](const auto &entry) { return !entry.second.looked_at; });
    for (auto &entry : seen_) entry.second.looked_at = false;
}

bool WaitingClusters::was_waiting(const std::string &key) {
    const auto found = waiting_.find(key);
    if (found == waiting_.end()) return false;
    found->second = true;
    return true;
}

void WaitingClusters::next_cycle() {
    std::erase_if(waiting_, [](const auto &entry) { return !entry.second; });
    for (auto &entry : waiting_) entry.second = false;
}

}  // namespace core::watcher
