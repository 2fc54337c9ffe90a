#include "analyzer/helper_session.h"

#include "analyzer/mediainfo_fields.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char **environ;

namespace core::analyzer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSlice = std::chrono::milliseconds(100);

bool send_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL: a helper gone away is an answer, not a SIGPIPE.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int slice_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, kSlice.count()));
}

}  // namespace

bool HelperSession::start(const std::string &program, int &error) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The helper lives as long as we do: a descriptor another thread opened
    // without close-on-exec must not stay open in it for that long.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the host ignores it; the helper must not
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string name = program;
    char *argv[] = {name.data(), nullptr};
    pid_t child = 0;
    // posix_spawn neither forks the host's memory nor runs code in the child
    // that could meet a lock held by another thread.
    const int status = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (status != 0) {
        ::close(ends[0]);
        error = status;
        return false;
    }
    pid_ = child;
    owner_ = ::getpid();
    stream_ = ends[0];
    program_ = program;
    return true;
}

bool HelperSession::alive() {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return true;
    // Exited and now reaped (or reaped by someone else): nothing left to stop.
    ::close(stream_);
    stream_ = -1;
    pid_ = 0;
    return false;
}

void HelperSession::stop() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(stream_);
    stream_ = -1;
    pid_ = 0;
}

void HelperSession::forget_inherited() {
    if (pid_ == 0 || owner_ == ::getpid()) return;
    // Our copy of the stream after a fork: the helper is the parent's.
    ::close(stream_);
    stream_ = -1;
    pid_ = 0;
}

HelperSession::Result HelperSession::end_with(Outcome outcome, int signal) {
    stop();
    Result result;
    result.outcome = outcome;
    result.signal = signal;
    return result;
}

pid_t HelperSession::pid() {
    forget_inherited();
    if (pid_ != 0) alive();
    return pid_;
}

HelperSession::Result HelperSession::ask(const std::string &program, const std::string &request,
                                         double seconds,
                                         const std::function<bool()> &interrupted) {
    forget_inherited();
    if (pid_ != 0 && (program != program_ || !alive())) stop();
    const std::string framed = frame(request);
    bool sent = false;
    // A helper found dead when the request goes out died idle: no file is to
    // blame, and a fresh one gets the request. Twice means it cannot serve.
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (pid_ == 0) {
            Result failed;
            if (!start(program, failed.error)) {
                failed.outcome = Outcome::Unstartable;
                return failed;
            }
        }
        sent = send_all(stream_, framed);
        if (!sent && attempt == 0) stop();
    }
    const auto limit = std::chrono::duration<double>(seconds > 0 ? std::min(seconds, 1e9) : 0.0);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    FrameReader reader;
    std::string message;
    char buffer[1 << 16];
    bool ended = !sent;
    while (!ended) {
        switch (reader.next(message)) {
            case FrameReader::State::Ready:
                // One answer and nothing more, or the stream is out of step.
                if (!reader.empty()) return end_with(Outcome::Garbled);
                return Result{Outcome::Answer, std::move(message), 0, 0};
            case FrameReader::State::Broken: return end_with(Outcome::Garbled);
            case FrameReader::State::Incomplete: break;
        }
        if (Clock::now() >= deadline) return end_with(Outcome::Timeout);
        pollfd answer{stream_, POLLIN, 0};
        const int ready = ::poll(&answer, 1, slice_ms(deadline));
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (interrupted()) return end_with(Outcome::Interrupted);
            continue;
        }
        const ssize_t got = ready < 0 ? -1 : ::read(stream_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) ended = true;
        else reader.feed(buffer, static_cast<size_t>(got));
    }
    // The helper closed its side: it is dying or dead. How it ended tells a
    // crash from a helper that merely wrote no answer.
    while (true) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno == ECHILD)) {
            Result result;
            result.outcome = got == pid_ && WIFSIGNALED(status) ? Outcome::Crashed : Outcome::Garbled;
            result.signal = result.outcome == Outcome::Crashed ? WTERMSIG(status) : 0;
            ::close(stream_);
            stream_ = -1;
            pid_ = 0;
            return result;
        }
        if (Clock::now() >= deadline) return end_with(Outcome::Timeout);
        if (interrupted()) return end_with(Outcome::Interrupted);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace core::analyzer
