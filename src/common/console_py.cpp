#include "common/console.h"

#include "common/args.h"
#include "common/binding.h"
#include "common/module_init.h"
#include "common/palette.h"
#include "common/strings.h"

#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "common/errors.h"
#include "common/files.h"
#include "common/folder_walk.h"
#endif

namespace py = pybind11;
using namespace pybind11::literals;

namespace core {

namespace {

// The columns of the terminal that `file` writes to; 0 when it writes to none.
long long terminal_columns(const py::object &file) {
    long long columns = 0;
    ordinary_error_of([&] {
        if (!truth(file.attr("isatty")())) return;
        columns = py::module_::import("os").attr("get_terminal_size")(file.attr("fileno")()).attr("columns").cast<long long>();
    });
    return columns;
}

// The console's size as rich reckons it (148 columns, as it was made), made
// no wider than the terminal it writes to: a screen drawn wider than the
// terminal wraps, and a region drawn again in place then leaves copies of
// itself behind.
py::object size_within_terminal(py::object self) {
    const py::object &base_size = kept([] { return py::module_::import("rich.console").attr("Console").attr("size"); });
    py::object size = base_size.attr("fget")(self);
    const long long columns = terminal_columns(self.attr("file"));
    if (columns <= 0 || columns >= size.attr("width").cast<long long>()) return size;
    return py::type::of(size)(columns, size.attr("height"));
}

}  // namespace

py::object make_module_console() {
    const py::object &module_console = kept([] {
        py::object console = py::module_::import("rich.console").attr("Console");
        py::dict body;
        body["__doc__"] = "rich's Console, 148 columns wide or as wide as a narrower terminal it writes to.";
        body["__module__"] = "core";
        body["size"] = py::module_::import("builtins").attr("property")(
            py::cpp_function(&size_within_terminal), console.attr("size").attr("fset"));
        return py::module_::import("builtins").attr("type")("ModuleConsole", py::make_tuple(console), body);
    });
    return module_console("force_terminal"_a = true, "color_system"_a = "auto", "width"_a = 148);
}

void switch_streams_to_utf8() {
    py::module_ sys = py::module_::import("sys");
    if (!has_attr(sys.attr("stdout"), "reconfigure")) return;
    ordinary_error_of([&] {
        sys.attr("stdout").attr("reconfigure")("encoding"_a = "utf-8", "errors"_a = "replace");
        sys.attr("stderr").attr("reconfigure")("encoding"_a = "utf-8", "errors"_a = "replace");
    });
}

#ifndef _WIN32
namespace {

extern "C" void interrupt_only(int) {}

// A thread already blocked writing to a stream given up (a display's refresh)
// still waits on the old pipe: a signal without SA_RESTART ends its write,
// which the host retries on the descriptor, now /dev/null.
void wake_blocked_writers(const std::vector<int> &streams) {
    const int wake = SIGRTMIN + 3;
    struct sigaction quiet {};
    quiet.sa_handler = &interrupt_only;
    sigemptyset(&quiet.sa_mask);
    // Left in place: a signal still on its way must find a handler, not the default that ends the process.
    if (::sigaction(wake, &quiet, nullptr) != 0) return;
    const pid_t self = ::getpid();
    const long me = ::syscall(SYS_gettid);
    std::vector<folders::Entry> tasks;
    try {
        tasks = folders::list("/proc/self/task");
    } catch (const FileError &) {
        return;
    }
    for (const folders::Entry &task : tasks) {
        const long tid = std::strtol(task.name.c_str(), nullptr, 10);
        if (tid <= 0 || tid == me) continue;
        // "<number> <first argument> ...": the call the thread is blocked in, and its descriptor.
        const files::Descriptor calls{::open(("/proc/self/task/" + task.name + "/syscall").c_str(),
                                             O_RDONLY | O_CLOEXEC)};
        char text[128] = {};
        if (calls.fd < 0 || ::read(calls.fd, text, sizeof text - 1) <= 0) continue;
        char *rest = nullptr;
        const long call = std::strtol(text, &rest, 10);
        if (rest == text || (call != SYS_write && call != SYS_writev)) continue;
        const long fd = std::strtol(rest, nullptr, 16);
        if (std::find(streams.begin(), streams.end(), fd) != streams.end())
            ::syscall(SYS_tgkill, self, tid, wake);
    }
}

}  // namespace
#endif

void give_up_stalled_streams(int grace_ms) {
#ifndef _WIN32
    std::vector<pollfd> waiting{{STDOUT_FILENO, POLLOUT, 0}, {STDERR_FILENO, POLLOUT, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (!waiting.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return;
        // A stream that takes output, or that has failed (its writes fail at once), stays as it is.
        std::erase_if(waiting, [](const pollfd &stream) { return stream.revents != 0; });
        for (pollfd &stream : waiting) stream.revents = 0;
    }
    std::vector<int> given_up;
    for (const pollfd &stream : waiting) {
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0) break;
        if (::dup2(nowhere, stream.fd) >= 0) given_up.push_back(stream.fd);
        ::close(nowhere);
    }
    if (!given_up.empty()) wake_blocked_writers(given_up);
#else
    (void)grace_ms;
#endif
}

void give_up_stalled_output(int grace_ms) {
    py::gil_scoped_release unlocked;
    give_up_stalled_streams(grace_ms);
}

void print_line(py::handle renderable) { module_attr("console").attr("print")(renderable); }

void print_line(const std::string &markup) { print_line(py::str(markup)); }

void print_blank() { module_attr("console").attr("print")(); }

py::str visible(py::handle text, bool keep_line_feeds) {
    py::str whole = py::str(text);
    args::CarriedText carried = args::carried_text(whole, "text");
    if (!str::has_control_character(carried.utf8)) return whole;
    return carried.derived(str::visible_controls(carried.utf8, keep_line_feeds)).str();
}

py::str shown(py::handle text) {
    return kept([] { return py::module_::import("rich.markup").attr("escape"); })(visible(text));
}

py::str bold(const char *colour, const py::object &text) {
    return concat({py::str("[bold "), py::str(colour), py::str("]"), text, py::str("[/bold "),
                   py::str(colour), py::str("]")});
}

py::str coloured(const char *colour, const py::object &text) {
    return concat({py::str("["), py::str(colour), py::str("]"), text, py::str("[/"),
                   py::str(colour), py::str("]")});
}

py::str dim_in(const char *colour, const py::object &text) {
    return concat({py::str("[dim "), py::str(colour), py::str("]"), text, py::str("[/dim "),
                   py::str(colour), py::str("]")});
}

py::str dimmed(const py::object &text) { return concat({py::str("[dim]"), text, py::str("[/dim]")}); }

void bind_palette(py::module_ &m) {
    using namespace palette;
    for (auto [name, value] : {std::pair{"C_PRIMARY", C_PRIMARY}, {"C_BLUE", C_BLUE}, {"C_GREEN", C_GREEN},
                               {"C_YELLOW", C_YELLOW}, {"C_MUTED", C_MUTED}, {"C_DARK", C_DARK},
                               {"C_BORDER", C_BORDER}, {"C_BG_BLUE", C_BG_BLUE}, {"C_RED", C_RED},
                               {"C_WHITE", C_WHITE}})
        m.attr(name) = value;
}

}  // namespace core
