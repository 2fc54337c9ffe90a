/*
 * Computes the SHA-1 digest of each piece of the files laid end to end. The constructor records
 * where each file starts and launches the workers, which claim indexes from an atomic counter and
 * write to separate digest slots, so the digests need no lock. The owner alternates wait and check
 * until the count reaches piece_count, then reads digests. The mutex covers the failure, the
 * running count and the raising of the done count. The first failure cancels the other workers and
 * waits for check to rethrow it.
 */
#include "seedlo/torrent.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/files.h"

namespace core::seedlo {

namespace {

// Small enough for the copy to stay in the core's L2 cache while SHA-1 reads it.
constexpr int64_t READ_CHUNK = 128 * 1024;

const EVP_MD *sha1() {
    // Fetched once: an implicit fetch per digest costs a lock in OpenSSL 3.
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

// Frees the context however the worker ends. Creation can give null, which work tests before use.
struct DigestContext {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// Only a reference to `files` is kept: the vector must outlive the hasher and stay unchanged.
// `piece_size` must be above zero.
PieceHasher::PieceHasher(const std::vector<FileEntry> &files, int64_t piece_size, int threads)
    : files_(files), piece_size_(piece_size) {
    int64_t offset = 0;
    // Lengths 5, 3 and 4 give starts 0, 5 and 8 and a total of 12.
    for (const FileEntry &f : files_) {
        starts_.push_back(offset);
        offset += f.length;
    }
    total_ = offset;
    // Rounds up for a short last piece: 12 bytes in pieces of 5 make 3, the last holding 2 bytes.
    piece_count_ = (total_ + piece_size_ - 1) / piece_size_;
    digests_.resize(static_cast<size_t>(piece_count_));
    if (sha1() == nullptr) throw core::RuntimeError("SHA-1 indisponible dans OpenSSL");
    int count = static_cast<int>(std::min<int64_t>(std::max(threads, 1), std::max<int64_t>(piece_count_, 1)));
    try {
        for (int i = 0; i < count; ++i) {
            {
                // Counted before the thread exists, or a quick worker could lower the count before
                // it was raised.
                std::lock_guard lock(mutex_);
                ++running_;
            }
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                std::lock_guard lock(mutex_);
                --running_;
                throw;
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, and destroying a joinable thread
        // would terminate the process.
        stop();
        throw;
    }
}

PieceHasher::~PieceHasher() { stop(); }

void PieceHasher::stop() {
    cancelled_ = true;
    for (std::thread &t : workers_)
        if (t.joinable()) t.join();
}

int64_t PieceHasher::wait(int64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The second condition frees the waiter when the workers have ended without finishing another
    // piece.
    changed_.wait_for(lock, timeout, [&] { return done_.load() != seen || running_ == 0; });
    return done_.load();
}

void PieceHasher::check() const {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

size_t PieceHasher::current_file() const {
    int64_t piece = std::max<int64_t>(furthest_.load(), 0);
    // With the starts above and pieces of 5, piece 1 ends at byte 9, which lies in file 2.
    int64_t last_byte = std::min((piece + 1) * piece_size_, total_) - 1;
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), last_byte) -
                               starts_.begin() - 1);
}

std::string PieceHasher::digests() const {
    std::string out;
    out.reserve(digests_.size() * 20);
    for (const auto &d : digests_) out.append(reinterpret_cast<const char *>(d.data()), d.size());
    return out;
}

void PieceHasher::work() {
    int fd = -1;
    size_t fd_file = 0;
    try {
        DigestContext digest;
        if (digest.ctx == nullptr) throw std::bad_alloc();
        std::vector<unsigned char> buffer(static_cast<size_t>(std::min(READ_CHUNK, piece_size_)));
        while (!cancelled_) {
            int64_t index = next_.fetch_add(1);
            if (index >= piece_count_) break;
            hash_piece(index, digest.ctx, buffer, fd, fd_file);
            // A cancelled hash_piece returns without a digest, so its piece must not be counted.
            if (cancelled_) break;
            {
                // The count is atomic, yet raised under the lock so that wait cannot miss the
                // change between its test and its sleep.
                std::lock_guard lock(mutex_);
                ++done_;
            }
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        cancelled_ = true;
    }
    if (fd >= 0) close(fd);
    {
        // Lowered after any failure is stored, so a waiter that sees zero finds the failure in
        // check.
        std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

void PieceHasher::hash_piece(int64_t index, EVP_MD_CTX *ctx, std::vector<unsigned char> &buffer,
                             int &fd, size_t &fd_file) {
    int64_t offset = index * piece_size_;
    int64_t end = std::min(offset + piece_size_, total_);
    size_t file = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                      starts_.begin() - 1);
    if (EVP_DigestInit_ex(ctx, sha1(), nullptr) != 1) throw core::RuntimeError("SHA-1 : initialisation impossible");
    while (offset < end) {
        const FileEntry &entry = files_[file];
        if (fd < 0 || fd_file != file) {
            if (fd >= 0) close(fd);
            fd = core::files::open_regular(entry.path).release();
            fd_file = file;
#ifdef POSIX_FADV_SEQUENTIAL
            posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        }
        // A piece may span files: bytes 5 to 10 take file 1 up to 8, then file 2.
        int64_t file_end = std::min(end, starts_[file] + entry.length);
        while (offset < file_end) {
            if (cancelled_) return;
            size_t want = static_cast<size_t>(std::min<int64_t>(file_end - offset, buffer.size()));
            // The read position is given explicitly. A short read is fine, as the offset moves by
            // what arrived.
            ssize_t got = pread(fd, buffer.data(), want, offset - starts_[file]);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw FileError(errno, entry.path);
            }
            // End of file before the recorded length; without this test the loop would never
            // advance.
            if (got == 0)
                throw FileError(0, entry.path,
                                "Le fichier « " + entry.path +
                                    " » a raccourci pendant la création du torrent.");
            if (EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(got)) != 1)
                throw core::RuntimeError("SHA-1 : échec du calcul");
            offset += got;
        }
        ++file;
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digests_[static_cast<size_t>(index)].data(), &length) != 1)
        throw core::RuntimeError("SHA-1 : échec de la finalisation");
    // Pieces finish out of order, so the mark is only ever raised; a failed exchange reloads it
    // and compares again.
    int64_t furthest = furthest_.load();
    while (index > furthest && !furthest_.compare_exchange_weak(furthest, index)) {
    }
}

}  // namespace core::seedlo
