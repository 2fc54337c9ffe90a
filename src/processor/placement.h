// Placing a video in a release or pack folder, in plain C++ on file-system
// paths: nothing is ever half-placed, and the folder it came from goes when
// the move leaves it empty.
#pragma once

#include <filesystem>
#include <initializer_list>

namespace core::processor {

enum class PlaceMode { Copy, Move };

// `source` copied or moved to `target`, replacing a file there (through a
// temporary name renamed over it; a move across file systems removes the
// source only after a complete copy). Nothing happens when both resolve to
// the same file. After a move, the source's folder is removed when it is
// empty and is none of `kept_folders`; that tidying never fails the
// placement. Placement errors throw (core::FileError).
void place_video(const std::filesystem::path &source, const std::filesystem::path &target, PlaceMode mode,
                 std::initializer_list<std::filesystem::path> kept_folders);

}  // namespace core::processor
