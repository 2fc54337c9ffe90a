// The house console: every screen of the package is written through a rich
// Console with forced terminal mode, automatic colours and 148 columns.
#pragma once

#include <pybind11/pybind11.h>

namespace core {

pybind11::object make_module_console();

// Standard output, then standard error, switched to UTF-8 with replacement
// where the streams allow it; a stream that refuses is left as it is.
void switch_streams_to_utf8();

// Outside text (file names, titles, messages) shown as written, never read as markup.
pybind11::str shown(pybind11::handle text);

// The markup shapes of the screens: T in bold C, T in C, T dim in C, T dimmed.
// T is markup already: pass outside text through shown() first.
pybind11::str bold(const char *colour, const pybind11::object &text);
pybind11::str coloured(const char *colour, const pybind11::object &text);
pybind11::str dim_in(const char *colour, const pybind11::object &text);
pybind11::str dimmed(const pybind11::object &text);

// The ten colours of the palette (common/palette.h) as module constants.
void bind_palette(pybind11::module_ &m);

}  // namespace core
