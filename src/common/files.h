// Files written for the user appear whole or not at all: they are written
// under a temporary name beside the target and renamed over it. Plain C++
// on POSIX paths (file-system bytes); failures throw core::FileError.
#pragma once

#include <string>
#include <string_view>

namespace core::files {

// A new, empty file beside `target` under a short unique hidden temporary
// name (".<12 random letters or digits>.tmp"), open for writing; the umask
// applies. Short, so that every name legal for the target stays legal.
struct Temporary {
    int fd = -1;
    std::string path;
};
Temporary create_beside(const std::string &target);

// `data` written to `target` through a temporary file renamed over it: a
// crash, Ctrl+C or a full disk leaves the old file or the new one, never a
// half file, and no temporary file behind.
void write_over(const std::string &target, std::string_view data);
// The same, flushed to disk (file and folder entry) before it returns: for a
// file that must survive a power cut, such as an undo journal.
void write_durably(const std::string &target, std::string_view data);

// `source` copied to `target` through a temporary file renamed over it: the
// kernel copies (copy_file_range, a reflink where the file system offers
// one), then the timestamps (nanoseconds) and permission bits follow. An
// existing target stays whole until the rename replaces it.
void copy_over(const std::string &source, const std::string &target);

// `source` moved to `target`, replacing it: a rename on the same file
// system; across file systems a complete copy_over first, flushed to disk
// (file and folder entry), the source removed only after it.
void move_over(const std::string &source, const std::string &target);

}  // namespace core::files
