#include "selvane/keys.h"
#include "selvane/key_names.h"

#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace core::selvane {

bool non_interactive() {
    if (core::truth(core::module_attr("NON_INTERACTIVE"))) return true;
    // Under a test runner nothing may wait for a key, terminal or not.
    py::object runner_test = py::module_::import("os").attr("environ").attr("get")("PYTEST_CURRENT_TEST");
    if (!runner_test.is_none() && core::truth(runner_test)) return true;
    return !stdin_is_terminal();
}

bool stdin_is_terminal() {
    py::object stdin_ = py::getattr(py::module_::import("sys"), "stdin", py::none());
    if (stdin_.is_none()) return false;
    bool terminal = false;
    // A closed or broken stream offers no terminal.
    core::ordinary_error_of(
        [&] { terminal = core::has_attr(stdin_, "isatty") && core::truth(stdin_.attr("isatty")()); });
    return terminal;
}

bool windows_console() {
    py::object platform = py::module_::import("sys").attr("platform");
    return platform.equal(py::str("win32"));
}

namespace {

// One byte from the console runtime's get-character function (the host's msvcrt).
int console_byte(const py::object &console_runtime) {
    py::object byte = console_runtime.attr("getch")();
    if (!PyBytes_Check(byte.ptr()) || PyBytes_GET_SIZE(byte.ptr()) != 1)
        throw core::TypeError("msvcrt.getch doit rendre un octet.");
    return static_cast<unsigned char>(PyBytes_AS_STRING(byte.ptr())[0]);
}

py::object read_windows_key() {
    py::object console_runtime = py::module_::import("msvcrt");
    if (!core::truth(console_runtime.attr("kbhit")())) return py::none();
    const std::optional<std::string> key =
        windows_key(console_byte(console_runtime), [&] { return console_byte(console_runtime); });
    return key ? py::object(py::str(*key)) : py::object(py::none());
}

}  // namespace

#ifdef _WIN32

namespace {

py::object read_posix_key() { return py::none(); }

}  // namespace

KeySession::KeySession() {}
KeySession::~KeySession() {}

#else

namespace {

// A fatal signal (the terminal closed, a kill, Ctrl+\\) would end the process
// with the terminal left without echo. While the key mode is on, such a
// signal first puts the saved attributes back, then takes its default
// course. A signal the program handles itself is left to it.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t fatal_restore_fd = -1;
termios fatal_restore_attributes{};

extern "C" void restore_terminal_then_end(int signal_number) {
    const int saved_errno = errno;
    // TCSANOW: a terminal that has gone must not hold the process back.
    if (fatal_restore_fd >= 0) tcsetattr(fatal_restore_fd, TCSANOW, &fatal_restore_attributes);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);  // delivered as soon as this handler returns
    errno = saved_errno;
}

class FatalSignalGuard {
public:
    FatalSignalGuard(int fd, const termios &saved)
        : outer_fd_(fatal_restore_fd), outer_attributes_(fatal_restore_attributes) {
        fatal_restore_fd = -1;
        fatal_restore_attributes = saved;
        fatal_restore_fd = fd;
        struct sigaction ours {};
        ours.sa_handler = &restore_terminal_then_end;
        sigemptyset(&ours.sa_mask);
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            struct sigaction current {};
            installed_[i] = sigaction(kFatalSignals[i], nullptr, &current) == 0 &&
                            !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL &&
                            sigaction(kFatalSignals[i], &ours, nullptr) == 0;
        }
    }
    ~FatalSignalGuard() {
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            struct sigaction current {};
            // Put the default back unless the program has installed a handler meanwhile.
            if (!installed_[i] || sigaction(kFatalSignals[i], nullptr, &current) != 0 ||
                current.sa_handler != &restore_terminal_then_end)
                continue;
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            sigemptyset(&default_action.sa_mask);
            sigaction(kFatalSignals[i], &default_action, nullptr);
        }
        fatal_restore_fd = -1;
        fatal_restore_attributes = outer_attributes_;
        fatal_restore_fd = outer_fd_;
    }
    FatalSignalGuard(const FatalSignalGuard &) = delete;
    FatalSignalGuard &operator=(const FatalSignalGuard &) = delete;

private:
    int outer_fd_;  // a guard nested in another one gives its terminal back
    termios outer_attributes_;
    bool installed_[std::size(kFatalSignals)] = {};
};

struct SessionState {
    int depth = 0;
    int fd = -1;
    termios saved{};
    std::optional<FatalSignalGuard> guard;
};

SessionState &session_state() {
    static SessionState state;
    return state;
}

// The descriptor of standard input when it is a terminal, else -1.
int stdin_terminal_fd() {
    py::object stdin_ = py::getattr(py::module_::import("sys"), "stdin", py::none());
    if (stdin_.is_none() || !core::has_attr(stdin_, "isatty")) return -1;
    if (!core::truth(stdin_.attr("isatty")())) return -1;
    return stdin_.attr("fileno")().cast<int>();
}

core::RuntimeError terminal_error(const char *what, int code = errno) {
    return core::RuntimeError(std::string("Clavier : ") + what + " (" + core::french_reason(code) + ").");
}

void enter_key_mode(int fd, const termios &saved) {
    termios mode = saved;
    mode.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys already typed stay queued and are read.
    if (tcsetattr(fd, TCSANOW, &mode) != 0) throw terminal_error("réglage du terminal impossible");
}

void restore_mode(int fd, const termios &saved) {
    py::gil_scoped_release nogil;  // TCSADRAIN waits for the output to leave
    tcsetattr(fd, TCSADRAIN, &saved);
}

// Waits until fd has input (or hangs up). timeout < 0 waits for ever. The
// wait is cut in slices so that Ctrl+C raises KeyboardInterrupt at once.
bool wait_readable(int fd, double timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout < 0 ? 0 : timeout);
    for (;;) {
        int slice_ms = 50;
        if (timeout >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            slice_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(50, left.count())));
        }
        pollfd entry{fd, POLLIN, 0};
        int ready;
        int error;
        {
            py::gil_scoped_release nogil;
            ready = ::poll(&entry, 1, slice_ms);
            error = errno;
        }
        if (ready > 0) return true;
        if (ready < 0 && error != EINTR) throw terminal_error("attente du clavier impossible", error);
        core::throw_if_signalled();
        if (timeout >= 0 && clock::now() >= deadline) return false;
    }
}

// One character in standard input's own text decoding, read byte by byte so
// that nothing beyond it leaves the terminal's queue. End of input gives "".
py::str read_char(int fd, py::object &decoder) {
    for (int taken = 0; taken < 8; ++taken) {
        wait_readable(fd, -1);
        unsigned char byte = 0;
        ssize_t got = ::read(fd, &byte, 1);
        if (got == 0) return py::str("");
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                core::throw_if_signalled();
                --taken;
                continue;
            }
            throw terminal_error("lecture du clavier impossible");
        }
        py::str out = decoder.attr("decode")(py::bytes(reinterpret_cast<const char *>(&byte), 1));
        if (py::len(out) > 0) return out;
    }
    throw core::RuntimeError("Clavier : touche illisible dans l'encodage de l'entrée standard.");
}

// The UTF-8 form of a character, or "" for one that has none (a lone
// surrogate of a surrogateescape stream): such a key names nothing.
std::string utf8_of(const py::str &text) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<size_t>(size));
}

py::object make_decoder() {
    py::object stdin_ = py::module_::import("sys").attr("stdin");
    py::object encoding = py::getattr(stdin_, "encoding", py::none());
    py::object errors = py::getattr(stdin_, "errors", py::none());
    if (encoding.is_none()) encoding = py::str("utf-8");
    if (errors.is_none()) errors = py::str("strict");
    return py::module_::import("codecs").attr("getincrementaldecoder")(encoding)(errors);
}

// Puts the attributes saved by one standalone call back, on every way out.
class CallRestore {
public:
    CallRestore(int fd, const termios &saved) : fd_(fd), saved_(saved), guard_(fd, saved) {}
    ~CallRestore() { restore_mode(fd_, saved_); }

private:
    int fd_;
    termios saved_;
    FatalSignalGuard guard_;
};

py::object read_posix_key() {
    int fd = stdin_terminal_fd();
    if (fd < 0) return py::none();
    if (!wait_readable(fd, 0)) return py::none();

    std::optional<CallRestore> restore;
    SessionState &state = session_state();
    if (state.depth == 0 || state.fd != fd) {
        termios saved{};
        if (tcgetattr(fd, &saved) != 0) throw terminal_error("lecture des réglages du terminal impossible");
        restore.emplace(fd, saved);
        enter_key_mode(fd, saved);
    }

    py::object decoder = make_decoder();
    py::str first = read_char(fd, decoder);
    std::string ch = utf8_of(first);
    if (ch != "\x1b") {
        if (auto name = posix_plain_name(ch)) return py::str(*name);
        return first;
    }
    if (!wait_readable(fd, 0.05)) return py::str("escape");
    std::string tail = utf8_of(read_char(fd, decoder));
    tail += utf8_of(read_char(fd, decoder));
    if (posix_sequence_needs_third(tail)) tail += utf8_of(read_char(fd, decoder));
    if (auto name = posix_sequence_name(tail)) return py::str(*name);
    return py::str("escape");
}

}  // namespace

KeySession::KeySession() {
    // The Windows console reader takes its keys from the console runtime, in no terminal mode.
    if (windows_console()) return;
    SessionState &state = session_state();
    if (state.depth > 0) {
        ++state.depth;
        active_ = true;
        return;
    }
    try {
        int fd = stdin_terminal_fd();
        if (fd < 0 || tcgetattr(fd, &state.saved) != 0) return;
        state.guard.emplace(fd, state.saved);
        enter_key_mode(fd, state.saved);
        state.fd = fd;
    } catch (py::error_already_set &error) {
        state.guard.reset();
        if (!core::is_ordinary(error)) throw;
        return;  // no usable terminal: the reader answers None by itself
    } catch (const std::exception &) {
        state.guard.reset();
        return;
    }
    state.depth = 1;
    active_ = true;
}

KeySession::~KeySession() {
    if (!active_) return;
    SessionState &state = session_state();
    if (--state.depth == 0) {
        restore_mode(state.fd, state.saved);
        state.guard.reset();
        state.fd = -1;
    }
}

#endif

py::object get_key() {
    py::object key = py::none();
    core::ordinary_error_of([&] { key = windows_console() ? read_windows_key() : read_posix_key(); });
    return key;
}

py::object poll_key() { return core::module_attr("KeyReader").attr("get_key")(); }

}  // namespace core::selvane
