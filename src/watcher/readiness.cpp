#include "watcher/readiness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "watcher/clustering.h"
#include "watcher/tree.h"

namespace core::watcher {

namespace {

// A plain, non-exclusive open for reading and a one-byte read.
bool opens_for_reading(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    ssize_t got;
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got >= 0;
}

}  // namespace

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

}  // namespace core::watcher
