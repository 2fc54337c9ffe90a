// Console menus: entries, palette, the selection menu and the prompts, drawn
// with rich through the Python objects themselves.
#pragma once

#include <pybind11/pybind11.h>

#include "common/palette.h"

#include <optional>
#include <string>
#include <string_view>

namespace core::selvane {

namespace py = pybind11;

using namespace core::palette;

// The shortcut a title gives: the first ASCII letter or digit standing alone
// in square brackets (blanks allowed around it), lower-cased.
std::optional<std::string> derive_shortcut(std::string_view title);

// The rich names the screens use, imported once and kept.
struct Rich {
    py::handle group;    // rich.console.Group
    py::handle text;     // rich.text.Text
    py::handle live;     // rich.live.Live
};
Rich rich();

void sleep_seconds(double seconds);  // time.sleep: Ctrl+C raises at once
// UTF-8 bytes of a text; lone surrogates (undecodable file-name bytes) are
// encoded with the host's error mode `errors` ("replace", "surrogatepass").
std::string utf8_of(const py::str &text, const char *errors);

// MenuChoice and Separator are made by bind_entries; the others look them up.
void bind_entries(py::module_ &m);
py::object menu_choice_class();
py::object make_separator(py::object label);
py::list format_choices(py::object raw_choices);

py::object render_menu_layout(py::object prompt, py::object choices, py::object selected_idx);
py::object cyber_select(py::object prompt, py::object choices, py::object console,
                        py::object default_index, py::object allow_shortcuts);

py::object cyber_text(py::object prompt, py::object default_, py::object console,
                      py::object password);
// cyber_text's line typed key by key on a POSIX terminal, so that Échap
// leaves the question as it leaves the menus (None); elsewhere cyber_text.
py::object typed_line(py::object prompt, py::object default_, py::object console);
py::object cyber_confirm(py::object prompt, py::object default_, py::object console);
void cyber_press_any_key(py::object prompt, py::object console);

}  // namespace core::selvane
