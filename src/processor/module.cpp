/*
 * Fills the processor extension module when Python imports it: Python modules and classes first,
 * then the console and colours, the plain functions, and last the ReleaseProcessor class. The code
 * behind the class asks for many of these by name through module_attr, such as Table, Panel, box
 * or MediaAnalyzer, so an attribute renamed or dropped here breaks a screen or a run only when it
 * is reached.
 */
#include "common/console.h"
#include "common/interrupts.h"
#include "common/module_init.h"
#include "common/binding.h"
#include "common/seal.h"
#include "processor/bindings.h"
#include "processor/episode.h"
#include "processor/input_py.h"
#include "processor/paths_py.h"
#include "processor/processor.h"
#include "processor/unfinished_py.h"

namespace py = pybind11;
namespace cp = core::processor;

CORE_MODULE(processor, m) {
    // The secret of the seals this module puts and checks (undo journals, markers).
    core::seal::find_at_module_start();
    // The imports run while the module loads, so a package that is not installed fails the import
    // of this module and not a release half way through.
    for (const char *name : {"os", "sys", "re", "shutil", "subprocess"}) m.attr(name) = py::module_::import(name);
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    // The configuration reader: without it no processor could read config.yaml.
    m.attr("yaml") = py::module_::import("yaml");
    py::module_ rich_progress = py::module_::import("rich.progress");
    m.attr("Console") = py::module_::import("rich.console").attr("Console");
    m.attr("Panel") = py::module_::import("rich.panel").attr("Panel");
    m.attr("Table") = py::module_::import("rich.table").attr("Table");
    m.attr("box") = py::module_::import("rich.box");
    for (const char *name : {"Progress", "ProgressColumn", "TextColumn", "TimeRemainingColumn",
                             "TimeElapsedColumn"})
        m.attr(name) = rich_progress.attr(name);
    m.attr("Text") = py::module_::import("rich.text").attr("Text");

    py::module_ analyzer = py::module_::import("core.analyzer");
    for (const char *name : {"MediaAnalyzer", "MediaAnalysis", "SUPPORTED_VIDEO_EXTENSIONS"})
        m.attr(name) = analyzer.attr(name);
    m.attr("VexaNamer") = py::module_::import("core.namer").attr("VexaNamer");
    py::module_ cinezo = py::module_::import("core.cinezo");
    m.attr("CinezoClient") = cinezo.attr("CinezoClient");
    m.attr("CinezoMedia") = cinezo.attr("CinezoMedia");
    m.attr("Parchel") = py::module_::import("core.parchel").attr("Parchel");
    m.attr("Seedlo") = py::module_::import("core.seedlo").attr("Seedlo");
    py::module_ selvane = py::module_::import("core.selvane");
    for (const char *name : {"cyber_select", "cyber_text", "MenuChoice", "Separator", "_non_interactive"})
        m.attr(name) = selvane.attr(name);

    // The streams are switched before the console is made, since the screens print accents, box
    // drawing and emoji that a narrower encoding could not write.
    core::switch_streams_to_utf8();
    m.attr("console") = core::make_module_console();
    m.def("guard_interrupts", &core::guard_interrupts,
          "Ctrl+C ends the work of this process whatever Python and the output are doing when it comes: "
          "called once by the program that owns the process.");

    m.attr("C_PRIMARY") = cp::C_PRIMARY;
    m.attr("C_CYAN") = cp::C_CYAN;
    m.attr("C_BLUE") = cp::C_BLUE;
    cp::bind_clipboard(m);
    m.attr("C_GREEN") = cp::C_GREEN;
    m.attr("C_YELLOW") = cp::C_YELLOW;
    m.attr("C_MUTED") = cp::C_MUTED;
    m.attr("C_DARK") = cp::C_DARK;
    m.attr("C_BORDER") = cp::C_BORDER;
    m.attr("C_BG_BLUE") = cp::C_BG_BLUE;
    m.attr("C_RED") = cp::C_RED;
    m.attr("C_WHITE") = cp::C_WHITE;

    cp::bind_cyber_bar(m);
    cp::bind_input_check(m);
    cp::bind_team_check(m);
    // Sets the chunk size and the hook that interrupt_checkpoint reads back from the module;
    // without them a copy would find no such attributes.
    cp::bind_copy_settings(m);

    // The class is filled in stages: each add_ function hangs its own group of methods on the same
    // object.
    core::PlainClass release_processor(
        m, "ReleaseProcessor",
        "Takes one video file, or a folder or list of episodes, to finished Vexa releases.");
    cp::add_startup(release_processor);
    cp::add_identification(release_processor);
    cp::add_pipeline(release_processor);
    cp::add_summary(release_processor);
    cp::add_pack_screens(release_processor);
    cp::add_season_pack(release_processor);
    cp::add_unfinished(release_processor);
    // finish() comes after the other groups of methods are in place, and what it returns is what
    // add_episode_identity works on.
    cp::add_episode_identity(release_processor.finish());
}
