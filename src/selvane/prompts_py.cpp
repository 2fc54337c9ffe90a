#include "common/args.h"
#include "common/binding.h"
#include "common/console.h"
#include "selvane/keys.h"
#include "selvane/selvane.h"

#include <optional>
#include <string>

namespace core::selvane {

using namespace pybind11::literals;

namespace {

py::str join(std::initializer_list<py::object> parts) {
    py::list pieces;
    for (const py::object &part : parts) pieces.append(part);
    return py::str("").attr("join")(pieces);
}

// The answer typed at a terminal, echoed here as it is typed, so that Échap
// leaves the question as it leaves the menus instead of typing "^[" into the
// answer. None for Échap, and for Ctrl+D on an empty line (the end of input).
// Backspace and Ctrl+U erase; movement keys and other control keys do nothing.
std::optional<py::str> typed_answer(const py::object &console) {
    const py::object &cell_len = core::kept([] { return py::module_::import("rich.cells").attr("cell_len"); });
    py::object out = console.attr("file");
    py::list typed;  // one text per character
    auto echo = [&](const py::object &text) {
        out.attr("write")(text);
        out.attr("flush")();
    };
    auto erase = [&](const py::object &text) {
        const std::string width(cell_len(text).cast<size_t>(), '\b');
        echo(py::str(width + std::string(width.size(), ' ') + width));
    };
    for (;;) {
        py::object key = poll_key();
        if (key.is_none()) {
            sleep_seconds(0.02);
            continue;
        }
        py::str name(key);
        py::str whole = py::str("").attr("join")(typed);
        if (name.equal(py::str("enter"))) {
            echo(py::str("\n"));
            return whole;
        }
        if (name.equal(py::str("escape")) || (name.equal(py::str("\x04")) && py::len(typed) == 0))
            return std::nullopt;
        if (name.equal(py::str("backspace")) && py::len(typed) > 0) {
            erase(typed.attr("pop")());
        } else if (name.equal(py::str("\x15"))) {
            erase(whole);
            typed = py::list();
        } else {
            if (name.equal(py::str("space"))) name = py::str(" ");
            // Key names are longer than one character; "" is a key that reads as nothing.
            if (py::len(name) != 1 || !core::truth(name.attr("isprintable")())) continue;
            typed.append(name);
            echo(name);
        }
    }
}

}  // namespace

namespace {

// The label of a text prompt: ">> prompt (default) : ".
py::str text_label(const py::str &text, const py::str &fallback) {
    py::str label = join({py::str("  [bold "), py::str(C_PRIMARY), py::str("]>>[/bold "),
                          py::str(C_PRIMARY), py::str("] [white]"), core::visible(text.attr("strip")(), true),
                          py::str("[/white]")});
    if (py::len(fallback) > 0) label = join({label, py::str(" [dim]("), core::visible(fallback), py::str(")[/dim]")});
    return join({label, py::str(" : ")});
}

// One line of text after the label; None after Ctrl+C or at the end of
// input. `keys`: on a POSIX terminal the answer is typed key by key, and
// Échap gives None too.
py::object ask_line(py::object prompt, py::object default_, py::object console, bool hidden, bool keys) {
    py::str text = core::args::text_object(prompt, "prompt");
    py::str fallback = core::args::text_object(default_, "default");
    if (console.is_none()) console = core::make_module_console();
    py::str label = text_label(text, fallback);
    try {
        // A Windows console edits the line itself, accented letters and Ctrl+C
        // included; its key reader gives neither, so the line is read whole there.
        if (keys && !hidden && !windows_console() && stdin_is_terminal()) {
            KeySession session;  // before the label shows, so an early key is neither echoed nor lost
            console.attr("print")(label, "end"_a = "");
            std::optional<py::str> answer = typed_answer(console);
            if (answer) return py::len(*answer) == 0 && py::len(fallback) > 0 ? fallback : *answer;
            console.attr("print")();
            return py::none();
        }
        console.attr("print")(label, "end"_a = "");
        py::object answer = hidden ? py::module_::import("getpass").attr("getpass")("")
                                   : py::module_::import("builtins").attr("input")();
        if (py::len(answer) == 0 && py::len(fallback) > 0) return fallback;
        return answer;
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_KeyboardInterrupt) && !error.matches(PyExc_EOFError)) throw;
    }
    console.attr("print")();
    return py::none();
}

}  // namespace

py::object cyber_text(py::object prompt, py::object default_, py::object console,
                      py::object password) {
    return ask_line(prompt, default_, console, core::truth(password), false);
}

py::object typed_line(py::object prompt, py::object default_, py::object console) {
    return ask_line(prompt, default_, console, false, true);
}

py::object cyber_confirm(py::object prompt, py::object default_, py::object console) {
    core::args::text_object(prompt, "prompt");
    bool yes = core::truth(default_);
    py::object entry = menu_choice_class();
    py::list choices;
    choices.append(entry("   [ OUI ]   Confirmer l'opération", true));
    choices.append(entry("   [ NON ]   Annuler", false));
    py::object answer = cyber_select(prompt, choices, console, py::int_(yes ? 0 : 1), py::bool_(true));
    return py::bool_(core::truth(answer));
}

void cyber_press_any_key(py::object prompt, py::object console) {
    py::str text = core::args::text_object(prompt, "prompt");
    if (non_interactive()) return;
    if (console.is_none()) console = core::make_module_console();

    std::string muted(C_MUTED);
    KeySession session;  // before the line shows, so an early key is neither echoed nor lost
    console.attr("print")(join({py::str("\n  [dim " + muted + "]>> "), core::visible(text, true),
                                py::str("[/dim " + muted + "]")}),
                          "end"_a = "");
    try {
        while (poll_key().is_none()) sleep_seconds(0.02);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_KeyboardInterrupt)) throw;
    }
    console.attr("print")();
}

}  // namespace core::selvane
