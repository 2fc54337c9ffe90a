// Whether a torrent found in a release folder describes a given video:
// read from the torrent's own bytes, no further than needed.
#pragma once

#include <filesystem>

namespace core::processor {

// Whether the single-file torrent at `torrent` describes `video`: one file
// of its size whose first piece has that piece's hash. False for a torrent
// that does not read as one (one whose pieces are larger than the builder
// makes them included: at most 16 MiB of the video are read), or a video
// that cannot be read.
bool torrent_describes(const std::filesystem::path &torrent, const std::filesystem::path &video);

}  // namespace core::processor
