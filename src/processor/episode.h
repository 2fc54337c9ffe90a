// Episode identity of a file: (title, season, episode, stem) read from its
// name, its folder, its NFO and its MKV titles.
#pragma once

#include <pybind11/pybind11.h>

namespace core::processor {

// Binds the class-level episode-identity operations on ReleaseProcessor.
void add_episode_identity(pybind11::object release_processor_class);

}  // namespace core::processor
