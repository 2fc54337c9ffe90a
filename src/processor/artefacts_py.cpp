/*
 * Connects the C++ release run to the Python objects that name a release, write its NFO, judge its
 * video and recover interrupted clean-ups. Most functions forward their arguments to a Python
 * method by keyword and check or convert the result. release_steps packs the remaining Python work
 * into callbacks, which take the GIL themselves where they handle Python objects directly.
 */
#include "processor/artefacts_py.h"

#include <memory>
#include <optional>

#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/held_writes.h"
#include "common/py_paths.h"
#include "processor/paths_py.h"
#include "processor/processor.h"
#include "processor/unfinished_py.h"

namespace core::processor {

using namespace pybind11::literals;

// The keyword names must match the Python signature. The result may be any iterable of two items,
// since py::tuple converts it; another length raises TypeError. The name must also pass
// require_single_component before it is returned.
CheckedName build_release_name(py::handle title, py::handle year, py::handle analysis, py::handle tv_tag,
                               const NameTags &tags, py::handle team) {
    py::object checked = module_attr("VexaNamer").attr("build_checked_release_name")(
        "title"_a = title, "year"_a = year, "analysis"_a = analysis, "tv_tag"_a = tv_tag,
        "source"_a = tags.source, "release_type"_a = tags.release_type, "team"_a = team,
        "modifiers"_a = tags.modifiers, "language_override"_a = tags.language_tag,
        "color_profile_override"_a = tags.color_profile);
    py::tuple pair = py::tuple(checked);
    if (pair.size() != 2)
        throw core::TypeError("VexaNamer.build_checked_release_name doit rendre une paire (nom, corrections).");
    CheckedName name{pair[0], pair[1]};
    require_single_component(name.name);
    return name;
}

// The text is complete before save_nfo is called, so a failing build_nfo leaves nfo_path
// unwritten. No template_name is passed, which leaves build_nfo on its own default.
void write_nfo(py::handle processor, py::handle video, py::handle name, py::handle source, py::handle team,
               py::handle media, py::handle synopsis_override, py::handle nfo_path) {
    py::object parchel = processor.attr("parchel");
    py::object text = parchel.attr("build_nfo")(
        "file_path"_a = video, "release_name"_a = name, "source"_a = source, "team"_a = team,
        "cinezo_info"_a = media, "synopsis_override"_a = synopsis_override,
        "include_ascii_art"_a = nfo_include_ascii_art(processor), "banner_text"_a = nfo_banner_text(processor));
    parchel.attr("save_nfo")(text, nfo_path);
}

// One truthy field of the three is enough: a record with no size but a known video format passes.
// With none, the call raises ValueError, except in a dry run that finds a journal beside the
// video.
void require_video_track(py::handle analysis, py::handle video, bool dry_run) {
    if (core::truth(analysis.attr("width")) || core::truth(analysis.attr("height")) ||
        core::truth(analysis.attr("video_format")))
        return;
    // A file that a killed clean-up left half-edited is put back by a real run before it is read; a
    // dry run reads it as it lies, which is not what the real run will judge.
    if (dry_run && core::truth(py::module_::import("core.trimora").attr("_journal_beside")(video))) return;
    throw core::args::error_from<core::ValueError>(
        concat({py::str("Aucune piste vidéo dans "), py::str(video.attr("name")),
                py::str(" : seul un fichier vidéo peut être publié.")}));
}

void recover_interrupted_clean(py::handle video, bool copy_source) {
    py::module_::import("core.trimora").attr("recover_interrupted")(video, "copy_source"_a = copy_source);
}

py::list recover_interrupted_cleans_in(py::handle folder, py::handle copy_sources) {
    return py::module_::import("core.trimora").attr("recover_folder")(folder, "sources"_a = copy_sources);
}

// The callbacks hold cleaner, folder_path and copy_sources by reference, so the caller must keep
// those objects alive for as long as the steps can run. The marker text, by contrast, is worked
// out at once.
ReleaseSteps release_steps(const std::filesystem::path &folder, const py::object &copy_mode,
                           const py::object &folder_path, const py::object &copy_sources, const py::object &cleaner) {
    ReleaseSteps steps;
    steps.marker = marker_text(folder, copy_mode);
    steps.bind_cleaner = [&cleaner](const std::filesystem::path &marker) {
        // The step may be called from a thread that has released the GIL, and the attribute call
        // below needs it.
        py::gil_scoped_acquire held;
        // A stand-in cleaner that takes no such attribute is left as it is.
        if (PyObject_SetAttrString(cleaner.ptr(), "unfinished_marker", path_of(marker).ptr()) != 0) PyErr_Clear();
    };
    steps.check_cleaned = [&cleaner] {
        py::gil_scoped_acquire held;
        // A stand-in cleaner may have no such attribute: it never stops a run.
        if (!core::has_attr(cleaner, "stop_release")) return;
        const py::object why = cleaner.attr("stop_release");
        // None means carry on; any other value becomes the content of the RuntimeError that ends
        // the run.
        if (!why.is_none()) throw core::args::error_from<core::RuntimeError>(why);
    };
    steps.recover_folder = [&folder_path, &copy_sources] {
        py::gil_scoped_acquire held;
        std::vector<std::filesystem::path> restored;
        // Paths are converted to native ones while the GIL is held, so the caller receives a list
        // free of Python objects.
        for (py::handle video : recover_interrupted_cleans_in(folder_path, copy_sources))
            restored.emplace_back(core::paths::native(video));
        return restored;
    };
    // Held as long as the steps live: the run's writes by name in its folder go through it.
    auto held = std::make_shared<std::optional<core::paths::HeldForWrites>>();
    // The folder's path is copied into the callback, so it outlives the folder reference. The hold
    // sits behind a shared pointer so that copies of this step share a single one.
    steps.hold_folder = [folder_bytes = folder.native(), held](int fd) {
        py::gil_scoped_acquire locked;
        // An earlier hold is dropped before the new one is made, so a repeated call never has two
        // at once.
        held->reset();
        held->emplace(folder_bytes, fd);
    };
    steps.between_chunks = [] { return interrupt_checkpoint(); };
    steps.check_stop = [] { check_interrupt(); };
    return steps;
}

}  // namespace core::processor
