// The pieces the recap screens share (the release recap and the pack recap):
// the status panel, the identification values and badges,
// the two-column table and the name panel with its clipboard copy.
#pragma once

#include <pybind11/pybind11.h>

namespace core::processor::recap {

namespace py = pybind11;

// An empty line, then a rounded panel bordered in `colour` whose centred grid
// reads "[+] <title_tag> [+]" in bold `colour`, an empty row and `name` in
// bold C_WHITE; then an empty line.
void print_status_panel(const py::str &title_tag, const char *colour, const py::object &name);

// "<title_fr> (<year>)", the title alone without a year (None or 0), or
// "Non identifié" without a record; outside text, not yet escaped.
py::str media_display(const py::object &cinezo);
// " [dim]- IMDb: <id>[/dim]" when the record has an IMDb id, else "".
py::str imdb_display(const py::object &cinezo);
py::str resolution_badge(const py::object &analysis);
py::str codec_badge(const py::object &analysis);
// The piece size chosen for `total_bytes`, in MiB with one decimal: "2.0 MiB".
py::str piece_size_text(const py::object &processor, const py::object &total_bytes);

// The compliance line's verdict on the name as written: "[OK] Conforme 100%
// (Diri Doruzuze OK)" in bold C_GREEN for a name built as Vexa admits it;
// "[OK] Conforme après correction (...)" in bold C_YELLOW, with the notes,
// when `corrections` (None or a list of French notes) says characters had
// to be replaced; "[X] Non conforme : ..." in bold C_RED for a name holding
// a character Vexa does not admit.
py::str compliance(const py::object &name, const py::object &corrections);

// The checker's notes on a name, handed from the pipelines to the recap
// screens beside their arguments (a subclass may replace a screen with the
// arguments it has always had): kept on the processor by name, in a mapping
// `_name_corrections`; a processor that takes no attribute keeps none.
void remember_corrections(py::handle processor, const py::object &name, const py::object &corrections);
// The notes kept for `name`, or None.
py::object corrections_of(py::handle processor, const py::object &name);

// A rounded, expanding table of two equal columns whose headers are two
// blanks and the header text in bold C_PRIMARY, with one row; then an empty line.
void print_two_column_table(const char *left_header, const char *right_header, const py::object &left,
                            const py::object &right);

// The name copied to the clipboard, then the panel that repeats it for the
// tracker's upload form, saying whether the copy worked; then an empty line.
void print_name_panel(const py::object &name);

}  // namespace core::processor::recap
