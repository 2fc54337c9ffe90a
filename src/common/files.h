// Files written for the user appear whole or not at all: they are written
// under a temporary name beside the target and renamed over it. Plain C++
// on POSIX paths (file-system bytes); failures throw core::FileError.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/regular_open.h"

namespace core::files {

// An open file descriptor, closed on every way out of its scope. It has one
// owner: copies are refused, a move hands the descriptor over.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int fd_) : fd(fd_) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : fd(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    ~Descriptor();
    // Gives the descriptor up without closing it.
    int release() noexcept;
};

// A name relative to a folder held open (`folder`, or AT_FDCWD for a plain
// path in `name`), and the path that messages name. The moves and copies
// below act on such places with the *at calls, so that a name held beneath
// a folder (common/beneath.h) is the one acted on, whatever a link swapped
// in above it since would lead to.
struct Place {
    int folder = AT_FDCWD;
    std::string name;
    std::string shown;
};
inline Place at_path(const std::string &path) { return {AT_FDCWD, path, path}; }

// `length` bytes of the file open on `fd`, from `offset`; a file that ends
// before them is an error naming `path`, as a read that fails.
std::string read_at(int fd, uint64_t offset, uint64_t length, const std::string &path);
// A file we read, copy or edit (a video, an artefact), opened without
// waiting as common/regular_open.h says, with `access` (O_RDONLY, or O_RDWR
// for an edit); a name held in its folder is opened without following a
// link. Anything but a regular file (a FIFO, a device, a folder) is refused
// at once with one French line naming the path (core::FileError), as is any
// failure of the open. `st` receives the file's status.
Descriptor open_regular(const Place &file, struct stat &st, int access = O_RDONLY);
Descriptor open_regular(const std::string &path, struct stat &st, int access = O_RDONLY);
Descriptor open_regular(const std::string &path, int access = O_RDONLY);

// At most the first `cap` bytes of the regular file at `path`, opened
// without waiting on a FIFO and without following any link on its way (the
// path is taken as it reads, made absolute): for a text found beside a
// download (an NFO), which may be a FIFO, a device, gigabytes of anything
// or a link to a file of another user. Anything but a regular file reached
// without a link is refused (core::FileError naming the path).
std::string read_head(const std::string &path, size_t cap);

// At most this many bytes in a small file the program reads back (an undo
// journal, an unfinished-release marker, its own state).
constexpr size_t kSmallFileCap = size_t(1) << 20;
// The file at `path`, read without following a link or waiting on a FIFO:
// refused (core::FileError, one French line naming the path) unless it is a
// regular file owned by the effective user and of at most `cap` bytes. Such
// files may have been planted beside a download: nothing read here allocates
// more than the cap.
std::string read_own_small(const std::string &path, size_t cap = kSmallFileCap);
// The same for a name in a folder held open.
std::string read_own_small(const Place &file, size_t cap = kSmallFileCap);

// A new, empty file beside `target` under a short unique hidden temporary
// name (".<12 random letters or digits>.tmp"), open for writing, made with
// the permission bits `mode`; the umask applies. Short, so that every name legal for the target stays legal. The
// file is removed when the object goes, on every way out, unless keep() was
// called once it took its own name (a removal that fails then leaves a
// leftover that remove_leftover_temporaries clears).
struct Temporary {
    Descriptor file;
    std::string path;        // relative to `folder`
    int folder = AT_FDCWD;   // the target's folder, held by the caller

    Temporary() = default;
    Temporary(Temporary &&other) noexcept;
    Temporary &operator=(Temporary &&other) = delete;
    ~Temporary();
    void keep() noexcept { kept_ = true; }

private:
    bool kept_ = false;
};
Temporary create_beside(const Place &target, mode_t mode = 0666);
inline Temporary create_beside(const std::string &target, mode_t mode = 0666) {
    return create_beside(at_path(target), mode);
}

// `data` written to `target` through a temporary file renamed over it: a
// crash, Ctrl+C or a full disk leaves the old file or the new one, never a
// half file, and no temporary file behind.
void write_over(const std::string &target, std::string_view data);
void write_over(const Place &target, std::string_view data);
// The same with the permission bits `mode`, the temporary file made with
// them: for a file that holds a secret (a private torrent's passkey), never
// readable by others, not even while it is written.
void write_over(const std::string &target, std::string_view data, mode_t mode);
void write_over(const Place &target, std::string_view data, mode_t mode);
// The same, flushed to disk (file and folder entry) before it returns: for a
// file that must survive a power cut, such as an undo journal.
void write_durably(const std::string &target, std::string_view data);
void write_durably(const Place &target, std::string_view data);
// The same with the permission bits `mode` (the temporary file made with
// them), to a name that must be free: a file found at `target` is never replaced
// (core::FileError, EEXIST, the temporary file removed). Two processes that
// write the same name at once thus agree on the first one placed.
void write_durably_to_free_name(const std::string &target, std::string_view data, mode_t mode);

// Called between the chunks of a copy (from the copying thread); it throws
// to stop the copy, whose temporary file is then removed. Ctrl+C reaches a
// long copy this way. `chunk_bytes` is the size of those chunks: small
// enough that Ctrl+C is seen within a fraction of a second, large enough
// that the kernel copies at full speed; tests make it small.
struct Checkpoint {
    static constexpr size_t kDefaultChunk = size_t(64) << 20;
    Checkpoint() = default;
    template <typename Call>
        requires(!std::is_same_v<std::decay_t<Call>, Checkpoint>)
    Checkpoint(Call call, size_t chunk = kDefaultChunk) : call(std::move(call)), chunk_bytes(chunk) {}
    explicit operator bool() const { return bool(call); }
    void operator()() const { call(); }

    std::function<void()> call;
    size_t chunk_bytes = kDefaultChunk;
};

// `source` copied to `target` through a temporary file renamed over it: the
// kernel copies (copy_file_range in chunks, a reflink where the file system
// offers one), then the timestamps (nanoseconds) and permission bits follow.
// An existing target stays whole until the rename replaces it. A full disk
// names the target. `target` may be `source` itself: the name then gets a
// file of its own, sharing nothing with the other hard links of the old one.
void copy_over(const std::string &source, const std::string &target, const Checkpoint &between_chunks = {});
void copy_over(const Place &source, const Place &target, const Checkpoint &between_chunks = {});

// The same to a name that must be free: a file found at `target` when the
// copy is done is never replaced (core::FileError, EEXIST, the copy removed).
// Both refuse a source written during the copy (another file under its name,
// or another size or time than when the copy began): the copy is removed
// before it takes the target's name (core::FileError, EBUSY, one French line
// saying the file is still being written).
void copy_to_free_name(const std::string &source, const std::string &target,
                       const Checkpoint &between_chunks = {});
// The same between held places; a source reached through its held folder
// is opened without following a link.
void copy_to_free_name(const Place &source, const Place &target, const Checkpoint &between_chunks = {});

// `source` moved to `target`, which must be free: a file found there is never
// replaced (core::FileError, EEXIST), unless it is another name of the
// source's own file, which stays as a rename leaves it. A rename on the same
// file system; across file systems a complete copy_to_free_name first, flushed
// to disk (file and folder entry), the source removed only after it. A source
// that cannot leave its folder is refused as require_removable says, before
// the copy or, when the removal fails after it, with the copy removed again:
// the source stays the one whole file. So does a source written during the
// copy (another file under its name, or another size or time than when the
// copy began): the copy is removed and the move refused (core::FileError,
// EBUSY, one French line saying the file is still being written).
void move_to_free_name(const std::string &source, const std::string &target,
                       const Checkpoint &between_chunks = {});
// The same between held places (renameat2, linkat, unlinkat relative to
// their folders).
void move_to_free_name(const Place &source, const Place &target, const Checkpoint &between_chunks = {});

// How `from` takes the name `to` without ever replacing a file there: a
// rename that refuses a taken name (renameat2, RENAME_NOREPLACE); where the
// file system lacks it, a new hard link (refused on a taken name), then the
// old name removed; where it has no hard links either, the name claimed by
// an empty file made exclusively, then renamed over. Each way gives way to
// the next only where the file system cannot do it; tests start at a later one.
enum class FreeName { Rename, Link, Claim };
// False with errno set on a failure: EEXIST when `to` is taken.
bool rename_to_free_name(const Place &from, const Place &to, FreeName first = FreeName::Rename);
inline bool rename_to_free_name(const std::string &from, const std::string &to, FreeName first = FreeName::Rename) {
    return rename_to_free_name(at_path(from), at_path(to), first);
}

// Refuses (core::FileError naming `path`, in French) a file whose folder does
// not let it go: no write permission there, a read-only or immutable folder.
// A cheap test made before a long copy; the removal itself may still fail.
void require_removable(const Place &entry);
inline void require_removable(const std::string &path) { require_removable(at_path(path)); }

// Whether a file name has the shape of create_beside's temporary names.
bool is_temporary_name(std::string_view name);
// The temporary files that a killed run left in `folder` removed (regular
// files of that exact shape only); errors are ignored.
void remove_leftover_temporaries(const std::string &folder);

// The number of names (hard links) of the file at `path`, links followed.
unsigned long link_count(const std::string &path);

// Absolute, links and ".." followed where the path exists (pathlib's
// resolve): the form in which two paths are compared.
std::filesystem::path resolved(const std::filesystem::path &path);

// A path text split at its last '/', lexically, as pathlib splits a
// normalised path: the folder ("." when there is no '/'; a root stays a
// root: "/" for "/x" and "/", pathlib's "//" for "//x") and the name after
// it (the whole text when there is no '/').
std::string parent_of(const std::string &path);
std::string_view name_of(std::string_view path);

}  // namespace core::files
