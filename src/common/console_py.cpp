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

#include <cerrno>
#include <chrono>
#endif

namespace py = pybind11;
using namespace pybind11::literals;

namespace core {

py::object make_module_console() {
    return py::module_::import("rich.console")
        .attr("Console")("force_terminal"_a = true, "color_system"_a = "auto", "width"_a = 148);
}

void switch_streams_to_utf8() {
    py::module_ sys = py::module_::import("sys");
    if (!has_attr(sys.attr("stdout"), "reconfigure")) return;
    ordinary_error_of([&] {
        sys.attr("stdout").attr("reconfigure")("encoding"_a = "utf-8", "errors"_a = "replace");
        sys.attr("stderr").attr("reconfigure")("encoding"_a = "utf-8", "errors"_a = "replace");
    });
}

void give_up_stalled_output(int grace_ms) {
#ifndef _WIN32
    std::vector<pollfd> waiting{{STDOUT_FILENO, POLLOUT, 0}, {STDERR_FILENO, POLLOUT, 0}};
    {
        py::gil_scoped_release unlocked;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
        while (!waiting.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return;
            // A stream that takes output, or that has failed (its writes fail at once), stays as it is.
            std::erase_if(waiting, [](const pollfd &stream) { return stream.revents != 0; });
            for (pollfd &stream : waiting) stream.revents = 0;
        }
    }
    for (const pollfd &stream : waiting) {
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0) return;
        ::dup2(nowhere, stream.fd);
        ::close(nowhere);
    }
#else
    (void)grace_ms;
#endif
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
