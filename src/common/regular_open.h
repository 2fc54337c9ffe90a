// The one way a file we read, copy or edit is opened. A FIFO or a device put
// at a video's name (by a user who can write the folder it lies in) would
// hold a plain open, or its first read, for ever: the open does not wait
// (O_NONBLOCK), anything but a regular file is closed again, and only then
// are reads made blocking again. Header-only: the MediaInfo helper, which
// links nothing else of the package, opens its files this way too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace core::files {

// `name` (relative to the folder open on `folder`, or a path with
// AT_FDCWD) opened with `access` (O_RDONLY, or O_RDWR for an edit);
// `no_link`: a link at the name is not followed (ELOOP). The descriptor, or
// -1 with errno on a failure; for a file that is no regular file, errno is 0
// and `st` says what it is.
inline int open_regular_fd(int folder, const char *name, int access, bool no_link, struct stat &st) {
    st = {};
    const int fd = openat(folder, name, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0));
    if (fd < 0) return -1;
    int flags = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (flags = fcntl(fd, F_GETFL)) >= 0 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        return fd;
    const int code = st.st_mode != 0 && !S_ISREG(st.st_mode) ? 0 : errno;
    close(fd);
    errno = code;
    return -1;
}

}  // namespace core::files
