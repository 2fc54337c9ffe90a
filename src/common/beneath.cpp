/*
 * Opens and holds folders so that later work goes through descriptors instead of paths that could
 * be redirected. open_beneath resolves a relative path under an open root, by openat2 or, failing
 * that, by walk_beneath one name at a time; hold_beneath uses it to pair an entry's name with its
 * opened folder. require_trusted_links walks an absolute path and judges the ownership around each
 * link. HeldFolder keeps one descriptor across a run: hold must come first, then keep compares
 * what the path names now with what is held.
 */
#include "common/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "common/errors.h"
#include "common/folder_walk.h"

namespace core::files {

namespace {

std::atomic<bool> one_at_a_time{false};

// The names of a relative path; false when it leads up ("..") or starts at
// the root.
bool names_of(std::string_view relative, std::vector<std::string> &names) {
    // An absolute path is refused because openat ignores its folder descriptor for one.
    if (relative.starts_with('/')) return false;
    size_t from = 0;
    while (from <= relative.size()) {
        size_t slash = relative.find('/', from);
        if (slash == std::string_view::npos) slash = relative.size();
        const std::string_view name = relative.substr(from, slash - from);
        if (name == "..") return false;
        // Empty names and "." are dropped, so "a//./b/" gives a and b. An empty path gives no
        // names and still succeeds, meaning the root itself.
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
        // EXDEV is what openat2 reports for an escape under RESOLVE_BENEATH, so callers can treat
        // both ways alike.
        errno = EXDEV;
        return -1;
    }
    if (names.empty()) return openat(root, ".", flags | O_CLOEXEC, mode);
    Descriptor held;
    // For "a/b/c", a is opened from root, b from a, and c from b with the caller's flags. root is
    // never put into held, so it stays the caller's to close.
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
        // held must keep the folder open until the next name has been opened from it, since at is
        // a bare number that owns nothing.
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
        // openat2 rejects an empty path with ENOENT, so "." stands for the root. The copy also
        // supplies the terminating zero that a string_view does not promise.
        const std::string path(relative.empty() ? std::string_view(".") : relative);
        open_how how{};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        // EAGAIN is retried for attempts 0 to 15; on the seventeenth call it is returned to the
        // caller like any other failure.
        for (int attempt = 0;; ++attempt) {
            const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
            if (fd >= 0) return int(fd);
            // EAGAIN: a rename raced the walk; the kernel asks for another try.
            if (errno == EAGAIN && attempt < 16) continue;
            // ENOSYS: no openat2 in this kernel; EPERM: a sandbox that refuses system calls it does not know.
            if (errno != ENOSYS && errno != EPERM) return -1;
            // Reached on ENOSYS or EPERM. A genuine EPERM comes here too, and the walk below then
            // meets it again and reports its own errno. Nothing is remembered, so the next call
            // tries openat2 afresh.
            break;
        }
    }
    return walk_beneath(root, relative, flags, mode);
}

// Links in path are followed here, unlike in HeldFolder::hold, which refuses one as the last name.
Descriptor open_folder(const std::string &path) {
    Descriptor folder{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) throw core::FileError(errno, path);
    return folder;
}

bool lies_beneath(std::string_view path, std::string_view root) {
    if (root.empty() || !path.starts_with(root) || path.size() <= root.size()) return false;
    // The character after the prefix must be a separator: with root "/srv/a", "/srv/a/b" passes
    // and "/srv/ab" does not. A root ending in a slash, such as "/", has already supplied it.
    return root.ends_with('/') || path[root.size()] == '/';
}

namespace {

// Another user than this process's and root: what they own, or may write, they may change.
bool another_user(uid_t owner) { return owner != 0 && owner != geteuid(); }

// In a sticky folder, write permission does not let a user rename or remove entries owned by
// others, so a root-owned folder of mode 1777 passes while one of mode 0775 does not. The folder's
// owner is exempt from that limit, hence the separate owner test.
bool others_may_replace_in(const struct stat &folder) {
    return another_user(folder.st_uid) || ((folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX));
}

void push_names(std::deque<std::string> &names, std::string_view path) {
    std::vector<std::string> found;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view name = path.substr(from, slash - from);
        if (!name.empty() && name != ".") found.emplace_back(name);
        from = slash + 1;
    }
    // The new names go in front, in order, so a link's target is walked before what followed the
    // link: with "c" pending, "x/y" gives x, y, c. Unlike names_of, ".." is kept for the caller to
    // resolve.
    names.insert(names.begin(), found.begin(), found.end());
}

}  // namespace

void require_trusted_links(const std::string &path, const std::string &what) {
    std::deque<std::string> names;
    push_names(names, path);
    // at is the part already resolved and holds no link, which is why ".." can be answered by
    // cutting its last name.
    std::string at = "/";
    for (int links = 0; !names.empty();) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            at = parent_of(at);
            continue;
        }
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        struct stat entry {}, folder {};
        if (lstat(next.c_str(), &entry) != 0) return;
        if (!S_ISLNK(entry.st_mode)) {
            at = next;
            continue;
        }
        // Folders are examined here only when they hold a link; plain directories on the way are
        // passed without an owner check.
        if (lstat(at.c_str(), &folder) != 0) return;
        const char *why = another_user(entry.st_uid) ? "appartient à un autre utilisateur"
                          : others_may_replace_in(folder) ? "est dans un dossier qu'un autre utilisateur peut modifier"
                                                          : nullptr;
        if (why)
            throw core::FileError(ELOOP, path,
                                  what + " « " + path + " » passe par le lien symbolique « " + next + " », qui " + why +
                                      " : il n'est pas suivi. Donnez le chemin du dossier lui-même.");
        // The count ends a cycle such as a link to itself, which would otherwise refill names
        // forever. The forty-first link raises ELOOP.
        if (++links > 40) throw core::FileError(ELOOP, path);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(next.c_str(), target.data(), target.size());
        if (length < 0) return;
        // readlink writes no terminating zero, so the length it returns is what delimits the
        // target.
        target.resize(size_t(length));
        // An absolute target restarts from the root. A relative one continues from at, which still
        // names the folder holding the link because it was not advanced.
        if (target.starts_with('/')) at.assign(1, '/');
        push_names(names, target);
    }
}

void HeldFolder::take(Descriptor opened) {
    struct stat held {}, now {};
    // Device and inode together identify a folder whatever its path. With nothing held yet there
    // is nothing to compare, and the opened folder is accepted. On a mismatch the throw leaves
    // dir_ as it was.
    if (opened.fd >= 0 && dir_.fd >= 0 && fstat(dir_.fd, &held) == 0 && fstat(opened.fd, &now) == 0 &&
        (held.st_dev != now.st_dev || held.st_ino != now.st_ino))
        throw core::FileError(ELOOP, path_,
                              what_ + " « " + path_ + " » a été remplacé par un autre dossier pendant l'exécution : "
                                      "rien n'y est plus pris.");
    if (opened.fd >= 0) {
        dir_ = std::move(opened);
        return;
    }
    // The open failed, so the path is looked at again to say why. If it is a real folder or is
    // missing, this returns quietly with dir_ unchanged, and hold then notices that nothing is
    // held.
    struct stat entry {};
    if (lstat(path_.c_str(), &entry) == 0 && (S_ISLNK(entry.st_mode) || !S_ISDIR(entry.st_mode)))
        throw core::FileError(ELOOP, path_,
                              what_ + " « " + path_ + " » a été remplacé par " +
                                  (S_ISLNK(entry.st_mode) ? "un lien symbolique" : "autre chose qu'un dossier") +
                                  " : il n'est pas suivi, rien n'y est plus pris.");
}

void HeldFolder::hold(const std::string &path, const std::string &what) {
    path_ = path;
    what_ = what;
    // Dropping any earlier folder keeps take from comparing the new one with it. path_ and what_
    // are set beforehand because take's messages use them.
    dir_ = Descriptor();
    struct stat entry {};
    // lstat also succeeds on a dangling link, so no folder is made through one; the open below
    // fails and take refuses it.
    if (lstat(path.c_str(), &entry) != 0) core::folders::make_folders(path);
    Descriptor opened{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    // errno is saved at once because the lstat inside take may overwrite it before the throw
    // below.
    const int code = errno;
    take(std::move(opened));
    if (dir_.fd < 0) throw core::FileError(code, path);
}

void HeldFolder::keep() {
    if (path_.empty()) return;
    Descriptor opened{open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (opened.fd < 0 && errno == ENOENT) {
        try {
            core::folders::make_folders(path_);
        } catch (const core::FileError &) {
            return;
        }
        // take is bypassed because a folder just made is another inode than the one held and would
        // be refused as a replacement.
        dir_ = Descriptor{open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        return;
    }
    // Other open failures go through take as well: a link is refused, while a real folder that
    // cannot be opened just now leaves the old descriptor in use.
    take(std::move(opened));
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
    // With root "/srv/in", "/srv/in/show/e1.mkv" gives folder "show" and name "e1.mkv". An entry
    // directly under the root gives an empty folder, for which open_beneath opens the root anew,
    // so the entry owns its descriptor in both cases.
    const std::string folder = relative.find('/') == std::string::npos ? std::string() : parent_of(relative);
    HeldEntry held;
    held.folder = Descriptor{open_beneath(root_fd, folder, O_RDONLY | O_DIRECTORY)};
    if (held.folder.fd < 0 && (errno == ELOOP || errno == EXDEV)) refuse_link_on_the_way(path);
    if (held.folder.fd < 0) throw core::FileError(errno, path);
    // The entry itself is neither opened nor checked: it may be missing or be a link, and the
    // later call on folder and name has to deal with that.
    held.name = std::string(name_of(relative));
    held.path = path;
    return held;
}

}  // namespace core::files
