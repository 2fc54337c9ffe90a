// display_batch_summary and display_pack_summary: the recap of one watcher
// pass and the closing screen of one season pack; and the screens of a pack
// under way.
#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/title_cascade.h"
#include "processor/bindings.h"
#include "processor/pack_screens_py.h"
#include "processor/paths_py.h"
#include "processor/processor.h"
#include "processor/recap.h"
#include "processor/season_pack.h"

namespace core::processor {

namespace fs = std::filesystem;
using namespace pybind11::literals;

namespace {

py::object rounded() { return module_attr("box").attr("ROUNDED"); }

// Python's own format() does the rounding and padding, so a number held by Python is never
// narrowed to a C++ type first: 23.976 with ".2f" gives 23.98.
py::object format_builtin() {
    return core::kept([] { return py::module_::import("builtins").attr("format"); });
}

// Sizes in this table are always GiB with two decimals, also below 1 GiB.
py::str gibibytes(const py::object &bytes) {
    // The divisor is 1024 cubed and the division is Python's true division, so 536870912 bytes
    // give 0.5 and then "0.50 GiB".
    return concat({py::str(format_builtin()(bytes.attr("__truediv__")(1073741824), ".2f")), py::str(" GiB")});
}

// A key that is absent gives None, so a result without a record is treated like one whose record
// is None.
py::object record_value(const py::object &item, const char *key) {
    return item.attr("get")(key);
}

// Title and year cells of a row, from the item's metadata record when it has one.
std::pair<py::str, py::str> title_and_year(const py::object &cinezo) {
    if (cinezo.is_none()) return {py::str("Inconnu"), py::str("-")};
    // A year that is None, zero or empty shows as a dash, so the cell is never blank.
    py::object year = cinezo.attr("year");
    py::str year_text = (!year.is_none() && core::truth(year)) ? shown(year) : py::str("-");
    return {shown(cinezo.attr("title_fr")), year_text};
}

// Draws one row per result in a single table. The table is printed only after the loop, so a
// result of the wrong type raises before any row reaches the screen.
void display_batch_summary(py::object results) {
    py::list items = core::args::list(results, "results");
    // A lone result gets no recap table: the method returns before it prints even a blank line.
    if (py::len(items) < 2) return;
    print_blank();
    py::object table = module_attr("Table")(
        "title"_a = concat({py::str("[bold white on "), py::str(C_BG_BLUE), py::str("]  RÉSUMÉ DES "),
                            py::str(std::to_string(py::len(items))), py::str(" RELEASES GÉNÉRÉES  [/bold white on "),
                            py::str(C_BG_BLUE), py::str("]")}),
        "border_style"_a = C_BORDER, "box"_a = rounded(), "show_lines"_a = true,
        "header_style"_a = std::string("bold ") + C_PRIMARY, "padding"_a = py::make_tuple(1, 2));
    for (auto [header, justify] : {std::pair<const char *, const char *>{"Type", "center"},
                                   {"Titre (CINEZO)", nullptr},
                                   {"Année", "center"},
                                   {"Épisodes", "center"},
                                   {"Poids", "right"},
                                   {"Nom de Release (Vexa)", nullptr}}) {
        // A null justification means that the argument is left out of the call, so the column
        // keeps the default of the Table class.
        if (justify)
            table.attr("add_column")(header, "justify"_a = justify);
        else
            table.attr("add_column")(header);
    }
    // The abstract Mapping type is used rather than dict, so other mapping classes are accepted as
    // results too.
    const py::object &mapping_type =
        core::kept([] { return py::module_::import("collections.abc").attr("Mapping"); });
    for (py::handle handle : items) {
        py::object item = py::reinterpret_borrow<py::object>(handle);
        // None is let through before the type test, which would otherwise raise on it: a pass may
        // hold None for a video that gave no result. An empty mapping is skipped further down for
        // the same effect.
        if (item.is_none()) continue;
        if (!py::isinstance(item, mapping_type))
            throw core::TypeError(std::string("Résumé : chaque résultat doit être un dictionnaire ou None, pas ") +
                                  Py_TYPE(item.ptr())->tp_name + ".");
        if (py::len(item) == 0) continue;
        // The key pack_name decides the kind of row, even when release_name is there too. A
        // mapping with neither key describes no release and gets no row.
        const bool is_pack = core::truth(item.attr("__contains__")("pack_name"));
        if (!is_pack && !core::truth(item.attr("__contains__")("release_name"))) continue;
        py::object cinezo = record_value(item, "cinezo");
        auto [title, year] = title_and_year(cinezo);
        // The question marks stay in the row when the folder or the file no longer exists, so a
        // release moved away since then still gets its line.
        py::str type, episodes("?"), size("?"), name;
        if (is_pack) {
            type = bold(C_YELLOW, py::str("SÉRIE"));
            name = shown(item[py::str("pack_name")]);
            py::object folder = path_class()(item[py::str("pack_folder")]);
            if (core::truth(folder.attr("exists")())) {
                // The pack is measured on disk when the recap is drawn: the count of videos and
                // the bytes are those of the folder now, not figures kept in the result.
                FolderContents contents = measure_folder(fs_path_of(folder));
                episodes = py::str(std::to_string(contents.videos));
                size = gibibytes(py::int_(contents.bytes));
            }
        } else {
            // A media record without an is_tv attribute counts as a film, and so does a result
            // that has no record.
            const bool is_tv = !cinezo.is_none() && core::truth(py::getattr(cinezo, "is_tv", py::bool_(false)));
            type = is_tv ? bold(C_YELLOW, py::str("ÉPISODE")) : bold(C_GREEN, py::str("FILM"));
            name = shown(item[py::str("release_name")]);
            episodes = py::str("1");
            py::object video = path_class()(item[py::str("mkv")]);
            // The file is asked for its size only once it is known to exist, since stat() raises
            // on a missing path.
            if (core::truth(video.attr("exists")())) size = gibibytes(video.attr("stat")().attr("st_size"));
        }
        table.attr("add_row")(type, title, year, episodes, size, name);
    }
    print_line(table);
    print_blank();
}

// Prints the closing screen from top to bottom: status panel, identification beside pack data,
// episodes, artefacts, release name, then a warning if the torrent's path is too long. The name,
// the list of episodes and the total size are converted before the first print, so a wrong type
// there raises with nothing on screen. Nothing is written to disk here.
void display_pack_summary(py::object self, py::object pack_name, py::object pack_folder, py::object torrent_path,
                          py::object episodes, py::object base_analysis, py::object cinezo,
                          py::object total_size_bytes, py::object dry_run) {
    py::str name = core::args::text_object(pack_name, "pack_name");
    // The corrections are found by the release name, so the name passed in must be the very one
    // under which they were remembered.
    py::object corrections = recap::corrections_of(self, name);
    py::list entries = core::args::list(episodes, "episodes");
    py::int_ total = core::args::integer_object(total_size_bytes, "total_size_bytes");
    const bool simulated = core::truth(dry_run);

    // A simulation changes only this title and the colour of its panel; the tables below are the
    // same for a dry run and a real one.
    const py::str title_tag(simulated ? "SIMULATION (DRY-RUN) | PACK SAISON" : "SEASON PACK OFFICIEL Vexa");
    const char *header_color = simulated ? C_YELLOW : C_GREEN;
    py::object parchel = self.attr("parchel");
    py::str total_size_text = py::str(parchel.attr("format_size")(total));
    py::str piece_size = recap::piece_size_text(self, total);

    recap::print_status_panel(title_tag, header_color, name);
    py::str count(std::to_string(py::len(entries)));
    // The format, the definition and the frame rate come from base_analysis alone, which stands
    // for the whole season in this column; the episodes' own analyses serve only for their sizes
    // further down.
    py::str left = concat({
        bold(C_PRIMARY, py::str("Série CINEZO  :")), py::str(" "), bold(C_YELLOW, shown(recap::media_display(cinezo))),
        recap::imdb_display(cinezo), py::str("\n\n"),
        bold(C_PRIMARY, py::str("Format      :")), py::str(" "), recap::resolution_badge(base_analysis), py::str(" "),
        recap::codec_badge(base_analysis), py::str("\n\n"),
        bold(C_PRIMARY, py::str("Définition  :")), py::str(" ["), py::str(C_WHITE), py::str("]"),
        py::str(base_analysis.attr("width")), py::str("x"), py::str(base_analysis.attr("height")), py::str("[/"),
        py::str(C_WHITE), py::str("] [dim]@ "), py::str(format_builtin()(base_analysis.attr("framerate"), ".2f")),
        py::str(" fps[/dim]"),
    });
    // The total goes through the same format_size as the episodes' sizes in the table below, so
    // the figures can be compared. The piece size is worked out from that total as well.
    py::str right = concat({
        bold(C_PRIMARY, py::str("Épisodes    :")), py::str(" "), bold(C_GREEN, concat({count, py::str(" épisodes intégrés")})),
        py::str("\n\n"),
        bold(C_PRIMARY, py::str("Poids Total :")), py::str(" "), bold(C_YELLOW, shown(total_size_text)),
        py::str(" [dim](Pièces: "), piece_size, py::str(")[/dim]"), py::str("\n\n"),
        bold(C_PRIMARY, py::str("Conformité  :")), py::str(" "), recap::compliance(name, corrections),
    });
    recap::print_two_column_table("SÉRIE & IDENTIFICATION", "DONNÉES DU PACK", left, right);

    py::object table = module_attr("Table")(
        "title"_a = bold(C_PRIMARY, concat({py::str("[+] ÉPISODES INTÉGRÉS DANS L'ARBORESCENCE ("), count,
                                            py::str(") [+]")})),
        "box"_a = rounded(), "show_header"_a = true, "show_lines"_a = true, "expand"_a = true,
        "border_style"_a = C_BORDER, "padding"_a = py::make_tuple(1, 2));
    table.attr("add_column")("Ep.", "style"_a = std::string("bold ") + C_YELLOW, "width"_a = 6, "justify"_a = "center");
    table.attr("add_column")("Nom Fichier Vexa", "style"_a = C_WHITE);
    table.attr("add_column")("Taille", "style"_a = "dim white", "width"_a = 14, "justify"_a = "right");
    for (py::handle entry : entries) {
        // Pads to two digits without cutting longer numbers: 7 gives E07 and 112 gives E112. The
        // format code takes integers only, so an episode number held as text would raise here.
        py::str number = format_builtin()(entry[py::str("episode_num")], "02d");
        // The episode's own container, as its file, NFO and torrent name it.
        py::object placed = entry.attr("get")("mkv");
        // An episode placed as a .MP4 file shows .mp4, while an entry with no placed path falls
        // back to .mkv.
        py::str suffix = placed.is_none() ? py::str(".mkv") : py::str(path_class()(placed).attr("suffix").attr("lower")());
        // Each entry must hold release_name and analysis, which are read by index and raise when
        // absent; only mkv may be missing.
        table.attr("add_row")(concat({py::str("E"), number}),
                              concat({shown(entry[py::str("release_name")]), shown(suffix)}),
                              shown(parchel.attr("format_size")(entry[py::str("analysis")].attr("file_size_bytes"))));
    }
    print_line(table);
    print_blank();

    py::object artefacts = module_attr("Table")("box"_a = rounded(), "show_header"_a = true, "show_lines"_a = true,
                                                "expand"_a = true, "border_style"_a = C_BORDER,
                                                "padding"_a = py::make_tuple(1, 2));
    artefacts.attr("add_column")("  ARTEFACT DU PACK", "style"_a = std::string("bold ") + C_PRIMARY, "width"_a = 22);
    artefacts.attr("add_column")("  EMPLACEMENT CIBLE", "style"_a = C_WHITE);
    // The three rows show bare names and not full paths. The folder and the torrent are named from
    // their paths, while the NFO is named from the release name alone.
    artefacts.attr("add_row")("Dossier Saison",
                              bold(C_WHITE, concat({shown(path_class()(pack_folder).attr("name")), py::str("/")})));
    artefacts.attr("add_row")("NFO Officiel", bold(C_GREEN, concat({shown(name), py::str(".nfo")})));
    artefacts.attr("add_row")("Torrent Master", bold(C_YELLOW, shown(path_class()(torrent_path).attr("name"))));
    print_line(artefacts);
    print_blank();

    recap::print_name_panel(name);

    // Browsers' file pickers on Windows stop at 255 characters of path.
    py::int_ length(py::len(py::str(path_class()(torrent_path).attr("absolute")())));
    // The length is that of the absolute path, so a torrent given by a short relative path is
    // still measured whole. Python counts characters and not bytes: 255 gives no warning, 256
    // does.
    if (length.cast<long long>() > 255) {
        py::str body = concat({
            py::str("[bold red]ATTENTION : LIMITE WINDOWS MAX_PATH ATTEINTE ("), py::str(length),
            py::str(" caractères) ![/bold red]\n\n"),
            py::str("[white]Le nom de release parfait a été généré, MAIS le chemin total est trop long pour le "
                    "bouton 'Parcourir' de Chrome/Firefox.\n"),
            py::str("Si vous utilisez le bouton classique sur Vexa, vous aurez l'erreur 'Le fichier doit être un "
                    ".torrent'.[/white]\n\n"),
            py::str("[bold bright_yellow]👉 SOLUTION OBLIGATOIRE (Zéro bug) :[/bold bright_yellow]\n"),
            py::str("[bold bright_green]Faites un GLISSER-DÉPOSER (Drag & Drop) du fichier .torrent directement de "
                    "votre dossier vers la page Vexa ![/bold bright_green]\n"),
            py::str("[dim]Le glisser-déposer contourne la limite Windows sans modifier votre OS.[/dim]"),
        });
        print_line(module_attr("Panel")(body, "border_style"_a = "red", "padding"_a = py::make_tuple(1, 2),
                                        "title"_a = "[bold yellow]⚠ INSTRUCTION D'UPLOAD CRITIQUE[/bold yellow]"));
        print_blank();
    }
}

// The uniformity verdict of a season: it only reports, never blocks.
py::str uniformity_verdict(const std::vector<py::object> &analyses) {
    // Gathers the distinct values of three traits over the season. A set keeps one copy of equal
    // values, so its size tells how many variants there are, and a size of one means that the
    // episodes agree.
    py::set codecs, audio_codecs, language_tags;
    for (const py::object &analysis : analyses) {
        codecs.add(analysis.attr("video_codec_tag"));
        py::object tracks = analysis.attr("audio_tracks");
        // Only the first audio track speaks for an episode. An episode without audio tracks adds
        // nothing, so it does not count as a different codec.
        if (core::truth(tracks)) audio_codecs.add(tracks[py::int_(0)].attr("clean_codec"));
        // The tags are joined in their order, so FR then EN gives "FR.EN" and differs from "EN.FR"
        // although the languages are the same.
        language_tags.add(py::str(".").attr("join")(analysis.attr("detected_language_tags")));
    }
    // Zero is accepted as well as one: a season whose episodes have no audio track leaves that set
    // empty and is still uniform.
    if (py::len(codecs) <= 1 && py::len(audio_codecs) <= 1 && py::len(language_tags) <= 1)
        return bold(C_GREEN, py::str("100% Homogène (Audio/Vidéo)"));
    return bold(C_YELLOW, concat({py::str("Divergence détectée ("), py::str(py::int_(py::len(audio_codecs))),
                                     py::str(" codecs audio)")}));
}

}  // namespace

// The verdict is worked out before the first line is printed, so an analysis that lacks an
// attribute raises with no half-drawn screen. The steps 1 and 2 are printed as done, so the caller
// must have ordered and identified the episodes already.
void print_season_screen(long long season, size_t count, const py::object &show_title, const py::object &show_year,
                         const py::object &classification, const std::vector<py::object> &analyses) {
    const py::str verdict = uniformity_verdict(analyses);
    const py::str season_2(core::titles::two_digits(season));
    // The count is needed in two forms: for eight episodes, "8" in the sentences and "08" after
    // the E of the range, where numbers take two digits.
    const py::str count_text(std::to_string(count));
    const py::str count_2(core::titles::two_digits(static_cast<long long>(count)));
    py::str section = py::str("  [dim]│[/dim]");
    print_line(concat({py::str("\n  [bold white on "), py::str(C_BG_BLUE), py::str("]  SEASON PACK DÉTECTÉ  [/bold white on "),
                       py::str(C_BG_BLUE), py::str("] "), bold(C_WHITE, shown(show_title)), py::str(" [dim]("),
                       count_text, py::str(" épisodes | Saison "), season_2, py::str(")[/dim]\n")}));
    print_line(concat({py::str("  "), bold(C_PRIMARY, py::str("┌── [1/4] INDEXATION & SÉQUENÇAGE")),
                       py::str("   "), bold(C_GREEN, py::str("[ OK ]"))}));
    print_line(concat({py::str("  [dim]│[/dim]   [dim]├── Tri Naturel   :[/dim] [white]E01 -> E"), count_2,
                       py::str(" ("), count_text, py::str(" épisodes validés)[/white]")}));
    print_line(concat({py::str("  [dim]│[/dim]   [dim]└── Audit Pack    :[/dim] "), verdict}));
    print_line(section);
    print_line(concat({py::str("  "), bold(C_PRIMARY, py::str("├── [2/4] IDENTIFICATION SÉRIE CINEZO")),
                       py::str("   "), bold(C_GREEN, py::str("[ OK ]"))}));
    // Without a year, the brackets after the title hold the word Série instead of being left
    // empty.
    py::object year_text = core::truth(show_year) ? py::object(py::str(show_year)) : py::object(py::str("Série"));
    print_line(concat({py::str("  [dim]│[/dim]   [dim]├── Titre S"), season_2, py::str(" :[/dim] "),
                       bold(C_YELLOW, concat({shown(show_title), py::str(" ("), shown(year_text), py::str(")")}))}));
    // A release type that is None or empty shows as STANDARD, so the profile keeps its three parts
    // between the slashes.
    py::object release_type = classification.attr("release_type");
    if (!core::truth(release_type)) release_type = py::str("STANDARD");
    print_line(concat({py::str("  [dim]│[/dim]   [dim]└── Profil    :[/dim] [white]"),
                       shown(py::str(classification.attr("source"))), py::str(" / "), shown(py::str(release_type)),
                       py::str(" / "), shown(py::str(classification.attr("language_tag"))), py::str("[/white]")}));
    print_line(section);
    // This step has no OK mark because its work begins once this screen is printed.
    print_line(concat({py::str("  "), bold(C_PRIMARY, py::str("├── [3/4] FORGE DES ÉPISODES & NETTOYAGE MKV"))}));
}

// Only prints: it moves no file, and raising the interruption again is left to the caller. With 3
// episodes placed out of 10, the line ends with "(3/10 épisodes placés)", after what
// missing_from_pack lists as lacking.
void report_pack_interruption(const py::object &pack_folder, size_t placed, size_t count, bool nfo_written) {
    // Comes before the first print, since Ctrl+C may have struck while the output was blocked.
    core::give_up_stalled_output();
    const std::string listed = missing_from_pack(placed, count, nfo_written);
    print_line(concat({py::str("  [bold #ff5555][!] Pack inachevé, il manque " + listed + ". Dossier du pack : "),
                       shown(py::str(pack_folder)),
                       py::str(" (" + std::to_string(placed) + "/" + std::to_string(count) +
                               " épisodes placés) ; les épisodes non placés sont restés à leur place.[/bold #ff5555]")}));
}

void add_pack_screens(core::PlainClass &release_processor) {
    // The batch recap is static because it needs nothing but the results; the pack recap is a
    // method because it reads the size formatter and the remembered corrections from the
    // processor.
    release_processor.static_method("display_batch_summary", &display_batch_summary, py::arg("results"))
        .method("display_pack_summary", &display_pack_summary, py::arg("pack_name"), py::arg("pack_folder"),
                py::arg("torrent_path"), py::arg("episodes"), py::arg("base_analysis"), py::arg("cinezo"),
                py::arg("total_size_bytes"), py::arg("dry_run") = false);
}

}  // namespace core::processor
