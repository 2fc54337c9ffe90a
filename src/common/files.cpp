#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "common/beneath.h"
#include "common/errors.h"
#include "common/regular_open.h"

namespace core::files {

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

int Descriptor::release() noexcept {
    const int given = fd;
    fd = -1;
    return given;
}

std::string read_at(int fd, uint64_t offset, uint64_t length, const std::string &path) {
    std::string bytes(static_cast<size_t>(length), '\0');
    for (size_t done = 0; done < bytes.size();) {
        ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw core::FileError(errno, path);
        if (got == 0) throw core::FileError(0, path, "Le fichier « " + path + " » a raccourci pendant la lecture.");
        done += size_t(got);
    }
    return bytes;
}

namespace {

// `file`, just opened at `path` (`no_link`: without following a link),
// when it is a regular file; anything else is refused. `st` receives its status.
Descriptor regular(Descriptor file, const std::string &path, bool no_link, struct stat &st) {
    if (file.fd < 0 && errno == ELOOP && no_link)
        throw core::FileError(ELOOP, path, "« " + path + " » est un lien symbolique : il n'est pas lu.");
    if (file.fd < 0 || fstat(file.fd, &st) != 0) throw core::FileError(errno, path);
    if (!S_ISREG(st.st_mode)) throw core::FileError(0, path, "« " + path + " » n'est pas un fichier ordinaire : il n'est pas lu.");
    return file;
}

constexpr int kReading = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// What a file that is no regular file is, in a refusal.
const char *kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "tube nommé";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "périphérique";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISDIR(mode)) return "dossier";
    return "fichier spécial";
}

// open_regular, whose refusal of a special file ends with `outcome`.
Descriptor open_regular_or(const Place &file, struct stat &st, int access, const std::string &outcome) {
    const bool no_link = file.folder != AT_FDCWD;
    Descriptor opened{open_regular_fd(file.folder, file.name.c_str(), access, no_link, st)};
    if (opened.fd >= 0) return opened;
    if (errno == 0)
        throw core::FileError(EINVAL, file.shown,
                              std::string("N'est pas un fichier ordinaire (") + kind_of(st.st_mode) +
                                  ") : " + file.shown + ". " + outcome);
    if (errno == ELOOP && no_link) refuse_link_on_the_way(file.shown);
    throw core::FileError(errno, file.shown);
}

// At most `limit` bytes of `fd` up to its end. The size may change under
// us: the buffer starts at `expected` bytes and grows up to the limit.
std::string read_up_to(int fd, uint64_t expected, size_t limit, const std::string &path) {
    std::string bytes(size_t(std::min<uint64_t>(expected, limit)), '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= limit) break;
            bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 1), limit));
        }
        ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw core::FileError(errno, path);
        if (got == 0) break;
        done += size_t(got);
    }
    bytes.resize(done);
    bytes.shrink_to_fit();
    return bytes;
}

}  // namespace

Descriptor open_regular(const Place &file, struct stat &st, int access) {
    return open_regular_or(file, st, access, "Il n'est pas lu.");
}

Descriptor open_regular(const std::string &path, struct stat &st, int access) {
    return open_regular(at_path(path), st, access);
}

Descriptor open_regular(const std::string &path, int access) {
    struct stat st {};
    return open_regular(at_path(path), st, access);
}

std::string read_head(const std::string &path, size_t cap) {
    struct stat st {};
    const std::string absolute = path.starts_with('/') ? path : std::filesystem::absolute(path).native();
    const Descriptor root{open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) throw core::FileError(errno, "/");
    std::string_view below_root = absolute;
    while (below_root.starts_with('/')) below_root.remove_prefix(1);
    Descriptor opened{open_beneath(root.fd, below_root, kReading)};
    if (opened.fd < 0 && errno == ELOOP)
        throw core::FileError(ELOOP, path, "« " + path + " » passe par un lien symbolique : il n'est pas lu.");
    const Descriptor file = regular(std::move(opened), path, true, st);
    return read_up_to(file.fd, uint64_t(st.st_size), cap, path);
}

std::string read_own_small(const std::string &path, size_t cap) { return read_own_small(at_path(path), cap); }

std::string read_own_small(const Place &place, size_t cap) {
    const std::string &path = place.shown;
    struct stat st {};
    const Descriptor file =
        regular(Descriptor{openat(place.folder, place.name.c_str(), kReading | O_NOFOLLOW)}, path, true, st);
    if (st.st_uid != geteuid())
        throw core::FileError(EPERM, path, "« " + path + " » appartient à un autre utilisateur : il n'est pas lu.");
    const std::string too_big = "« " + path + " » est trop grand pour être le nôtre : il n'est pas lu.";
    if (uint64_t(st.st_size) > cap) throw core::FileError(EFBIG, path, too_big);
    // One byte past the cap tells a file that grew beyond it since fstat.
    std::string bytes = read_up_to(file.fd, uint64_t(st.st_size) + 1, cap + 1, path);
    if (bytes.size() > cap) throw core::FileError(EFBIG, path, too_big);
    return bytes;
}

namespace {

[[noreturn]] void fail(int code, const std::string &path) { throw core::FileError(code, path); }

void write_all(int fd, std::string_view data, const std::string &path) {
    for (size_t written = 0; written < data.size();) {
        ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, path);
        written += size_t(n);
    }
}

// A failed copy names the side at fault: a full disk is the target's.
const std::string &culprit(int code, const std::string &source, const std::string &target) {
    return code == ENOSPC || code == EDQUOT || code == EFBIG ? target : source;
}

// The kernel's copy, read and write where it cannot (another file system on
// an old kernel, a special file).
void copy_bytes(int from, int to, off_t size, const std::string &source, const std::string &target,
                const Checkpoint &between_chunks) {
    const size_t chunk = std::max<size_t>(between_chunks.chunk_bytes, 1);
    off_t done = 0;
    while (done < size) {
        if (between_chunks) between_chunks();
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, std::min(size_t(size - done), chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (n < 0) fail(errno, culprit(errno, source, target));
        if (n == 0) return;  // the file shrank meanwhile
        done += n;
    }
    if (done >= size) return;
    if (lseek(from, done, SEEK_SET) < 0 || lseek(to, done, SEEK_SET) < 0) fail(errno, source);
    std::vector<char> buffer(std::min(size_t(1) << 20, chunk));
    for (size_t since_check = 0;;) {
        if (between_chunks && since_check >= chunk) {
            between_chunks();
            since_check = 0;
        }
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, source);
        if (n == 0) return;
        write_all(to, std::string_view(buffer.data(), size_t(n)), target);
        since_check += size_t(n);
    }
}

// The folder entry of a renamed file reaches the disk too.
void sync_folder_of(const Place &entry) {
    const std::string folder = parent_of(entry.name);
    Descriptor dir{openat(entry.folder, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || fsync(dir.fd) != 0) fail(errno, parent_of(entry.shown));
}

// Where a filled temporary file goes: over `target`, or to `target` only
// while that name is free.
enum class Landing { Replacing, OnFreeName };

// A temporary file beside `target` (made with `create_mode`, the umask
// applying), filled by `fill(fd)`, then renamed to `target`; removed on every
// failure.
template <typename Fill>
void through_temporary(const Place &target, Fill fill, bool durable = false, Landing landing = Landing::Replacing,
                       mode_t create_mode = 0666) {
    Temporary temp = create_beside(target, create_mode);
    Descriptor &to = temp.file;
    fill(to.fd);
    if (durable && fsync(to.fd) != 0) fail(errno, target.shown);
    int closing = close(to.release());
    if (closing != 0) fail(errno, target.shown);
    const Place made{temp.folder, temp.path, target.shown};
    const bool landed = landing == Landing::Replacing
                            ? renameat(made.folder, made.name.c_str(), target.folder, target.name.c_str()) == 0
                            : rename_to_free_name(made, target);
    if (!landed) fail(errno, target.shown);
    temp.keep();
    if (durable) sync_folder_of(target);
}

// Twelve characters of 36; a collision only costs another try (O_EXCL).
std::string random_tag() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{(uint64_t(std::random_device{}()) << 32) ^
                                        std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    std::string tag(12, ' ');
    for (char &c : tag) c = alphabet[pick(engine)];
    return tag;
}

}  // namespace

Temporary::Temporary(Temporary &&other) noexcept
    : file(std::move(other.file)),
      path(std::exchange(other.path, {})),
      folder(other.folder),
      kept_(std::exchange(other.kept_, true)) {}

Temporary::~Temporary() {
    file = Descriptor();
    if (!kept_ && !path.empty()) unlinkat(folder, path.c_str(), 0);
}

Temporary create_beside(const Place &target, mode_t mode) {
    // Beside a bare name held in its folder: in that folder.
    const bool bare = target.name.find('/') == std::string::npos;
    const std::string folder = bare ? std::string() : parent_of(target.name) + "/";
    Temporary temp;
    temp.folder = target.folder;
    for (int attempt = 0; temp.file.fd < 0; ++attempt) {
        // The name becomes ours (to remove) only once this open made the file.
        std::string candidate = folder + "." + random_tag() + ".tmp";
        temp.file = Descriptor{openat(target.folder, candidate.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
        if (temp.file.fd >= 0) temp.path = std::move(candidate);
        else if (errno != EEXIST || attempt > 100) fail(errno, target.shown);
    }
    return temp;
}

// No fsync: right after a large copy it would wait for the whole copy to reach
// the disk; the rename alone keeps a half-written file from ever showing.
void write_over(const std::string &target, std::string_view data) { write_over(at_path(target), data); }

void write_over(const Place &target, std::string_view data) {
    through_temporary(target, [&](int fd) { write_all(fd, data, target.shown); });
}

void write_durably(const std::string &target, std::string_view data) { write_durably(at_path(target), data); }

void write_durably(const Place &target, std::string_view data) {
    through_temporary(target, [&](int fd) { write_all(fd, data, target.shown); }, true);
}

namespace {

// `data` written through a temporary file made with `mode` already: a file
// opened by others while it was still empty and readable would let them
// read what is written into it later.
void write_with_mode(const Place &target, std::string_view data, mode_t mode, bool durable, Landing landing) {
    through_temporary(
        target,
        [&](int fd) {
            if (fchmod(fd, mode) != 0) fail(errno, target.shown);
            write_all(fd, data, target.shown);
        },
        durable, landing, mode);
}

}  // namespace

void write_over(const std::string &target, std::string_view data, mode_t mode) {
    write_over(at_path(target), data, mode);
}

void write_over(const Place &target, std::string_view data, mode_t mode) {
    write_with_mode(target, data, mode, false, Landing::Replacing);
}

void write_durably_to_free_name(const std::string &target, std::string_view data, mode_t mode) {
    write_with_mode(at_path(target), data, mode, true, Landing::OnFreeName);
}

namespace {

// Status of a place: a name held in its folder is never followed past.
int stat_at(const Place &entry, struct stat &st) {
    return fstatat(entry.folder, entry.name.c_str(), &st, entry.folder == AT_FDCWD ? 0 : AT_SYMLINK_NOFOLLOW);
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `entry` still names the file whose status was `before`, with the
// same size and times: a writer that appends to it, cuts it, rewrites it or
// puts another file in its place moves one of them.
bool unchanged_since(const Place &entry, const struct stat &before) {
    struct stat now {};
    return stat_at(entry, now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
           now.st_size == before.st_size && same_time(now.st_mtim, before.st_mtim) &&
           same_time(now.st_ctim, before.st_ctim);
}

constexpr const char *kNothingMoved = "Rien n'a été déplacé";
constexpr const char *kNothingCopied = "Rien n'a été copié";

[[noreturn]] void refuse_still_written(const std::string &source, const std::string &outcome) {
    throw core::FileError(EBUSY, source,
                          "Le fichier est encore en cours d'écriture : " + source + ". " + outcome +
                              " ; relancez une fois le fichier complet.");
}

// The copy made; returns the source's status as it was when the copy began.
// A source written meanwhile is refused (`outcome` says what became of the
// placement) before the copy takes the target's name: the copy would hold
// it cut at its old size.
struct stat copy_through_temporary(const Place &source, const Place &target, bool durable, Landing landing,
                                   const Checkpoint &between_chunks, const char *outcome = kNothingCopied) {
    struct stat st {};
    const Descriptor from = open_regular_or(source, st, O_RDONLY, std::string(outcome) + ".");
    through_temporary(
        target,
        [&](int fd) {
            copy_bytes(from.fd, fd, st.st_size, source.shown, target.shown, between_chunks);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            if (futimens(fd, times) != 0 || fchmod(fd, st.st_mode & 07777) != 0) fail(errno, target.shown);
            if (!unchanged_since(source, st)) refuse_still_written(source.shown, outcome);
        },
        durable, landing);
    return st;
}

// The file system cannot refuse a taken name in a rename, or make a hard link.
bool lacks_the_way(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EPERM; }

bool same_file(const Place &a, const Place &b) {
    struct stat at_a {}, at_b {};
    return fstatat(a.folder, a.name.c_str(), &at_a, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(b.folder, b.name.c_str(), &at_b, AT_SYMLINK_NOFOLLOW) == 0 && at_a.st_dev == at_b.st_dev &&
           at_a.st_ino == at_b.st_ino;
}

}  // namespace

bool rename_to_free_name(const Place &from, const Place &to, FreeName first) {
    if (first == FreeName::Rename) {
        if (renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EPERM || !lacks_the_way(errno)) return false;
    }
    if (first != FreeName::Claim) {
        if (linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), 0) == 0) {
            if (unlinkat(from.folder, from.name.c_str(), 0) == 0) return true;
            const int code = errno;
            unlinkat(to.folder, to.name.c_str(), 0);
            errno = code;
            return false;
        }
        // EPERM too: no hard links on this file system, or none allowed to this file.
        if (!lacks_the_way(errno)) return false;
    }
    Descriptor claim{openat(to.folder, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (claim.fd < 0) return false;
    if (renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0) return true;
    const int code = errno;
    unlinkat(to.folder, to.name.c_str(), 0);
    errno = code;
    return false;
}

void copy_over(const std::string &source, const std::string &target, const Checkpoint &between_chunks) {
    copy_over(at_path(source), at_path(target), between_chunks);
}

void copy_over(const Place &source, const Place &target, const Checkpoint &between_chunks) {
    copy_through_temporary(source, target, false, Landing::Replacing, between_chunks);
}

void copy_to_free_name(const std::string &source, const std::string &target, const Checkpoint &between_chunks) {
    copy_to_free_name(at_path(source), at_path(target), between_chunks);
}

void copy_to_free_name(const Place &source, const Place &target, const Checkpoint &between_chunks) {
    copy_through_temporary(source, target, false, Landing::OnFreeName, between_chunks);
}

namespace {


[[noreturn]] void refuse_unremovable(int code, const std::string &path, const std::string &outcome = kNothingMoved) {
    throw core::FileError(code, path,
                          std::string("Impossible de retirer la source de son dossier (") + french_reason(code) +
                              ") : " + path + ". " + outcome + " ; rendez-la supprimable, puis relancez.");
}

// The copy of a move that cannot end removed again, so that the source stays
// the one whole file; what the user is told of the move.
std::string undo_copy(const Place &copy) {
    if (unlinkat(copy.folder, copy.name.c_str(), 0) == 0 || errno == ENOENT) return kNothingMoved;
    return std::string("Sa copie n'a pas pu être retirée (") + french_reason(errno) + ") et reste aussi : " +
           copy.shown;
}

}  // namespace

void require_removable(const Place &entry) {
    if (faccessat(entry.folder, parent_of(entry.name).c_str(), W_OK, AT_EACCESS) != 0)
        refuse_unremovable(errno, entry.shown);
}

void move_to_free_name(const std::string &source, const std::string &target, const Checkpoint &between_chunks) {
    move_to_free_name(at_path(source), at_path(target), between_chunks);
}

namespace {

// A rename moves the entry as it is now. One put in the video's place since
// it was checked (by a user who can write the folder it lies in), a link
// above all, would land in the release and lead every later step (the
// clean-up, the hashing, the seeding) to whatever it names: it goes back
// where it was, and nothing is moved.
void refuse_unless_regular(const Place &source, const Place &target) {
    struct stat st {};
    if (fstatat(target.folder, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return;
    if (renameat2(target.folder, target.name.c_str(), source.folder, source.name.c_str(), RENAME_NOREPLACE) != 0 &&
        S_ISLNK(st.st_mode))
        unlinkat(target.folder, target.name.c_str(), 0);
    if (S_ISLNK(st.st_mode)) refuse_link_on_the_way(source.shown);
    throw core::FileError(EINVAL, source.shown,
                          "N'est pas un fichier ordinaire : " + source.shown + ". " + kNothingMoved + ".");
}

}  // namespace

// Across file systems the copy is flushed to disk before the source goes:
// a power cut right after the unlink must not take the only whole copy.
void move_to_free_name(const Place &source, const Place &target, const Checkpoint &between_chunks) {
    if (rename_to_free_name(source, target)) {
        refuse_unless_regular(source, target);
        return;
    }
    if (errno == EEXIST && same_file(source, target)) return;
    if (errno == EEXIST) fail(EEXIST, target.shown);
    if (errno != EXDEV) fail(errno, source.shown);
    require_removable(source);
    const struct stat at_start =
        copy_through_temporary(source, target, true, Landing::OnFreeName, between_chunks, kNothingMoved);
    // The copy holds the source as it was when it began: bytes written since
    // would go with the source.
    if (!unchanged_since(source, at_start)) refuse_still_written(source.shown, undo_copy(target));
    if (unlinkat(source.folder, source.name.c_str(), 0) == 0) return;
    const int code = errno;
    // Two whole files would make the next run refuse its own copy as another release.
    refuse_unremovable(code, source.shown, undo_copy(target));
}

bool is_temporary_name(std::string_view name) {
    if (name.size() != 17 || name.front() != '.' || name.substr(13) != ".tmp") return false;
    for (char c : name.substr(1, 12))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

void remove_leftover_temporaries(const std::string &folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (is_temporary_name(it->path().filename().native()) && it->is_regular_file(kind_ec) &&
            !it->is_symlink(kind_ec))
            unlink(it->path().c_str());
    }
}

unsigned long link_count(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) fail(errno, path);
    return static_cast<unsigned long>(st.st_nlink);
}

std::filesystem::path resolved(const std::filesystem::path &path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path));
}

std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // pathlib keeps a leading "//" as its own root.
    const size_t root = path.starts_with("//") && !path.starts_with("///") ? 2 : path.starts_with("/") ? 1 : 0;
    if (slash < root) return path.substr(0, root);
    return path.substr(0, std::max(slash, root));
}

std::string_view name_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace core::files
