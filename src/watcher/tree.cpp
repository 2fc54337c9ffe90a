#include "watcher/tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/errors.h"
#include "common/release_tokens.h"

namespace core::watcher {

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

// nullptr (errno set) when the folder cannot be opened.
std::unique_ptr<DIR, FolderCloser> open_folder(const std::string &folder) {
    return std::unique_ptr<DIR, FolderCloser>(opendir(folder.c_str()));
}

bool passed_over(int code) { return code == EACCES || code == ENOENT || code == ENOTDIR; }

void walk_folder(const std::string &folder, size_t depth,
                 const std::function<void(const WalkEntry &)> &visit,
                 const std::function<void()> &tick, size_t &seen) {
    std::vector<DirEntry> entries;
    try {
        entries = list_folder(folder);
    } catch (const FileError &e) {
        if (passed_over(e.code)) return;
        throw;
    }
    for (const DirEntry &entry : entries) {
        if (tick && ++seen % 256 == 0) tick();
        const std::string path = join(folder, entry.name);
        visit(WalkEntry{path, entry.name, entry.kind, depth});
        if (entry.kind == EntryKind::Folder) walk_folder(path, depth + 1, visit, tick, seen);
    }
}

}  // namespace

std::vector<DirEntry> list_folder(const std::string &folder) {
    auto dir = open_folder(folder);
    if (!dir) throw FileError(errno, folder);
    std::vector<DirEntry> entries;
    for (;;) {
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
            case DT_UNKNOWN: {
                struct stat st;
                const std::string path = join(folder, name);
                kind = lstat(path.c_str(), &st) == 0 ? kind_of(st) : EntryKind::Other;
                break;
            }
            default: kind = EntryKind::Other;
        }
        entries.push_back({std::string(name), kind});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    return entries;
}

void walk_sorted(const std::string &root, const std::function<void(const WalkEntry &)> &visit,
                 const std::function<void()> &tick) {
    size_t seen = 0;
    walk_folder(root, 1, visit, tick, seen);
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path, EntryKind kind) {
    if (kind == EntryKind::File) return true;
    if (kind != EntryKind::Link) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_entry(const std::string &path, EntryKind kind) {
    return kind == EntryKind::Folder || (kind == EntryKind::Link && is_folder(path));
}

std::optional<long long> file_size(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_size);
}

std::optional<std::string> real_path(const std::string &path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // pathlib keeps a leading "//" as its own root.
    const size_t root = path.starts_with("//") && !path.starts_with("///") ? 2 : path.starts_with("/") ? 1 : 0;
    if (slash < root) return path.substr(0, root);
    return path.substr(0, std::max(slash, root));
}

std::string_view name_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string &folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string with_suffix(const std::string &path, std::string_view suffix) {
    const std::string_view name = name_of(path);
    const std::string_view old = tokens::path_suffix(name);
    std::string result = path.substr(0, path.size() - old.size());
    result += suffix;
    return result;
}

bool is_finished_folder(const std::string &folder) {
    const std::string name(name_of(folder));
    // Listed once, and only when an entry named after the folder is missing;
    // a folder that cannot be listed holds nothing more.
    std::optional<std::vector<DirEntry>> listing;
    bool listed = false;
    auto holds = [&](std::string_view suffix) {
        if (exists(join(folder, name + std::string(suffix)))) return true;
        if (!listed) {
            listed = true;
            try {
                listing = list_folder(folder);
            } catch (const FileError &) {
            }
        }
        return listing && std::any_of(listing->begin(), listing->end(), [&](const DirEntry &e) {
                   return std::string_view(e.name).ends_with(suffix);
               });
    };
    return holds(".torrent") && holds(".nfo");
}

bool is_finished_loose_file(const std::string &file) {
    return exists(with_suffix(file, ".torrent")) && exists(with_suffix(file, ".nfo"));
}

bool in_finished_release(const std::string &file, const std::optional<std::string> &stop) {
    const std::string folder = parent_of(file);
    std::string current = folder;
    while ((!stop || current != *stop) && parent_of(current) != current) {
        if (is_finished_folder(current)) return true;
        current = parent_of(current);
    }
    return stop && folder == *stop && is_finished_loose_file(file);
}

}  // namespace core::watcher
