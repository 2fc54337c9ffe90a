// Files written for the user appear whole or not at all: they are written
// under a temporary name beside the target and renamed over it. Plain C++
// on POSIX paths (file-system bytes); failures throw core::FileError.
#pragma once

#include <string>

namespace core::files {

// A new, empty file beside `target` under a unique hidden temporary name
// (".<name>.<pid>-<thread>-<n>.tmp"), open for writing; the umask applies.
struct Temporary {
    int fd = -1;
    std::string path;
};
Temporary create_beside(const std::string &target);

// `source` copied to `target` through a temporary file renamed over it: the
// kernel copies (copy_file_range, a reflink where the file system offers
// one), then the timestamps (nanoseconds) and permission bits follow. An
// existing target stays whole until the rename replaces it.
void copy_over(const std::string &source, const std::string &target);

// `source` moved to `target`, replacing it: a rename on the same file
// system; across file systems a complete copy_over first, the source
// removed only after it.
void move_over(const std::string &source, const std::string &target);

}  // namespace core::files
