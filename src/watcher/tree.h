// The arrival tree as the watcher reads it: the finished-release tests and
// pathlib's lexical path pieces, on native path bytes (POSIX). Listings and
// walks are those of common/folder_walk.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/folder_walk.h"

namespace core::watcher {

namespace folders = core::folders;

// pathlib's lexical pieces of a normalised path text.
std::string parent_of(const std::string &path);
std::string_view name_of(std::string_view path);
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

}  // namespace core::watcher
