/*
 * Lists folders and walks trees in name order, and answers small questions about single paths. A
 * walk by path opens its root and goes on as a walk from a held descriptor; below that,
 * sub-folders are opened relative to their parent's descriptor, and the joined path only serves
 * the visitor and the messages. A folder is read whole before its entries are visited. Failures to
 * list, walk or create throw FileError, save those that Unreadable::PassOver skips; the path
 * questions answer false or nullopt instead.
 */
#include "common/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/errors.h"
#include "common/files.h"

namespace core::folders {

namespace {

EntryKind kind_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

struct FolderCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// Covers a folder that is closed to us, gone, or replaced by a file or a link since it was listed.
// Other codes, such as EMFILE or EIO, still stop a walk that passes over, so it does not end early
// in silence.
bool passed_over(int code) { return code == EACCES || code == ENOENT || code == ENOTDIR || code == ELOOP; }

// The entries of the folder open on `fd`, sorted; `folder` names it in errors.
std::vector<Entry> list_open(int fd, const std::string &folder) {
    // closedir also closes the descriptor under the stream, so the stream gets a duplicate: `fd`
    // must stay open for fstatat here and openat in walk_folder.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw FileError(errno, folder);
    std::unique_ptr<DIR, FolderCloser> dir(fdopendir(own));
    if (!dir) {
        const int code = errno;
        // A failed fdopendir leaves the descriptor with us; errno is saved first because close may
        // change it.
        close(own);
        throw FileError(code, folder);
    }
    std::vector<Entry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent *d = readdir(dir.get());
        if (d == nullptr) {
            if (errno != 0) throw FileError(errno, folder);
            break;
        }
        std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        EntryKind kind;
        switch (d->d_type) {
            case DT_DIR: kind = EntryKind::Folder; break;
            case DT_REG: kind = EntryKind::File; break;
            case DT_LNK: kind = EntryKind::Link; break;
            // Some file systems do not report a type. An entry that vanished before this call is
            // kept, as Other.
            case DT_UNKNOWN: {
                struct stat st;
                kind = fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st) : EntryKind::Other;
                break;
            }
            default: kind = EntryKind::Other;
        }
        entries.push_back({std::string(name), kind});
    }
    // Byte order, whatever order the file system gives: "10" comes before "9", and "B" before "a".
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
}

// The folder open on `fd` walked: each sub-folder is opened from it without
// following a link, so a folder swapped for a link since it was listed is
// never entered.
void walk_folder(int fd, const std::string &folder, size_t depth, const std::function<void(const WalkEntry &)> &visit,
                 Unreadable unreadable, const std::function<void()> &tick, size_t &seen) {
    std::vector<Entry> entries;
    // Only the listing is guarded: a FileError thrown by `visit` or `tick` always reaches the
    // caller.
    try {
        entries = list_open(fd, folder);
    } catch (const FileError &e) {
        if (unreadable == Unreadable::PassOver && passed_over(e.code)) return;
        throw;
    }
    for (const Entry &entry : entries) {
        // `seen` runs on through the whole recursion, so the first tick comes at the 256th entry
        // of the tree, not of one folder.
        if (tick && ++seen % 256 == 0) tick();
        const std::string path = join(folder, entry.name);
        // A folder is visited before its contents, and even when opening it then fails.
        visit(WalkEntry{path, entry.name, entry.kind, depth});
        if (entry.kind != EntryKind::Folder) continue;
        const core::files::Descriptor child{
            openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (child.fd < 0) {
            if (unreadable == Unreadable::PassOver && passed_over(errno)) continue;
            throw FileError(errno, path);
        }
        // `child` stays open during the recursion, so a walk holds one descriptor per level.
        walk_folder(child.fd, path, depth + 1, visit, unreadable, tick, seen);
    }
}

}  // namespace

std::string join(const std::string &folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::vector<Entry> list(const std::string &folder) {
    const core::files::Descriptor dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) throw FileError(errno, folder);
    return list_open(dir.fd, folder);
}

void walk(const std::string &root, const std::function<void(const WalkEntry &)> &visit, Unreadable unreadable,
          const std::function<void()> &tick) {
    // A root that is itself a link is followed, unlike the folders below it.
    const core::files::Descriptor dir{open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        if (unreadable == Unreadable::PassOver && passed_over(errno)) return;
        throw FileError(errno, root);
    }
    walk_held(dir.fd, root, visit, unreadable, tick);
}

// `root_fd` stays the caller's to close.
void walk_held(int root_fd, const std::string &root, const std::function<void(const WalkEntry &)> &visit,
               Unreadable unreadable, const std::function<void()> &tick) {
    size_t seen = 0;
    if (root_fd < 0) {
        if (unreadable == Unreadable::PassOver) return;
        throw FileError(EBADF, root);
    }
    walk_folder(root_fd, root, 1, visit, unreadable, tick, seen);
}

// Links are followed, so a dangling link does not exist here.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `kind` comes from a listing; only a link costs a stat.
bool is_regular_file(const std::string &path, EntryKind kind) {
    if (kind == EntryKind::File) return true;
    if (kind != EntryKind::Link) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_entry(const std::string &path, EntryKind kind) {
    return kind == EntryKind::Folder || (kind == EntryKind::Link && is_folder(path));
}

std::optional<std::string> real_path(const std::string &path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// One stat fills everything, so identity, link count and stamp belong together. Times become
// nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<FileFacts> file_facts(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileFacts{{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)},
                     static_cast<unsigned long long>(st.st_nlink),
                     {static_cast<long long>(st.st_size),
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                      static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec}};
}

std::optional<Stamp> stamp(const std::string &path) {
    const std::optional<FileFacts> facts = file_facts(path);
    if (!facts) return std::nullopt;
    return facts->stamp;
}

std::optional<FileId> file_id(const std::string &path) {
    const std::optional<FileFacts> facts = file_facts(path);
    if (!facts) return std::nullopt;
    return facts->id;
}

// Climbs to the first existing folder, then creates downwards; the climb also ends where parent_of
// returns its argument, as for "/".
void make_folders(const std::string &path) {
    if (is_folder(path)) return;
    if (const std::string parent = core::files::parent_of(path); parent != path) make_folders(parent);
    // EEXIST is accepted when another process made the folder meanwhile; a file under that name
    // throws.
    if (mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && is_folder(path))) throw FileError(errno, path);
}

}  // namespace core::folders
