/*
 * Builds the Python module: console menus, prompts and a non-waiting key reader, each bound by
 * name to a C++ function. The functions take and return Python objects, so texts, entries and
 * consoles cross unconverted. The menus and prompts share one switch, a module attribute that
 * starts as false.
 */
#include "common/binding.h"
#include "common/console.h"
#include "common/module_init.h"
#include "selvane/keys.h"
#include "selvane/selvane.h"

namespace py = pybind11;

CORE_MODULE(selvane, m) {
    using namespace core::selvane;
    core::bind_palette(m);
    // Menus, confirmations and the press-any-key prompt answer at once when true, terminal or not.
    m.attr("NON_INTERACTIVE") = false;

    // Makes the MenuChoice and Separator classes that the menu functions look up later;
    // cyber_confirm, for one, builds its two entries from them.
    bind_entries(m);
    // Whether menus answer by themselves now: callers then ask for no typed answer either.
    m.def("_non_interactive", &non_interactive);

    core::PlainClass reader(m, "KeyReader", "Reads at most one waiting key press, without waiting for one.");
    reader.static_method("get_key", &get_key, "The waiting key's name or text; None when no key is waiting.");
    reader.finish();

    m.def("_format_choices", &format_choices, py::arg("raw_choices"),
          "The caller's entries (entries, records, mappings, texts) as MenuChoice entries.");
    m.def("render_menu_layout", &render_menu_layout, py::arg("prompt"), py::arg("choices"),
          py::arg("selected_idx"), "The rows of one menu screen, as a rich Group.");
    m.def("cyber_select", &cyber_select, py::arg("prompt"), py::arg("choices"),
          py::arg("console") = py::none(), py::arg("default_index") = 0,
          py::arg("allow_shortcuts") = true,
          "Keyboard menu; the chosen entry's value, the back entry's value, or None.");
    // The default comes back when the typed line is empty, hidden or not.
    m.def("cyber_text", &cyber_text, py::arg("prompt"), py::arg("default") = "",
          py::arg("console") = py::none(), py::arg("password") = false,
          "One line of text (hidden when password is set); None on Ctrl+C or end of input.");
    // On a Windows console, or when the input is no terminal, the line is read whole, as
    // cyber_text reads it.
    m.def("_typed_line", &typed_line, py::arg("prompt"), py::arg("default") = "", py::arg("console") = py::none(),
          "One line typed key by key on a terminal: Backspace and Ctrl+U edit it, Échap, Ctrl+C and the end "
          "of input give None.");
    // The default only places the cursor: true starts on entry 0 (yes), false on entry 1 (no).
    // Leaving the menu without a choice gives False.
    m.def("cyber_confirm", &cyber_confirm, py::arg("prompt"), py::arg("default") = false,
          py::arg("console") = py::none(), "A yes-or-no menu; True or False.");
    m.def("cyber_press_any_key", &cyber_press_any_key,
          py::arg("prompt") = "Appuyez sur une touche pour continuer...",
          py::arg("console") = py::none(), "Waits for one key press.");
}
