// The house console: every screen of the package is written through a rich
// Console with forced terminal mode, automatic colours and 148 columns.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace core {

pybind11::object make_module_console();

// One renderable (markup text, a table, a panel) on the module's own
// console, the attribute `console` read when used so that a test may swap
// it; print_blank writes an empty line.
void print_line(pybind11::handle renderable);
void print_line(const std::string &markup);
void print_blank();

// Standard output, then standard error, switched to UTF-8 with replacement
// where the streams allow it; a stream that refuses is left as it is.
void switch_streams_to_utf8();

// After an interruption: standard output or error that takes nothing within
// `grace_ms` (a pipe whose reader has stopped reading) is given up, its
// descriptor led to /dev/null, so that the lines said while stopping, and the
// flush at exit, never wait for a reader that does not come. A stream that
// takes output keeps it.
void give_up_stalled_output(int grace_ms = 2000);
// The same without the interpreter: called without the GIL, from any thread.
void give_up_stalled_streams(int grace_ms = 2000);

// Outside text (file names, titles, messages) shown as written, never read as
// markup, its control characters as visible escapes (common/strings.h).
pybind11::str shown(pybind11::handle text);
// The same for a plain rich Text or a print, where markup is not read: only
// the control characters become visible escapes. A prompt of several lines
// keeps its line feeds.
pybind11::str visible(pybind11::handle text, bool keep_line_feeds = false);

// The markup shapes of the screens: T in bold C, T in C, T dim in C, T dimmed.
// T is markup already: pass outside text through shown() first.
pybind11::str bold(const char *colour, const pybind11::object &text);
pybind11::str coloured(const char *colour, const pybind11::object &text);
pybind11::str dim_in(const char *colour, const pybind11::object &text);
pybind11::str dimmed(const pybind11::object &text);

// The ten colours of the palette (common/palette.h) as module constants.
void bind_palette(pybind11::module_ &m);

}  // namespace core
