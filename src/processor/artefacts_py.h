// The steps that the single release and the season pack both take: the
// release name, the NFO and (in processor.h) the torrent behind its display.
#pragma once

#include <pybind11/pybind11.h>

namespace core::processor {

namespace py = pybind11;

// The tags that go into every name of a release as they were given.
struct NameTags {
    py::object source, release_type, modifiers, language_tag, color_profile;
};

// VexaNamer.build_release_name with its ten keywords; the name, which
// becomes folder and file names, must be one path component.
py::object build_release_name(py::handle title, py::handle year, py::handle analysis, py::handle tv_tag,
                              const NameTags &tags, py::handle team);

// The NFO of `video` built by the processor's parchel (with the NFO settings
// read again now) and saved at `nfo_path`.
void write_nfo(py::handle processor, py::handle video, py::handle name, py::handle source, py::handle team,
               py::handle media, py::handle synopsis_override, py::handle nfo_path);

}  // namespace core::processor
