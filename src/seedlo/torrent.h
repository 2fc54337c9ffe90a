// The private torrent builder: content scan, piece hashing on a worker pool,
// bencoded metainfo and its atomic write. Plain C++ on byte-string paths
// (the file system's own encoding); no Python in here.
#pragma once

#include <openssl/evp.h>

#include "common/errors.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core::seedlo {

constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = 1073741824;

using core::FileError;

int64_t optimal_piece_size(int64_t total_bytes);
// min(processors, 8), or 4 when the count is unknown.
int hashing_threads(std::optional<long long> processors);

const std::vector<std::string> &exclude_globs();
// fnmatch-style match ('*' crosses '/', '?' one byte), ASCII case folded.
bool glob_match(std::string_view pattern, std::string_view text);
// A side file: a glob matches its name or its path inside the folder, both casefolded.
bool is_excluded(std::string_view name, std::string_view relative_path);

// What tells that a file's bytes may have changed: read before hashing and
// compared after it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp &) const = default;
};

struct FileEntry {
    std::string path;                     // absolute
    std::vector<std::string> components;  // path inside the folder
    int64_t length = 0;
    FileStamp stamp;
};

struct Content {
    std::string root;  // the resolved target
    std::string name;  // its last component
    bool single_file = false;
    int64_t total_size = 0;  // every regular file below the target, side files included
    std::vector<FileEntry> files;  // what goes into the torrent, in torrent order
    int64_t content_size = 0;
};

// `root` is absolute with links resolved.
Content scan(const std::string &root);

void create_folders(const std::string &folder);

// Throws when a file of `content` was replaced, resized or written since the
// scan: its torrent would describe bytes the file no longer holds.
void check_unchanged(const Content &content);

// Hashes the concatenation of `files` piece by piece on `threads` workers.
// Workers claim pieces in turn and read them with pread; memory per worker is
// one read buffer, whatever the piece and file sizes.
class PieceHasher {
public:
    PieceHasher(const std::vector<FileEntry> &files, int64_t piece_size, int threads);
    ~PieceHasher();
    PieceHasher(const PieceHasher &) = delete;
    PieceHasher &operator=(const PieceHasher &) = delete;

    int64_t piece_count() const { return piece_count_; }
    // Blocks until the count of done pieces differs from `seen`, the work
    // ends or `timeout` passes; returns the count of done pieces.
    int64_t wait(int64_t seen, std::chrono::milliseconds timeout);
    // Rethrows the first worker failure, if any.
    void check() const;
    // The file holding the end of the furthest finished piece.
    size_t current_file() const;
    // Stops the workers after their current read and waits for them.
    void stop();
    // The 20-byte digests in piece order; valid once every piece is done.
    std::string digests() const;

private:
    void work();
    void hash_piece(int64_t index, EVP_MD_CTX *ctx, std::vector<unsigned char> &buffer,
                    int &fd, size_t &fd_file);

    const std::vector<FileEntry> &files_;
    std::vector<int64_t> starts_;
    int64_t piece_size_;
    int64_t total_;
    int64_t piece_count_;
    std::vector<std::array<unsigned char, 20>> digests_;
    std::atomic<int64_t> next_{0};
    std::atomic<int64_t> done_{0};
    std::atomic<int64_t> furthest_{-1};
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::exception_ptr failure_;
    int running_ = 0;
    std::vector<std::thread> workers_;
};

struct Metainfo {
    std::string announce;
    std::optional<std::string> comment;
    std::string created_by;
    int64_t creation_date = 0;
    std::string source;
    int64_t piece_size = 0;
};

// The bencoded .torrent of `content` with its piece digests.
std::string encode_metainfo(const Metainfo &meta, const Content &content,
                            const std::string &digests);

// True when `path` names the target or one of the files its torrent
// hashes (the same file, whatever the name): writing there would destroy it.
bool is_part_of(const std::string &path, const Content &content);

// Whether `bytes` are one whole bencoded dictionary that holds an "info"
// dictionary: a torrent.
bool reads_as_torrent(std::string_view bytes);
// When the file at `output` is a torrent of ours, its other names in the
// content (a hard link of the torrent left in the folder it describes) are
// that torrent, not content: they leave the content.
void leave_out_torrent(const std::string &output, Content &content);

}  // namespace core::seedlo
