#include "common/args.h"
#include "common/binding.h"
#include "common/console.h"
#include "selvane/keys.h"
#include "selvane/selvane.h"

namespace core::selvane {

using namespace pybind11::literals;

namespace {

py::str join(std::initializer_list<py::object> parts) {
    py::list pieces;
    for (const py::object &part : parts) pieces.append(part);
    return py::str("").attr("join")(pieces);
}

}  // namespace

py::object cyber_text(py::object prompt, py::object default_, py::object console,
                      py::object password) {
    py::str text = core::args::text_object(prompt, "prompt");
    py::str fallback = core::args::text_object(default_, "default");
    bool hidden = core::truth(password);
    if (console.is_none()) console = core::make_module_console();

    py::str label = join({py::str("  [bold "), py::str(C_PRIMARY), py::str("]>>[/bold "),
                          py::str(C_PRIMARY), py::str("] [white]"), core::visible(text.attr("strip")(), true),
                          py::str("[/white]")});
    if (py::len(fallback) > 0) label = join({label, py::str(" [dim]("), core::visible(fallback), py::str(")[/dim]")});
    label = join({label, py::str(" : ")});

    try {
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
        while (get_key().is_none()) sleep_seconds(0.02);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_KeyboardInterrupt)) throw;
    }
    console.attr("print")();
}

}  // namespace core::selvane
