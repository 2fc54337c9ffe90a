// The check an input video passes before anything is made from it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace core::processor {

// Refuses a path that is missing, that is not an ordinary file (a folder, a
// FIFO, a device) or whose suffix (file-system bytes) `supported` does not
// take. `shown` is the path as the messages show it. Throws core::FileError
// (ENOENT for a missing file, the failure's errno otherwise) or
// core::ValueError (a container the analyser does not read).
void check_input_file(const std::filesystem::path &path, const std::string &shown,
                      const std::function<bool(std::string_view suffix)> &supported);

}  // namespace core::processor
