// The error log: one entry per failure, with its cause, the autopilot's
// next step and the host's report of the exception.
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/palette.h"
#include "watcher/folder_watcher.h"
#include "watcher/state_file.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;

void init_logging(py::object self) {
    ordinary_error_of([&] {
        py::object folder = paths::path_class()(self.attr("log_file")).attr("parent");
        folder.attr("mkdir")("parents"_a = true, "exist_ok"_a = true);
    });
}

// A fault of the program rather than of the files: the package reports
// what goes wrong with files as OSError, ValueError or exactly RuntimeError
// or OverflowError, in French; anything else is a fault to find in the code.
bool is_internal(py::handle error) {
    PyObject *kind = reinterpret_cast<PyObject *>(Py_TYPE(error.ptr()));
    if (kind == PyExc_RuntimeError || kind == PyExc_OverflowError) return false;
    return !PyErr_GivenExceptionMatches(kind, PyExc_OSError) && !PyErr_GivenExceptionMatches(kind, PyExc_ValueError);
}

// The next step the autopilot states for an exception it logs. _log_error
// takes the message and the exception alone, so the loop leaves the step
// here, under the exception's identity, for the time of the call.
struct StatedStep {
    unsigned long long call;
    PyObject *error;  // alive for as long as the step is stated
    std::string text;
};

std::vector<StatedStep> &stated_next_steps() {
    static std::vector<StatedStep> steps;
    return steps;
}

std::string next_step_for(py::handle error) {
    const auto &steps = stated_next_steps();
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (step->error == error.ptr()) return step->text;
    return {};
}

// The traceback report of `error` as the host writes it, cut into the lines
// that the log escapes one by one. A frame or a chain line keeps its line
// breaks; an exception's own text (its message may quote a file name with a
// line feed in it) stays one line whatever it holds.
std::vector<std::string> report_lines(py::handle error) {
    py::object report = py::module_::import("traceback").attr("TracebackException").attr("from_exception")(error);
    py::set own_texts;
    std::vector<py::object> chain{report};
    while (!chain.empty()) {
        py::object link = chain.back();
        chain.pop_back();
        for (py::handle text : link.attr("format_exception_only")()) own_texts.add(text);
        for (const char *next : {"__cause__", "__context__"}) {
            py::object linked = py::getattr(link, next, py::none());
            if (!linked.is_none()) chain.push_back(linked);
        }
        py::object grouped = py::getattr(link, "exceptions", py::none());
        if (!grouped.is_none())
            for (py::handle member : grouped) chain.push_back(py::reinterpret_borrow<py::object>(member));
    }
    std::vector<std::string> lines;
    for (py::handle piece : report.attr("format")()) {
        std::string text = args::carried_text(py::str(piece), "exc").utf8;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (own_texts.contains(piece)) {
            lines.push_back(std::move(text));
            continue;
        }
        for (size_t start = 0;;) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return lines;
}

// What happened, in French where the host says it in English: a system
// error by its reason and the paths it names, an unreadable JSON or UTF-8
// text by where it stops; anything else in its own words.
}  // namespace

std::string cause_of(py::handle error) {
    const auto carried = [](py::handle text) { return args::carried_text(py::str(text), "exc").utf8; };
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_OSError)) {
        py::object code = error.attr("errno");
        if (PyLong_Check(code.ptr()) && !error.attr("strerror").is_none()) {
            std::string cause = french_reason(code.cast<int>());
            for (const char *name : {"filename", "filename2"}) {
                py::object path = error.attr(name);
                if (path.is_none()) continue;
                if (PyBytes_Check(path.ptr())) path = paths::text(path.cast<std::string>());
                cause += (std::string_view(name) == "filename" ? " : " : " -> ") + carried(path);
            }
            return cause;
        }
    }
    if (py::isinstance(error, py::module_::import("json").attr("JSONDecodeError")))
        return "contenu JSON illisible (ligne " + py::str(error.attr("lineno")).cast<std::string>() + ", colonne " +
               py::str(error.attr("colno")).cast<std::string>() + ")";
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_UnicodeDecodeError))
        return "texte qui n'est pas de l'UTF-8 (octet " + py::str(error.attr("start")).cast<std::string>() + ")";
    return carried(error);
}

namespace {

void log_error(py::object self, py::object message, py::object exc) {
    py::str text = args::text_object(message, "message");
    if (!PyExceptionInstance_Check(exc.ptr())) args::refuse("exc", "BaseException", exc);
    ordinary_error_of([&] {
        // The exception being handled; `exc` itself when the call comes from outside any handler.
        py::object handled = py::module_::import("sys").attr("exception")();
        py::object shown_error = handled.is_none() ? exc : handled;
        LogEntry entry;
        entry.message = args::carried_text(text, "message").utf8;
        entry.cause = cause_of(shown_error);
        entry.internal = is_internal(shown_error);
        entry.next_step = next_step_for(exc);
        // Should the host fail to write the report, the entry still tells the rest.
        ordinary_error_of([&] { entry.report = report_lines(shown_error); });
        const std::string log_file = paths::native(self.attr("log_file"));
        const std::optional<LogRefusal> refusal =
            append_log_entry(log_file, log_entry_text(entry, local_timestamp()));
        if (!refusal) {
            // The launcher names the log in its last line only when something was written there.
            self.attr("log_entries") = py::int_(py::getattr(self, "log_entries", py::int_(0)).cast<long long>() + 1);
            return;
        }
        bool &said = loop_state(self).log_refusal_said;
        if (said) return;
        said = true;
        py::str line = concat({py::str("[!] Journal d'erreurs refusé, rien n'y est écrit : « "),
                               shown(paths::text(refusal->path)), py::str(" » "), py::str(refusal->reason),
                               py::str(".")});
        print_line(concat({py::str("  "), bold(palette::C_YELLOW, line)}));
    });
}

}  // namespace

void log_while_handling(py::handle watcher, py::handle message, const py::error_already_set &error,
                        const std::string &next_step) {
    // The entry tells of the exception being handled, which carries its
    // traceback as a raised exception does.
    PyObject *carried = PyException_GetTraceback(error.value().ptr());
    if (carried == nullptr && error.trace() && !error.trace().is_none())
        PyException_SetTraceback(error.value().ptr(), error.trace().ptr());
    Py_XDECREF(carried);
    PyObject *previous = PyErr_GetHandledException();
    PyErr_SetHandledException(error.value().ptr());
    // An overriding _log_error may let another thread log meanwhile: each
    // call takes back its own step only.
    static unsigned long long calls = 0;
    const unsigned long long call = ++calls;
    stated_next_steps().push_back({call, error.value().ptr(), next_step});
    const auto done = [&] {
        auto &steps = stated_next_steps();
        std::erase_if(steps, [&](const StatedStep &step) { return step.call == call; });
        PyErr_SetHandledException(previous);
        Py_XDECREF(previous);
    };
    try {
        watcher.attr("_log_error")(message, error.value());
    } catch (...) {
        done();
        throw;
    }
    done();
}

void add_log_operations(WatcherClass &cls) {
    cls.method("_init_logging", &init_logging);
    cls.method("_log_error", &log_error, py::arg("message"), py::arg("exc"));
}

}  // namespace core::watcher
