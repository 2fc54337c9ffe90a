/*
 * Builds the recap screens' rich markup and renderables by calling Python objects through
 * pybind11. The text functions return markup strings that a caller can place in table cells or
 * panels, while the print functions assemble a Table or Panel and send it to the module console,
 * followed by an empty line. remember_corrections and corrections_of share one dict kept on the
 * processor, keyed by name, whose values have the form compliance takes as its second argument.
 */
#include "processor/recap.h"

#include "common/args.h"
#include "common/binding.h"
#include "common/unicode.h"
#include "common/vexa_names.h"
#include "processor/processor.h"

namespace core::processor::recap {

using namespace pybind11::literals;

namespace {

py::object rounded() { return module_attr("box").attr("ROUNDED"); }

// Zero and an empty value count as no year, so media_display leaves the brackets out instead of
// writing "(0)".
bool has_year(const py::object &cinezo) {
    py::object year = cinezo.attr("year");
    return !year.is_none() && core::truth(year);
}

}  // namespace

void print_status_panel(const py::str &title_tag, const char *colour, const py::object &name) {
    print_blank();
    py::object grid = module_attr("Table").attr("grid")("expand"_a = true);
    grid.attr("add_column")("justify"_a = "center");
    grid.attr("add_row")(bold(colour, concat({py::str("[+] "), title_tag, py::str(" [+]")})));
    grid.attr("add_row")(py::str(""));
    grid.attr("add_row")(bold(C_WHITE, shown(name)));
    print_line(module_attr("Panel")(grid, "box"_a = rounded(), "border_style"_a = colour,
                                    "padding"_a = py::make_tuple(1, 2)));
    print_blank();
}

py::str compliance(const py::object &name, const py::object &corrections) {
    // Decoded to code points first, so that an accented letter stored on two UTF-8 bytes is tested
    // once, as one character.
    const std::u32string text = core::uni::to_u32(core::args::display_text(name));
    // An empty name would pass the loop untested, so it starts as not admitted.
    bool admitted = !text.empty();
    for (char32_t cp : text) admitted = admitted && core::vexa::admitted(cp);
    // Tested before the notes: a name still holding a refused character is red whatever was
    // corrected in it.
    if (!admitted)
        return bold(C_RED, py::str("[X] Non conforme : le nom contient des caractères que Vexa n'admet pas "
                                   "(seuls les lettres, les chiffres, « . », « - » et « + » sont admis)"));
    std::optional<py::list> notes = core::args::optional_list(corrections, "corrections");
    if (!notes || py::len(*notes) == 0) return bold(C_GREEN, py::str("[OK] Conforme 100% (Diri Doruzuze OK)"));
    py::list shown_notes;
    // Notes are escaped one by one before joining, so a bracket in a note is not read as markup.
    // Notes "a" and "b" end as "(a; b)".
    for (py::handle note : *notes) shown_notes.append(shown(py::str(note)));
    return bold(C_YELLOW, concat({py::str("[OK] Conforme après correction ("), py::str("; ").attr("join")(shown_notes),
                                  py::str(")")}));
}

void remember_corrections(py::handle processor, const py::object &name, const py::object &corrections) {
    py::object kept = py::getattr(processor, "_name_corrections", py::none());
    if (!PyDict_Check(kept.ptr())) {
        kept = py::dict();
        // The C call reports failure by its return value. The pending Python error must be
        // cleared, or it would surface in a later, unrelated call.
        if (PyObject_SetAttrString(processor.ptr(), "_name_corrections", kept.ptr()) != 0) {
            PyErr_Clear();
            return;
        }
    }
    // `kept` refers to the processor's own dict, so this write is seen by corrections_of. A second
    // call for the same name replaces its notes.
    kept[name] = corrections;
}

py::object corrections_of(py::handle processor, const py::object &name) {
    py::object kept = py::getattr(processor, "_name_corrections", py::none());
    if (!PyDict_Check(kept.ptr())) return py::none();
    return kept.attr("get")(name);
}

py::str media_display(const py::object &cinezo) {
    if (cinezo.is_none()) return py::str("Non identifié");
    py::str title = py::str(cinezo.attr("title_fr"));
    // Title "Dune" with year 2021 gives "Dune (2021)"; with year 0 it gives "Dune".
    if (!has_year(cinezo)) return title;
    return concat({title, py::str(" ("), py::str(cinezo.attr("year")), py::str(")")});
}

py::str imdb_display(const py::object &cinezo) {
    if (cinezo.is_none()) return py::str("");
    py::object imdb_id = cinezo.attr("imdb_id");
    if (imdb_id.is_none() || !core::truth(imdb_id)) return py::str("");
    // The leading blank lets the result follow another text directly.
    return concat({py::str(" "), dimmed(concat({py::str("- IMDb: "), shown(imdb_id)}))});
}

py::str resolution_badge(const py::object &analysis) {
    // The closing tag repeats the whole style because rich matches a named closing tag with the
    // one that opened it.
    return concat({py::str("[bold white on "), py::str(C_BG_BLUE), py::str("] "),
                   shown(analysis.attr("resolution_tag")), py::str(" [/bold white on "), py::str(C_BG_BLUE),
                   py::str("]")});
}

py::str codec_badge(const py::object &analysis) {
    return concat({py::str("[bold white on #4c1d95] "), shown(analysis.attr("video_codec_tag")),
                   py::str(" [/bold white on #4c1d95]")});
}

py::str piece_size_text(const py::object &processor, const py::object &total_bytes) {
    py::object piece = processor.attr("seedlo").attr("calculate_optimal_piece_size")(total_bytes);
    // True division keeps the fraction for the one-decimal format: 1572864 bytes give "1.5 MiB".
    py::object mebibytes = piece.attr("__truediv__")(1048576);
    return concat({py::str(py::module_::import("builtins").attr("format")(mebibytes, ".1f")), py::str(" MiB")});
}

void print_two_column_table(const char *left_header, const char *right_header, const py::object &left,
                            const py::object &right) {
    py::object table = module_attr("Table")("box"_a = rounded(), "show_header"_a = true, "expand"_a = true,
                                            "border_style"_a = C_BORDER, "padding"_a = py::make_tuple(1, 3));
    // Equal ratios share the expanded width evenly, whatever the cells hold.
    table.attr("add_column")(concat({py::str("  "), bold(C_PRIMARY, py::str(left_header))}), "ratio"_a = 1);
    table.attr("add_column")(concat({py::str("  "), bold(C_PRIMARY, py::str(right_header))}), "ratio"_a = 1);
    table.attr("add_row")(left, right);
    print_line(table);
    print_blank();
}

void print_name_panel(const py::object &name) {
    // The copy comes before the panel is built, since its result chooses the message shown there.
    bool copied = core::truth(module_attr("_copy_to_clipboard")(name));
    py::str message = copied ? bold(C_GREEN, py::str("[ OK ] COPIÉ DANS LE PRESSE-PAPIERS (Faites simplement Ctrl+V sur Vexa)"))
                             : py::str("[dim]À copier-coller dans le champ 'Nom de release' de Vexa[/dim]");
    py::object panel = module_attr("Panel")(
        concat({bold(C_WHITE, shown(name)), py::str("\n\n"), message}),
        "title"_a = bold(C_PRIMARY, py::str("[+] NOM DE RELEASE OFFICIEL Vexa [+]")), "border_style"_a = C_BLUE,
        "box"_a = rounded(), "padding"_a = py::make_tuple(1, 2));
    print_line(panel);
    print_blank();
}

}  // namespace core::processor::recap
