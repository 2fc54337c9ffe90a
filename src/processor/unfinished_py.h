// The marker of an unfinished release or pack folder (processor/unfinished.h)
// as a file: JSON, readable, sealed on its first line by this installation
// over the bytes that follow as written, and naming its run. Whether a
// marker is used, and what it records, is decided by common/run_marker.h
// (read_unfinished); this file gives it the host's JSON reading of the
// marker's bytes, and writes the text. A marker of the earlier layout (its
// seal over a canonical JSON form) is still read, and written anew by the
// run that takes it up.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/binding.h"
#include "common/files.h"
#include "processor/release_run.h"
#include "processor/unfinished.h"

namespace core::processor {

namespace py = pybind11;

// The text of the marker of `folder`, for a run of `copy_mode` (its word,
// which must outlive the text's use). Both calls take the GIL.
MarkerText marker_text(const std::filesystem::path &folder, const py::object &copy_mode);

// What the marker of `video`'s folder says of it, when that folder is
// unfinished and lists it as a placed video.
std::optional<UnfinishedVideo> placed_before(const std::filesystem::path &video);

// The episodes that a killed run of the same pack placed in a pack folder of
// `workspace` (placed_by_the_same_pack), for a run given `episodes`.
std::vector<std::filesystem::path> placed_by_a_killed_pack(const std::filesystem::path &workspace,
                                                           const std::vector<std::filesystem::path> &episodes);

// unfinished_releases.
void add_unfinished(core::PlainClass &release_processor);

}  // namespace core::processor
