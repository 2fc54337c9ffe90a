// display_summary: the recap screen of one release, ending with the name on
// the clipboard.
#include "common/args.h"
#include "common/binding.h"
#include "processor/bindings.h"
#include "processor/paths_py.h"
#include "processor/processor.h"
#include "processor/recap.h"

namespace core::processor {

using namespace pybind11::literals;
using core::truth;

namespace {

py::str text(const char *value) { return py::str(value); }

// Python's `join` accepts only str items, so convert a value before adding it to the list. An
// empty list gives an empty text.
py::str join(const py::list &parts, const char *separator) {
    return py::str(separator).attr("join")(parts);
}

py::object rounded_box() { return module_attr("box").attr("ROUNDED"); }

py::str file_name(const py::object &path) { return py::str(path_class()(path).attr("name")); }

// Two decimals with a point, as the host's "%.2f" writes them.
py::str two_decimals(const py::object &number) {
    // A frame rate of 23.976 becomes 23.98. The value must be a number: None would raise a
    // TypeError here.
    return py::str("{:.2f}").attr("format")(number);
}

// Builds one markup text of five labelled blocks, kept in display order and separated by a blank
// line. Descriptive values such as the media title go through `shown` before they are put between
// markup tags.
py::str left_cell(const py::object &self, const py::object &analysis, const py::object &cinezo,
                  const py::object &name, const py::object &corrections) {
    py::object size = analysis.attr("file_size_bytes");
    py::object total_size = self.attr("parchel").attr("format_size")(size);
    // The same style text is used in the opening and the closing tag of the badge, because Rich
    // raises an error when a closing tag matches no open one.
    const std::string on_yellow = std::string("bold black on ") + C_YELLOW;
    py::str hdr_badge = concat({text("["), py::str(on_yellow), text("] "), shown(analysis.attr("hdr_color_tag")),
                                text(" [/"), py::str(on_yellow), text("]")});
    py::list blocks;
    blocks.append(concat({bold(C_PRIMARY, text("Média CINEZO  :")), text(" "),
                          bold(C_YELLOW, shown(recap::media_display(cinezo))),
                          recap::imdb_display(cinezo)}));
    blocks.append(concat({bold(C_PRIMARY, text("Format      :")), text(" "),
                          recap::resolution_badge(analysis), text(" "), hdr_badge, text(" "),
                          recap::codec_badge(analysis)}));
    blocks.append(concat({bold(C_PRIMARY, text("Définition  :")), text(" "),
                          coloured(C_WHITE, concat({py::str(analysis.attr("width")), text("x"),
                                                    py::str(analysis.attr("height"))})),
                          text(" "),
                          dimmed(concat({text("@ "), two_decimals(analysis.attr("framerate")),
                                         text(" fps")}))}));
    // The total and the piece size both come from the same byte count, so the two figures on this
    // line cannot disagree.
    blocks.append(concat({bold(C_PRIMARY, text("Poids Total :")), text(" "),
                          bold(C_YELLOW, shown(total_size)), text(" "),
                          dimmed(concat({text("(Pièces: "), recap::piece_size_text(self, size),
                                         text(")")}))}));
    blocks.append(concat({bold(C_PRIMARY, text("Conformité  :")), text(" "),
                          recap::compliance(name, corrections)}));
    return join(blocks, "\n\n");
}

bool is_set(const py::object &value) { return !value.is_none() && truth(value); }

py::str audio_block(const py::object &analysis) {
    py::list lines;
    for (py::handle track : analysis.attr("audio_tracks")) {
        py::object language = track.attr("language");
        // A missing or empty language becomes "?". Upper case lets fr and FR match the same test,
        // and it also keeps the badge visible: Rich takes a bracket for a tag only before a
        // lower-case letter, #, / or @, so [ENG] and [?] print as they are.
        py::str code = py::str(is_set(language) ? language : text("?")).attr("upper")();
        py::str flag = (code.equal(text("FR")) || code.equal(text("FRENCH")))
                           ? bold(C_PRIMARY, text("[FR]"))
                           : bold(C_YELLOW, concat({text("["), shown(code), text("]")}));
        py::object title = track.attr("title");
        py::object codec = track.attr("clean_codec");
        py::object channels = track.attr("channel_str");
        py::object sub_info = text("");
        // The title is added only when it tells more than the codec and channels already do. With
        // channels 5.1, a title of "DTS 5.1" is dropped, as is one equal to the codec.
        if (is_set(title) && !title.equal(codec) &&
            !title.equal(concat({text("DTS "), py::str(channels)})))
            sub_info = concat({text(" [dim]("), shown(title), text(")[/dim]")});
        lines.append(concat({flag, text(" "),
                             coloured(C_WHITE, concat({shown(codec), text(" "), shown(channels)})),
                             sub_info}));
    }
    if (py::len(lines) == 0) return text("[dim]Aucune piste audio[/dim]");
    return join(lines, "\n");
}

// Looks the name up in the list itself, which keeps the order in which names were first met. The
// list is changed in place.
void add_once(py::list &names, const py::object &name) {
    if (!truth(names.attr("__contains__")(name))) names.append(name);
}

// Sorts the tracks into French, English and other languages, dropping repeated names within a
// group. Two French tracks titled Forcés and one untitled, unforced Spanish track tagged spa give
// a [FR] line with Forcés once and a dimmed line with SPA (Complets).
py::str subtitles_block(const py::object &analysis) {
    py::list fr_subs, en_subs, other_subs;
    for (py::handle track : analysis.attr("subtitle_tracks")) {
        py::object language = track.attr("language");
        py::str lang = py::str(language.is_none() ? text("") : language).attr("lower")();
        py::object title = track.attr("title");
        // The track's own title wins; the forced flag is read only when there is none.
        py::object name = is_set(title) ? title
                          : truth(track.attr("is_forced")) ? py::object(text("Forcés"))
                                                            : py::object(text("Complets"));
        // Looks for the letters anywhere in the lower-case code, so fr, fra and fr-CA all match.
        // This test must stay before the English one, because "french" also contains "en".
        if (truth(lang.attr("__contains__")("fr")))
            add_once(fr_subs, name);
        else if (truth(lang.attr("__contains__")("en")))
            add_once(en_subs, name);
        else
            add_once(other_subs, concat({py::len(lang) ? py::str(lang.attr("upper")()) : text("?"),
                                         text(" ("), py::str(name), text(")")}));
    }
    // Names go through `shown` only here, after add_once has compared them in their raw form.
    auto shown_all = [](const py::list &names) {
        py::list escaped;
        for (py::handle name : names) escaped.append(shown(name));
        return join(escaped, ", ");
    };
    // Groups without a name add no line; when all three are empty, the text below takes their
    // place.
    py::list parts;
    if (py::len(fr_subs)) parts.append(concat({bold(C_PRIMARY, text("[FR]")), text(" "), shown_all(fr_subs)}));
    if (py::len(en_subs)) parts.append(concat({bold(C_YELLOW, text("[EN]")), text(" "), shown_all(en_subs)}));
    if (py::len(other_subs)) parts.append(dimmed(shown_all(other_subs)));
    if (py::len(parts) == 0) return text("[dim]Aucun sous-titre[/dim]");
    return join(parts, "\n");
}

// Prints from top to bottom: status panel, two-column table, file table, name panel. Each piece
// goes to the console as soon as it is ready, so an error in a later one leaves the earlier ones
// on screen.
void display_summary(py::object self, py::object release_name, py::object analysis,
                     py::object cinezo, py::object mkv_path, py::object nfo_path,
                     py::object torrent_path, py::object dry_run) {
    py::str name = core::args::text_object(release_name, "release_name");
    // Worked out before the first print, so a failure here shows nothing at all. The result feeds
    // the compliance line of the left column.
    py::object corrections = recap::corrections_of(self, name);
    const bool simulation = core::truth(dry_run);
    const char *title_tag = simulation ? "SIMULATION (DRY-RUN)" : "RELEASE OFFICIELLE Vexa";
    const char *header_color = simulation ? C_YELLOW : C_GREEN;
    recap::print_status_panel(py::str(title_tag), header_color, name);
    // Both columns are complete markup texts before the table is printed, so a track that cannot
    // be read stops the call before the table appears.
    py::str col_right = concat({bold(C_PRIMARY, text("Pistes Audio :")), text("\n"),
                                audio_block(analysis), text("\n\n"),
                                bold(C_PRIMARY, text("Sous-Titres  :")), text("\n"),
                                subtitles_block(analysis)});
    recap::print_two_column_table("VIDÉO & IDENTIFICATION", "AUDIO & SOUS-TITRES",
                                  left_cell(self, analysis, cinezo, name, corrections), col_right);

    py::object Table = module_attr("Table");
    // The padding is one line above and below and two columns on each side of a cell.
    py::object files = Table("box"_a = rounded_box(), "show_header"_a = true, "show_lines"_a = true,
                             "expand"_a = true, "border_style"_a = C_BORDER,
                             "padding"_a = py::make_tuple(1, 2));
    files.attr("add_column")(text("  TYPE DE FICHIER"), "style"_a = std::string("bold ") + C_PRIMARY,
                             "width"_a = 22);
    files.attr("add_column")(text("  FICHIER PRÊT DANS WORKSPACE"), "style"_a = C_WHITE);
    // The three rows show only the last part of each path, and nothing here checks that the files
    // exist, so a simulation can pass paths it has not written.
    files.attr("add_row")(text("Conteneur Vidéo"), bold(C_WHITE, shown(file_name(mkv_path))));
    files.attr("add_row")(text("NFO Officiel"), bold(C_GREEN, shown(file_name(nfo_path))));
    files.attr("add_row")(text("Torrent Vexa"), bold(C_YELLOW, shown(file_name(torrent_path))));
    print_line(files);
    print_blank();

    recap::print_name_panel(name);
}

}  // namespace

// The argument names are part of the Python interface: renaming one breaks callers that pass it by
// keyword, and their order must follow the parameters of display_summary.
void add_summary(core::PlainClass &release_processor) {
    release_processor.method("display_summary", &display_summary, py::arg("release_name"),
                             py::arg("analysis"), py::arg("cinezo"), py::arg("mkv_path"),
                             py::arg("nfo_path"), py::arg("torrent_path"),
                             py::arg("dry_run") = false);
}

}  // namespace core::processor
