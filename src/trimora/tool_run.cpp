#include "trimora/tool_run.h"

#include "common/errors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace core::trimora {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw FileError(errno, "pipe");
        // Above the standard streams, whatever this process left open, so
        // that putting them in place in the tool never closes one of them.
        read = above_streams(ends[0]);
        write = above_streams(ends[1]);
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }

private:
    static int above_streams(int fd) {
        if (fd > STDERR_FILENO) return fd;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(fd);
        if (moved < 0) throw FileError(error, "pipe");
        return moved;
    }
};

// The tool, killed and reaped when the run is left before it ended.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        reap();
    }
    int reap() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return status;
    }
};

// Where the tool may be: its own path, or each folder of PATH, as the
// system's exec would look.
std::vector<std::string> places_of(const std::string &tool) {
    if (tool.find('/') != std::string::npos) return {tool};
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> places;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        places.push_back((folder.empty() ? std::string(".") : folder) + "/" + tool);
        start = end + 1;
    }
    return places;
}

void close_others(const std::vector<int> &kept) {
    // Between fork and exec: system calls only.
    unsigned int from = STDERR_FILENO + 1;
    for (const int fd : kept) {
        if (fd < static_cast<int>(from)) continue;
        if (static_cast<unsigned int>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned int>(fd) - 1, 0);
        from = static_cast<unsigned int>(fd) + 1;
    }
    if (::syscall(SYS_close_range, from, ~0U, 0) == 0) return;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = from; fd < std::min(most < 0 ? 1024L : most, 1L << 16); ++fd)
        if (!std::binary_search(kept.begin(), kept.end(), static_cast<int>(fd))) ::close(static_cast<int>(fd));
}

// `open_fds`: `kept` and the report pipe, sorted.
[[noreturn]] void become_tool(char *const *args, const std::vector<char *> &places, const std::vector<int> &kept,
                              const std::vector<int> &open_fds, int out, int err, int report, pid_t parent) {
#ifdef __linux__
    // Killed with the thread that started it; a parent already gone before
    // the request took effect (the tool would belong to another process) ends it now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
#else
    (void)parent;
#endif
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The host ignores these for itself; the tool gets the usual defaults.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    for (const int fd : kept) ::fcntl(fd, F_SETFD, 0);
    close_others(open_fds);
    int first = 0;
    for (char *place : places) {
        ::execve(place, args, environ);
        if (errno != ENOENT && errno != ENOTDIR && first == 0) first = errno;
    }
    const int error = first != 0 ? first : errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

void append_from(int fd, std::string &into, bool &open) {
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) into.append(chunk, static_cast<size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string> &argv, const double *limit_seconds, const std::vector<int> &kept,
                 const std::function<void()> &check_stop) {
    if (argv.empty()) throw ValueError("Aucun outil à lancer.");
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    // Everything the new process needs is made here: between fork and exec it may only make system calls.
    std::vector<std::string> args_kept = argv;
    std::vector<char *> args;
    for (std::string &arg : args_kept) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> places_kept = places_of(argv.front());
    std::vector<char *> places;
    for (std::string &place : places_kept) places.push_back(place.data());
    Pipe out, err, report;
    std::vector<int> open_fds = kept;
    open_fds.push_back(report.write);
    std::sort(open_fds.begin(), open_fds.end());
    Child child;
    const pid_t parent = ::getpid();
    child.pid = ::fork();
    if (child.pid < 0) throw FileError(errno, argv.front());
    if (child.pid == 0) become_tool(args.data(), places, kept, open_fds, out.write, err.write, report.write, parent);
    out.close_write();
    err.close_write();
    report.close_write();

    // Nothing comes through the report pipe once the exec has succeeded: it closes with the exec.
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(report.read, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        child.reap();
        throw FileError(exec_error, argv.front());
    }

    ToolRun run;
    bool out_open = true, err_open = true;
    const auto tick = std::chrono::milliseconds(100);
    for (;;) {
        if (check_stop) check_stop();
        std::chrono::milliseconds wait = tick;
        if (limit_seconds != nullptr) {
            const auto left = std::chrono::duration<double>(*limit_seconds) - (Clock::now() - started);
            if (left.count() < 0) {
                run.timed_out = true;
                ::kill(child.pid, SIGKILL);
                child.reap();
                return run;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        if (!out_open && !err_open) {
            int status = 0;
            const pid_t ended = ::waitpid(child.pid, &status, WNOHANG);
            if (ended == child.pid) {
                child.pid = -1;
                run.returncode = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
                return run;
            }
            // Both outputs closed, the tool not yet ended: a short wait, then ask again.
            wait = std::min(wait, std::chrono::milliseconds(5));
            ::poll(nullptr, 0, static_cast<int>(wait.count()));
            continue;
        }
        pollfd streams[2] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}};
        const int ready = ::poll(streams, 2, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) throw FileError(errno, argv.front());
        if (ready <= 0) continue;
        if (streams[0].revents != 0) append_from(out.read, run.out, out_open);
        if (streams[1].revents != 0) append_from(err.read, run.err, err_open);
    }
}

}  // namespace core::trimora
