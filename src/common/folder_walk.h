// Folder listings and walks on native path bytes (POSIX), sorted by name so
// that the same tree gives the same order on every machine. One walker for
// the package: pick what an unreadable folder means with `Unreadable`.
//
//   core::folders::walk(root, [&](const core::folders::WalkEntry &e) {
//       if (core::folders::is_regular_file(e.path, e.kind)) found.push_back(e.path);
//   });
//   core::folders::walk(root, visit, core::folders::Unreadable::Throw);  // any failure throws
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::folders {

enum class EntryKind { Folder, File, Link, Other };

struct Entry {
    std::string name;
    EntryKind kind;  // of the entry itself; a link is not followed
};

// folder + "/" + name, without doubling a trailing "/".
std::string join(const std::string &folder, std::string_view name);

// The entries of a folder sorted by name bytes. Throws core::FileError when
// the folder cannot be listed.
std::vector<Entry> list(const std::string &folder);

struct WalkEntry {
    const std::string &path;  // folder + "/" + name
    std::string_view name;
    EntryKind kind;
    size_t depth;  // 1 for the entries directly in the root
};

enum class Unreadable {
    PassOver,  // a folder that cannot be read or vanished (the root included) holds nothing, as rglob sees it
    Throw,     // every failure throws core::FileError
};

// Every entry under `root` in sorted pre-order: a folder comes just before
// its own entries. Linked folders are not entered: each folder is opened
// from its parent's descriptor without following a link, so one swapped for
// a link while the walk runs is not entered either. `tick` runs every few
// hundred entries (signals, other threads).
void walk(const std::string &root, const std::function<void(const WalkEntry &)> &visit,
          Unreadable unreadable = Unreadable::PassOver, const std::function<void()> &tick = {});

// The same walk under the folder held open on `root_fd`, named `root` in
// the paths given: what it lists lies beneath that very folder, whatever
// `root` leads to now. A descriptor below 0 is a root that cannot be read.
void walk_held(int root_fd, const std::string &root, const std::function<void(const WalkEntry &)> &visit,
               Unreadable unreadable = Unreadable::PassOver, const std::function<void()> &tick = {});

bool exists(const std::string &path);                           // follows links
bool is_folder(const std::string &path);                        // follows links
bool is_regular_file(const std::string &path, EntryKind kind);  // links followed
bool is_folder_entry(const std::string &path, EntryKind kind);  // links followed
std::optional<std::string> real_path(const std::string &path);  // existing paths only

// Size, modification and change times of a file (links followed), from one
// stat. The change time also moves when a writer sets the other times back.
struct Stamp {
    long long size = 0;
    long long mtime_ns = 0;
    long long ctime_ns = 0;
    bool operator==(const Stamp &) const = default;
};
std::optional<Stamp> stamp(const std::string &path);

// The device and inode of a file (links followed): the names of one file,
// hard links included, share them.
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    auto operator<=>(const FileId &) const = default;
};
std::optional<FileId> file_id(const std::string &path);

// Both of the above and the number of names (hard links) of the file, from
// one stat (links followed).
struct FileFacts {
    FileId id;
    unsigned long long names = 0;
    Stamp stamp;
};
std::optional<FileFacts> file_facts(const std::string &path);

// Creates the folder and its missing parents; an existing folder is fine.
// Throws core::FileError.
void make_folders(const std::string &path);

}  // namespace core::folders
