// The arrival tree as the watcher reads it: the finished-release tests and
// pathlib's lexical path pieces, on native path bytes (POSIX). Listings and
// walks are those of common/folder_walk.h.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/folder_walk.h"

namespace core::watcher {

namespace folders = core::folders;

// pathlib's lexical pieces of a normalised path text.
using core::files::name_of;
using core::files::parent_of;
std::string with_suffix(const std::string &path, std::string_view suffix);

// Whether `path` lies strictly below `folder`; both resolved.
bool lies_below(std::string_view path, std::string_view folder);

// A folder holding, directly, a ".torrent" entry and a ".nfo" entry, each
// named after the folder or any name.
bool is_finished_folder(const std::string &folder);
// A file with a ".torrent" and a ".nfo" of its own stem beside it.
bool is_finished_loose_file(const std::string &file);

// Whether a video lies in a finished release: some folder between it and
// `stop` (exclusive; up to the file-system root without one) is finished,
// or, with a stop folder that is its own folder, it is a finished loose file.
bool in_finished_release(const std::string &file, const std::optional<std::string> &stop);

// Whether a file name's lower-cased suffix is one of `extensions` (the
// watcher's own copy of the supported suffixes, which callers may change).
bool has_video_suffix(std::string_view name, const std::set<std::string> &extensions);

// Every regular file (links followed) at any depth under `root` whose name
// has one of `extensions`, in sorted walk order; a folder that cannot be
// read holds nothing.
std::vector<std::string> videos_under(const std::string &root, const std::set<std::string> &extensions);

// The walk of the scan of the arrival folder: every regular file (links
// followed) whose name has one of `extensions` and no side-file suffix, and
// that lies in no folder named as a download (Safari's bundle), in
// sorted walk order, with what the disk says of it. It only reads the disk
// (no interpreter lock needed); the caller, which holds the processed set,
// picks the new videos among them. The walk starts from the arrival folder
// held open on `held` (see folders::walk_held), named `watch` in the paths.
struct ScanEntry {
    std::string path;
    std::optional<std::string> real;  // the resolved path, when the system could resolve it
    bool sample = false;
    std::optional<folders::FileFacts> file;  // none when the file could not be read meanwhile
};
std::vector<ScanEntry> scan_entries(int held, const std::string &watch, const std::set<std::string> &extensions,
                                    const std::function<void()> &tick);

// The entries of the arrival folder that are not finished releases yet: each
// loose video without its torrent and NFO, and each folder that is not
// finished with every entry at any depth inside it. Throws
// core::FileError when the arrival folder cannot be listed.
std::vector<std::string> unfinished_entries(const std::string &watch, const std::set<std::string> &extensions);

// Every supported video at any depth under `root` that is no download in
// progress (nor in a folder named as one), no sample and none of `targets`
// (resolved paths), in sorted walk
// order; empty when the listing fails anywhere. Only regular files count: a
// link, to a file or a folder, is not followed. A video is one file however
// many names it has: a name of a target's file (`target_ids`), or of a file
// found earlier in the walk, is no further candidate.
std::vector<std::string> candidate_videos(const std::string &root, const std::set<std::string> &targets,
                                          const std::set<folders::FileId> &target_ids = {});

// Where the downloads in progress at any depth under `root` will lie once
// finished, as videos (video_once_downloaded): files, and folders a tool
// downloads into as one bundle; a folder that cannot be read holds none.
std::vector<std::string> downloads_below(const std::string &root);

// Removes the folders under `watch` that are empty, deepest first, so that a
// chain of empty folders goes in one pass; a folder holding a torrent or an
// NFO stays, and so does `watch`. Throws core::FileError when a folder
// cannot be listed.
void remove_emptied_folders(const std::string &watch, const std::function<void()> &tick);

}  // namespace core::watcher
