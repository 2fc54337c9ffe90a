#include "common/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "common/errors.h"

namespace core::files {

namespace {

std::atomic<bool> one_at_a_time{false};

// The names of a relative path; false when it leads up ("..") or starts at
// the root.
bool names_of(std::string_view relative, std::vector<std::string> &names) {
    if (relative.starts_with('/')) return false;
    size_t from = 0;
    while (from <= relative.size()) {
        size_t slash = relative.find('/', from);
        if (slash == std::string_view::npos) slash = relative.size();
        const std::string_view name = relative.substr(from, slash - from);
        if (name == "..") return false;
        if (!name.empty() && name != ".") names.emplace_back(name);
        from = slash + 1;
    }
    return true;
}

// The walk of a kernel without openat2: each folder opened from the one
// before without following a link, the last name with the caller's flags.
int walk_beneath(int root, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string> names;
    if (!names_of(relative, names)) {
        errno = EXDEV;
        return -1;
    }
    if (names.empty()) return openat(root, ".", flags | O_CLOEXEC, mode);
    Descriptor held;
    int at = root;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        Descriptor next{openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        // A link opened with O_NOFOLLOW | O_DIRECTORY fails with ENOTDIR on some
        // systems: told apart here, so that a link always reads ELOOP.
        if (next.fd < 0 && errno == ENOTDIR) {
            struct stat st {};
            if (fstatat(at, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
        }
        if (next.fd < 0) return -1;
        held = std::move(next);
        at = held.fd;
    }
    return openat(at, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace

void walk_names_one_at_a_time(bool on) { one_at_a_time = on; }

int open_beneath(int root, std::string_view relative, int flags, mode_t mode) {
    // No way up at all, not even one that comes back: both ways refuse the same paths.
    std::vector<std::string> names;
    if (!names_of(relative, names)) {
        errno = EXDEV;
        return -1;
    }
    if (!one_at_a_time) {
        const std::string path(relative.empty() ? std::string_view(".") : relative);
        open_how how{};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        for (int attempt = 0;; ++attempt) {
            const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
            if (fd >= 0) return int(fd);
            // EAGAIN: a rename raced the walk; the kernel asks for another try.
            if (errno == EAGAIN && attempt < 16) continue;
            // ENOSYS: no openat2 in this kernel; EPERM: a sandbox that refuses system calls it does not know.
            if (errno != ENOSYS && errno != EPERM) return -1;
            break;
        }
    }
    return walk_beneath(root, relative, flags, mode);
}

Descriptor open_folder(const std::string &path) {
    Descriptor folder{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) throw core::FileError(errno, path);
    return folder;
}

bool lies_beneath(std::string_view path, std::string_view root) {
    if (root.empty() || !path.starts_with(root) || path.size() <= root.size()) return false;
    return root.ends_with('/') || path[root.size()] == '/';
}

void refuse_link_on_the_way(const std::string &path) {
    throw core::FileError(ELOOP, path,
                          "Lien symbolique sur le chemin de « " + path +
                              " » : il n'est pas suivi, rien n'est fait de ce fichier.");
}

HeldEntry hold_beneath(int root_fd, const std::string &root, const std::string &path) {
    if (!lies_beneath(path, root)) throw core::FileError(EXDEV, path);
    std::string relative = path.substr(root.size());
    while (relative.starts_with('/')) relative.erase(0, 1);
    const std::string folder = relative.find('/') == std::string::npos ? std::string() : parent_of(relative);
    HeldEntry held;
    held.folder = Descriptor{open_beneath(root_fd, folder, O_RDONLY | O_DIRECTORY)};
    if (held.folder.fd < 0 && (errno == ELOOP || errno == EXDEV)) refuse_link_on_the_way(path);
    if (held.folder.fd < 0) throw core::FileError(errno, path);
    held.name = std::string(name_of(relative));
    held.path = path;
    return held;
}

}  // namespace core::files
