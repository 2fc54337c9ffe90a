// The arrival tree as the watcher reads it: sorted folder walks, the
// finished-release tests and lexical path pieces, on native path bytes (POSIX).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::watcher {

enum class EntryKind { Folder, File, Link, Other };

struct DirEntry {
    std::string name;
    EntryKind kind;  // of the entry itself; a link is not followed
};

// The entries of a folder sorted by name bytes, so that the same tree gives
// the same order on every machine. Throws core::FileError when the folder
// cannot be listed.
std::vector<DirEntry> list_folder(const std::string &folder);

struct WalkEntry {
    const std::string &path;  // folder + "/" + name
    std::string_view name;
    EntryKind kind;
    size_t depth;  // 1 for the entries directly in the root
};

// Every entry under `root` in sorted pre-order: a folder comes just before
// its own entries. Linked folders are not entered. A folder that cannot be
// read, or that vanished meanwhile (the root included), is passed over as
// the host's rglob does; any other failure throws. `tick` runs every few hundred entries (signals,
// other threads).
void walk_sorted(const std::string &root, const std::function<void(const WalkEntry &)> &visit,
                 const std::function<void()> &tick = {});

bool exists(const std::string &path);       // follows links
bool is_folder(const std::string &path);    // follows links
bool is_regular_file(const std::string &path, EntryKind kind);  // links followed
bool is_folder_entry(const std::string &path, EntryKind kind);  // links followed
std::optional<long long> file_size(const std::string &path);   // follows links
std::optional<std::string> real_path(const std::string &path);  // existing paths only

// pathlib's lexical pieces of a normalised path text.
std::string parent_of(const std::string &path);
std::string_view name_of(std::string_view path);
std::string join(const std::string &folder, std::string_view name);
std::string with_suffix(const std::string &path, std::string_view suffix);

// A folder holding, directly, a ".torrent" entry and a ".nfo" entry, each
// named after the folder or any name.
bool is_finished_folder(const std::string &folder);
// A file with a ".torrent" and a ".nfo" of its own stem beside it.
bool is_finished_loose_file(const std::string &file);

// Whether a video lies in a finished release: some folder between it and
// `stop` (exclusive; up to the file-system root without one) is finished,
// or, with a stop folder that is its own folder, it is a finished loose file.
bool in_finished_release(const std::string &file, const std::optional<std::string> &stop);

}  // namespace core::watcher
