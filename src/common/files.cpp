#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "common/errors.h"

namespace core::files {

namespace {

[[noreturn]] void fail(int code, const std::string &path) { throw core::FileError(code, path); }

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// The kernel's copy, read and write where it cannot (another file system on
// an old kernel, a special file).
void copy_bytes(int from, int to, off_t size, const std::string &source) {
    off_t done = 0;
    while (done < size) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, size_t(size - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (n < 0) fail(errno, source);
        if (n == 0) return;  // the file shrank meanwhile
        done += n;
    }
    if (done >= size) return;
    if (lseek(from, done, SEEK_SET) < 0 || lseek(to, done, SEEK_SET) < 0) fail(errno, source);
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, source);
        if (n == 0) return;
        for (ssize_t written = 0; written < n;) {
            ssize_t w = write(to, buffer + written, size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail(errno, source);
            written += w;
        }
    }
}

}  // namespace

Temporary create_beside(const std::string &target) {
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    size_t thread_id = std::hash<std::thread::id>()(std::this_thread::get_id());
    Temporary temp;
    for (int attempt = 0; temp.fd < 0; ++attempt) {
        temp.path = folder + "/." + name + "." + std::to_string(getpid()) + "-" +
                    std::to_string(thread_id % 1000000) + "-" + std::to_string(attempt) + ".tmp";
        temp.fd = open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd < 0 && (errno != EEXIST || attempt > 100)) fail(errno, target);
    }
    return temp;
}

void copy_over(const std::string &source, const std::string &target) {
    Descriptor from{open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (from.fd < 0) fail(errno, source);
    struct stat st {};
    if (fstat(from.fd, &st) != 0) fail(errno, source);
    Temporary temp = create_beside(target);
    Descriptor to{temp.fd};
    try {
        copy_bytes(from.fd, to.fd, st.st_size, source);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(to.fd, times) != 0 || fchmod(to.fd, st.st_mode & 07777) != 0) fail(errno, target);
        int closing = close(to.fd);
        to.fd = -1;
        if (closing != 0) fail(errno, target);
        if (rename(temp.path.c_str(), target.c_str()) != 0) fail(errno, target);
    } catch (...) {
        unlink(temp.path.c_str());
        throw;
    }
}

void move_over(const std::string &source, const std::string &target) {
    if (rename(source.c_str(), target.c_str()) == 0) return;
    if (errno != EXDEV) fail(errno, source);
    copy_over(source, target);
    if (unlink(source.c_str()) != 0) fail(errno, source);
}

}  // namespace core::files
