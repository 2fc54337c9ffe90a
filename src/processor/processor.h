// What the operations of ReleaseProcessor share, whichever file binds them:
// the module's own objects, the configuration of one processor, the
// identification step and the torrent with its progress display. The recap
// pieces are in processor/recap.h, placement on disk in processor/placement.h.
#pragma once

#include <pybind11/pybind11.h>

#include "common/binding.h"
#include "common/console.h"
#include "common/module_init.h"
#include "common/palette.h"

#include <functional>
#include <optional>
#include <string>

namespace core::processor {

namespace py = pybind11;
using namespace core::palette;
inline constexpr const char *C_CYAN = C_PRIMARY;

// ---- The module ----------------------------------------------------------

// Module attributes are read when used (core::module_attr), as module
// globals are: tests swap the console or a neighbour (MediaAnalyzer,
// VexaNamer, cyber_select...).

// The module console (attribute `console`); its lines: core::print_line and
// core::print_blank (common/console.h).
py::object console();
using core::print_blank;
using core::print_line;
// Outside text, markup shapes and concatenation: core::shown, core::bold...
// (common/console.h) and core::concat (common/binding.h).

// ---- One processor -------------------------------------------------------

// Text where there is some (UTF-8), else None.
inline py::object text_or_none(const std::optional<std::string> &text) {
    return text && !text->empty() ? py::object(py::str(*text)) : py::object(py::none());
}

// config.get(key, fallback) on the processor's `config`.
py::object config_value(py::handle processor, const char *key, py::object fallback);
// The release team: the first of `team_tag` and the configured team that is
// neither None nor empty, stripped; "NOTAG" when nothing is left.
py::str release_team(py::handle processor, py::handle team_tag);
// A real run writes a torrent, which needs the tracker's announce URL: the
// one the torrent builder (`seedlo`) will write is checked, and refused with
// a French ValueError before anything changes on disk.
void require_announce_url(py::handle processor);
// The NFO settings read again for each NFO: include_ascii_art, banner_text.
py::object nfo_include_ascii_art(py::handle processor);
py::object nfo_banner_text(py::handle processor);
// A release or pack name becomes a folder and file names: one path component.
void require_single_component(py::handle name);
// core.trimora's Trimora, imported on first use (never at module load).
py::object trimora_class();

// ---- Identification ------------------------------------------------------

struct Identity {
    py::object media;  // CinezoMedia or None
    py::object title;
    py::object year;
};
// processor.resolve_cinezo_interactive(query=, year=, is_tv=, interactive=),
// unpacked into its three items.
Identity identify(py::handle processor, py::handle query, py::handle year, bool is_tv,
                  bool interactive);

// An identification that found the metadata record `media`: the record's
// own title and year where it gives them, else `title` and `year`.
Identity identity_of_record(py::object media, const py::object &title, const py::object &year);

// A title the name builder can write: the identified one when it gives a
// title field; otherwise, when `interactive` and standard input is a
// terminal, one the user types in its place. Without a usable answer the
// title stays as it is and the name builder refuses it in French.
py::object usable_title(py::object title, bool interactive);

// ---- Progress and torrent ------------------------------------------------

// CyberBarColumn(bar_width).
py::object bar_column(int bar_width);
// A rich Progress on the module console, not transient, with these columns.
py::object progress_display(const py::list &columns);
py::object text_column(const std::string &template_text);
// `work` inside the open display; the display is closed also when `work`
// fails, and then `work`'s error is the one that goes on.
void within_display(const py::object &progress, const std::function<void()> &work);

// The columns and task of one hashing display.
struct HashingDisplay {
    std::string description_column;  // text column template holding {task.description}
    int bar_width;
    std::string percentage_column;
    std::string counter_column;
    std::string task_description;
    const char *callback_name;  // the progress callback's name
};
// processor.seedlo.create_torrent behind the hashing display; any ordinary
// error of that attempt (display included) leads to one silent attempt
// without progress, whose error reaches the caller. Ctrl+C is not caught.
void create_torrent_with_progress(py::handle processor, py::handle content, py::handle output,
                                  py::handle comment, const HashingDisplay &display);

// ---- Errors --------------------------------------------------------------

// An ordinary error, anything but Ctrl+C and a request to end the program:
// core::is_ordinary (common/binding.h).

}  // namespace core::processor
