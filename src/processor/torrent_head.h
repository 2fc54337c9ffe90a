// Whether a torrent found in a release folder describes a given video:
// read from the torrent's own bytes, no further than needed.
#pragma once

#include <filesystem>

namespace core::processor {

// Whether the single-file torrent at `torrent` describes `video`: one file
// of its size whose first piece has that piece's hash. False for a torrent
// that does not read as one, or a video that cannot be read.
bool torrent_describes(const std::filesystem::path &torrent, const std::filesystem::path &video);

}  // namespace core::processor
