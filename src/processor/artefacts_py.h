// The steps that the single release and the season pack both take: the
// release name, the NFO and (in processor.h) the torrent behind its display.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>

#include "processor/release_run.h"

namespace core::processor {

namespace py = pybind11;

// The tags that go into every name of a release as they were given.
struct NameTags {
    py::object source, release_type, modifiers, language_tag, color_profile;
};

// A release name and the French notes of what was corrected to make it one
// that Vexa admits (an empty list when nothing was): the recap says so.
struct CheckedName {
    py::object name;
    py::object corrections;
};

// VexaNamer.build_checked_release_name with the ten keywords of
// build_release_name; the name, which becomes folder and file names, must
// be one path component.
CheckedName build_release_name(py::handle title, py::handle year, py::handle analysis, py::handle tv_tag,
                               const NameTags &tags, py::handle team);

// The NFO of `video` built by the processor's parchel (with the NFO settings
// read again now) and saved at `nfo_path`.
void write_nfo(py::handle processor, py::handle video, py::handle name, py::handle source, py::handle team,
               py::handle media, py::handle synopsis_override, py::handle nfo_path);

// Only a video is released: a run, dry or real, refuses a file in whose
// analysis no video track was found (no picture size, no video format) with
// a French core::ValueError naming it, before any change. A dry run passes
// over a file that a killed clean-up left half-edited: the real run puts it
// back first.
void require_video_track(py::handle analysis, py::handle video, bool dry_run);

// A video that a killed clean-up left half-edited is put back from its
// journal before anything reads it (the analysis, the name, the torrent).
// Real runs only: a dry run writes nothing and never loads the cleaner. The
// source of a copy is never written: one left half-edited is refused
// (core::ValueError) before any change.
void recover_interrupted_clean(py::handle video, bool copy_source);
// The same for every video lying in a folder that the run writes into but
// the sources of a copy; gives the videos put back (resolved paths), to be
// cleaned again.
py::list recover_interrupted_cleans_in(py::handle folder, py::handle copy_sources);

// The steps of a real run that the single release and the pack give alike:
// the marker's text, the recovery of the folder (`folder_path`, but the
// `copy_sources`), `cleaner` bound to the run once its marker is written
// (its unfinished_marker), the copy's stop checks. The objects it names must
// outlive the run.
ReleaseSteps release_steps(const std::filesystem::path &folder, const py::object &copy_mode,
                           const py::object &folder_path, const py::object &copy_sources, const py::object &cleaner);

}  // namespace core::processor
