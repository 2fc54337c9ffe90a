/*
 * Draws the selection menu with Rich and runs its key loop until an entry is picked or the user
 * goes back. cyber_select turns the choices into entries, collects the positions that can be
 * selected, and returns the starting entry's value at once when no one can answer. Otherwise it
 * holds a KeySession while it polls keys, moves the current position and redraws. rows_of builds
 * the rows for every way of drawing, and positions count separators throughout, so one index
 * serves the entries, the rows and the highlight.
 */
#include "common/args.h"
#include "common/binding.h"
#include "common/console.h"
#include "selvane/keys.h"
#include "selvane/menu_nav.h"
#include "selvane/selvane.h"

#include <map>
#include <string>
#include <vector>

namespace core::selvane {

using namespace pybind11::literals;

Rich rich() {
    return Rich{core::kept([] { return py::module_::import("rich.console").attr("Group"); }),
                core::kept([] { return py::module_::import("rich.text").attr("Text"); }),
                core::kept([] { return py::module_::import("rich.live").attr("Live"); })};
}

// The host's own sleep lets other threads run during the pause and lets Ctrl+C interrupt it.
void sleep_seconds(double seconds) {
    core::kept([] { return py::module_::import("time").attr("sleep"); })(seconds);
}

std::string utf8_of(const py::str &text, const char *errors) {
    Py_ssize_t size = 0;
    if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string(data, static_cast<size_t>(size));
    // The direct conversion fails on lone surrogates and leaves a host error pending, which must
    // be cleared before the next host call. The error handler named by the caller then decides
    // what becomes of them.
    PyErr_Clear();
    return text.attr("encode")("utf-8", errors).cast<std::string>();
}

namespace {

// Lone surrogates kept distinct, so titles and shortcuts holding them still
// compare as the host compares them.
std::string str_of(const py::str &text) { return utf8_of(text, "surrogatepass"); }

// The result is two prompt rows, or none for an empty prompt, followed by exactly one row per
// entry. fitted_layout and the plain redraw in cyber_select compute indexes from this shape. A
// selected index outside the entries highlights nothing.
py::list rows_of(const py::str &prompt, const py::list &entries, long long selected) {
    const Rich r = rich();
    py::list rows;
    if (py::len(prompt) > 0) {
        rows.append(r.text.attr("from_markup")(core::visible(prompt.attr("rstrip")("\n"), true)));
        rows.append(r.text(""));
    }

    // The width of the longest label, separators left out, so that the highlight bar has the same
    // length on whichever entry it lands.
    size_t width = 0;
    bool any_label = false;
    for (py::handle entry : entries) {
        if (core::truth(entry.attr("is_separator"))) continue;
        any_label = true;
        width = std::max(width, py::len(core::visible(py::str(entry.attr("title")).attr("strip")())));
    }
    if (!any_label) width = 40;

    const std::string highlight = std::string("bold white on ") + C_BG_BLUE;
    const std::string cursor = std::string("bold ") + C_PRIMARY;
    const std::string dimmed = std::string("dim ") + C_MUTED;
    long long position = 0;
    for (py::handle entry : entries) {
        py::str title = py::str(entry.attr("title"));
        // Titles may quote outside text (a candidate's title, a file name).
        py::object stripped = core::visible(title.attr("strip")());
        if (core::truth(entry.attr("is_separator"))) {
            if (py::len(title) > 0) {
                py::str markup = py::str("").attr("join")(py::make_tuple(
                    "      [", C_DARK, "]── ", stripped, " ──[/", C_DARK, "]"));
                rows.append(r.text.attr("from_markup")(markup));
            } else {
                rows.append(r.text(""));
            }
        } else {
            // With a width of 5, "Run" becomes two spaces, "Run" padded to 5 characters, and two
            // spaces: 9 characters in all.
            py::str label = py::str("").attr("join")(
                py::make_tuple("  ", stripped.attr("ljust")(width), "  "));
            // The label is appended as plain text, not parsed as markup, so a title such as "[a]
            // Add" keeps its brackets on screen.
            py::object row = r.text();
            if (position == selected) {
                row.attr("append")("  > ", "style"_a = cursor);
                row.attr("append")(label, "style"_a = highlight);
            } else {
                row.attr("append")("    ");
                row.attr("append")(label, "style"_a = core::truth(entry.attr("disabled")) ? dimmed
                                                                                    : std::string("white"));
            }
            rows.append(row);
        }
        ++position;
    }
    return rows;
}

py::object layout(const py::str &prompt, const py::list &entries, long long selected) {
    return rich().group(*rows_of(prompt, entries, selected));
}

// The screen of a menu taller than the console: the prompt, then the rows
// around the highlighted one that fit, with a mark where rows are left out
// above or below, so that no entry is cut off out of reach.
py::object fitted_layout(const py::object &console, const py::str &prompt, const py::list &entries,
                         long long selected) {
    // Needs a selected index within the entries, since it is used to index the line counts.
    // Example: height 10, a prompt of 2 lines, 20 one-line entries, selected 12. The 22 lines
    // exceed 9, room is 7 - 2 = 5, and the window ends up as entries 8 to 12. Prompt, two marks
    // and five entries then fill 9 lines.
    py::list rows = rows_of(prompt, entries, selected);
    const long long first = py::len(prompt) > 0 ? 2 : 0;  // the prompt's rows come first
    const long long count = static_cast<long long>(py::len(rows));
    const long long height = console.attr("size").attr("height").cast<long long>();
    py::object options = console.attr("options");
    std::vector<long long> lines;
    long long total = 0;
    for (py::handle row : rows) {
        // Rows are measured by rendering them, because a long title can wrap over several lines at
        // the console's width.
        lines.push_back(static_cast<long long>(
            py::len(console.attr("render_lines")(row, options, "pad"_a = false))));
        total += lines.back();
    }
    // One line is left for the cursor below the region.
    if (total <= height - 1) return rich().group(*rows);
    long long prompt_lines = 0;
    for (long long i = 0; i < first; ++i) prompt_lines += lines[static_cast<size_t>(i)];
    long long room = height - 1 - 2;  // two lines for the marks
    // The prompt is shown whole or not at all: it is dropped when it would leave no line for an
    // entry. With height 5 and a prompt of 2 lines, room is 2 and the prompt goes.
    const bool with_prompt = room - prompt_lines >= 1;
    if (with_prompt) room -= prompt_lines;
    const long long current = first + selected;
    long long low = first, used = 0;
    // The window first spans everything from the first entry to the highlighted one, then gives up
    // rows from the top until it fits. It stops at the highlighted row, which stays even when it
    // is taller than the room.
    for (long long i = low; i <= current; ++i) used += lines[static_cast<size_t>(i)];
    while (used > room && low < current) used -= lines[static_cast<size_t>(low++)];
    long long high = current;
    // Room left over goes to the rows below, which happens near the top of the list: in the
    // example above, selected 0 shows entries 0 to 4.
    while (high + 1 < count && used + lines[static_cast<size_t>(high + 1)] <= room)
        used += lines[static_cast<size_t>(++high)];
    const Rich r = rich();
    const std::string mark_style = std::string("dim ") + C_MUTED;
    py::list shown;
    if (with_prompt)
        for (long long i = 0; i < first; ++i) shown.append(rows[static_cast<size_t>(i)]);
    // A blank row holds the place of the upper mark, so the entries do not jump by a line when the
    // mark appears.
    shown.append(low > first ? r.text("    ↑ …", "style"_a = mark_style) : r.text(""));
    for (long long i = low; i <= high; ++i) shown.append(rows[static_cast<size_t>(i)]);
    if (high + 1 < count) shown.append(r.text("    ↓ …", "style"_a = mark_style));
    return r.group(*shown);
}

// Whether the console can draw a region again in place: a terminal that
// moves its cursor (not TERM=dumb).
bool redraws_in_place(const py::object &console) {
    // Rich can be told to treat any output as a terminal, so the underlying file is asked as well.
    return core::truth(console.attr("is_terminal")) && !core::truth(console.attr("is_dumb_terminal")) &&
           core::truth(console.attr("file").attr("isatty")());
}

// The value of the entry that a back key stands for, or None.
py::object back_value(const py::list &entries) {
    // Three passes, from the surest sign to the weakest: a known back value, then the key "0",
    // then a word in the title. Within a pass the first entry in menu order wins.
    const py::object &back_values = core::kept([] { return py::make_tuple("exit", "back", "retour", "menu", "cancel"); });
    for (py::handle entry : entries) {
        if (core::truth(entry.attr("is_separator"))) continue;
        py::object value = entry.attr("value");
        // Membership compares with the value's own equality, which can raise; -1 reports that.
        int found = PySequence_Contains(back_values.ptr(), value.ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 1) return value;
    }
    // The entry whose key is "0" is a back entry by what it is; an entry whose
    // text says "retour" may be anything (a candidate titled "Le Retour du
    // roi"), so it counts only where no such key is offered.
    py::str zero("0");
    for (py::handle entry : entries) {
        if (core::truth(entry.attr("is_separator"))) continue;
        // Shortcuts taken from titles count too, so "[0] Leave" is found here, and this holds even
        // when cyber_select was called with shortcuts turned off.
        if (py::object(entry.attr("shortcut")).equal(zero)) return entry.attr("value");
    }
    for (py::handle entry : entries) {
        if (core::truth(entry.attr("is_separator"))) continue;
        std::string lowered = str_of(py::str(entry.attr("title")).attr("lower")());
        if (lowered.find("retour") != std::string::npos || lowered.find("quitter") != std::string::npos)
            return entry.attr("value");
    }
    return py::none();
}

// Stops the live region on a failure path: the first error is the one the
// caller must see.
void stop_quietly(py::object &live) noexcept {
    // An exception leaving a noexcept function would end the process, so whatever stop() raises is
    // dropped here.
    try {
        live.attr("stop")();
    } catch (...) {
    }
}

}  // namespace

// Unlike cyber_select, this does not pass the choices through format_choices: they must already
// have the title, is_separator and disabled attributes. Nor is the output fitted to a console
// height.
py::object render_menu_layout(py::object prompt, py::object choices, py::object selected_idx) {
    py::str text = core::args::text_object(prompt, "prompt");
    py::list entries = core::args::list(choices, "choices");
    long long selected = core::args::integer(selected_idx, "selected_idx");
    return layout(text, entries, selected);
}

// Returns the chosen entry's value, or None when there are no entries, none can be selected, or a
// back key is pressed and back_value finds nothing.
py::object cyber_select(py::object prompt, py::object choices, py::object console,
                        py::object default_index, py::object allow_shortcuts) {
    py::str text = core::args::text_object(prompt, "prompt");
    py::list raw = core::args::list(choices, "choices");
    long long start = core::args::integer(default_index, "default_index");
    bool shortcuts_on = core::truth(allow_shortcuts);

    if (console.is_none()) console = core::make_module_console();
    py::list entries = format_choices(raw);
    if (py::len(entries) == 0) return py::none();

    // Filled in index order, hence ascending, as the binary searches in nav require. The emptiness
    // check below must stay ahead of front() and of every nav call.
    nav::Positions selectable;
    for (size_t i = 0; i < py::len(entries); ++i) {
        py::handle entry = entries[i];
        if (!core::truth(entry.attr("is_separator")) && !core::truth(entry.attr("disabled")))
            selectable.push_back(i);
    }
    if (selectable.empty()) return py::none();

    // From here on current is a member of selectable: the moves return members and the shortcut
    // map holds no others. Enter therefore cannot return a separator or a disabled entry.
    size_t current = selectable.front();
    // default_index counts separators. For "---", "A", "B", an index of 2 starts on "B", while 0,
    // -1 or 9 starts on "A", the first selectable entry. The sign is tested before the cast, which
    // would turn -1 into a huge position.
    for (size_t position : selectable)
        if (start >= 0 && position == static_cast<size_t>(start)) current = position;

    // Decided before the terminal mode changes or anything is drawn, so a run without a user
    // leaves no trace on the console.
    if (non_interactive()) return entries[current].attr("value");

    std::map<std::string, size_t> shortcut_map;
    if (shortcuts_on) {
        for (size_t i = 0; i < py::len(entries); ++i) {
            py::handle entry = entries[i];
            py::object shortcut = entry.attr("shortcut");
            if (shortcut.is_none() || !core::truth(shortcut) || core::truth(entry.attr("is_separator")) ||
                core::truth(entry.attr("disabled")))
                continue;
            // Keys are stored in lower case and looked up the same way, so "S" and "s" are one
            // shortcut. When two entries share one, the later entry replaces the earlier.
            shortcut_map[str_of(py::str(shortcut).attr("lower")())] = i;
        }
    }

    // Opened before the first drawing, so that echo is already off when the menu appears, and held
    // until after the live region has stopped.
    KeySession session;
    const bool in_place = redraws_in_place(console);
    // Where the cursor cannot move, the menu is plain lines: the whole menu
    // once, then the highlighted entry again after each move.
    py::object live = py::none();
    if (in_place) {
        // Without auto refresh nothing is drawn in the background, so each update has to ask for
        // its own refresh. Transient makes the menu vanish from the screen when the region stops.
        live = rich().live(fitted_layout(console, text, entries, static_cast<long long>(current)),
                           "console"_a = console, "auto_refresh"_a = false, "transient"_a = true);
        live.attr("start")("refresh"_a = true);
    } else {
        console.attr("print")(layout(text, entries, static_cast<long long>(current)));
    }
    py::object result = py::none();
    try {
        auto redraw = [&] {
            if (in_place) {
                live.attr("update")(fitted_layout(console, text, entries, static_cast<long long>(current)),
                                    "refresh"_a = true);
                return;
            }
            py::list rows = rows_of(text, entries, static_cast<long long>(current));
            // The rows minus the entries give the number of prompt rows: with a prompt, 5 entries
            // and current 3, the row is 7 - 5 + 3 = 5.
            console.attr("print")(rows[py::len(rows) - py::len(entries) + current]);
        };
        for (;;) {
            py::object key = poll_key();
            // None and the empty text both mean that there is nothing to act on. The short sleep
            // keeps the loop from using a whole processor while it waits.
            if (key.is_none() || py::len(key) == 0) {
                sleep_seconds(0.02);
                continue;
            }
            std::string name = str_of(py::str(key));
            if (name == "up" || name == "down" || name == "home" || name == "end" ||
                name == "page_up" || name == "page_down") {
                if (name == "up") current = nav::up(selectable, current);
                else if (name == "down") current = nav::down(selectable, current);
                else if (name == "home") current = selectable.front();
                else if (name == "end") current = selectable.back();
                else current = nav::page(selectable, current, name == "page_up" ? -5 : 5);
                redraw();
                continue;
            }
            if (name == "enter" || name == "space") {
                result = entries[current].attr("value");
                break;
            }
            if (name == "escape" || name == "backspace" || name == "q") {
                result = back_value(entries);
                break;
            }
            // Reached after the named keys, so those keep their meaning whatever shortcuts the
            // entries carry. A key that matches nothing is ignored.
            if (shortcuts_on) {
                auto hit = shortcut_map.find(str_of(py::str(key).attr("lower")()));
                if (hit != shortcut_map.end()) {
                    // The highlight moves to the entry and stays for a moment, so the user sees
                    // what was picked before the region is erased.
                    current = hit->second;
                    redraw();
                    sleep_seconds(0.08);
                    result = entries[current].attr("value");
                    break;
                }
            }
        }
    } catch (...) {
        // The region must be stopped on this path too, Ctrl+C included, or the console would stay
        // under its control after the error has left this function.
        if (in_place) stop_quietly(live);
        throw;
    }
    if (in_place) live.attr("stop")();
    return result;
}

}  // namespace core::selvane
