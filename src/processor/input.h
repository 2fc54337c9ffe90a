// The check an input video passes before anything is made from it.
#pragma once

#include <filesystem>
#include <string>

namespace core::processor {

// Refuses a path that is missing, that is not an ordinary file (a folder, a
// FIFO, a device) or that is not a supported video (common/videos.h).
// `shown` is the path as the messages show it. Throws core::FileError
// (ENOENT for a missing file, the failure's errno otherwise) or
// core::ValueError (a container the analyser does not read).
void check_input_file(const std::filesystem::path &path, const std::string &shown);
// The same for `path` (absolute, normalised), which lies below `folder` (an
// arrival folder that another user may write): reached beneath it, no link
// on the way followed, the file's own name included. A link is refused with
// one French line naming `path` (core::FileError, ELOOP).
void check_input_file_beneath(const std::filesystem::path &folder, const std::filesystem::path &path,
                              const std::string &shown);

// Refuses a path given as a folder of episodes that is missing
// (FileNotFoundError "Dossier introuvable : ") or that is not a folder, a
// video file for instance (NotADirectoryError "N'est pas un dossier : ").
void check_input_folder(const std::filesystem::path &path, const std::string &shown);

}  // namespace core::processor
