// Whether a video file holds every byte its structure announces, told from
// its headers alone: each container's chain of top-level units, read with
// one small pread each, never their payload. A download stopped short, or
// pre-allocated and not yet filled where a header should be, does not read
// to its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ebml.h"

namespace core::containers {

using Reach = ebml::Reach;

enum class Kind {
    Matroska,         // .mkv, .webm: EBML elements
    IsoMedia,         // .mp4, .m4v, .mov: boxes
    Avi,              // .avi: RIFF chunks, AVIX ones past the first gigabyte
    TransportStream,  // .ts: 188-byte packets
    BdavStream,       // .m2ts: 192-byte packets, a time code before each
    Other,            // no walk: nothing to tell from the structure
};

// The container a video file name says, by its suffix in any case.
Kind kind_of(std::string_view name);

// The container of the file `name` as a French line names it ("Fichier MP4 tronqué").
std::string label_of(std::string_view name);

// The walk of `kind` over the file open on `fd`, of `file_size` bytes.
// Bounded: a structure of more units than any film holds is unreadable.
Reach read_to_end(Kind kind, int fd, uint64_t file_size);

// ISO media: the top-level boxes, 32-bit sizes, 64-bit ones (size 1) and a
// last box running to the end of the file (size 0).
Reach iso_media_to_end(int fd, uint64_t file_size);
// AVI: the RIFF "AVI " chunk, then RIFF "AVIX" ones, and the chunks inside each.
Reach avi_to_end(int fd, uint64_t file_size);
// MPEG transport stream: no sizes, only packets: a whole number of them,
// the first and the last starting with the sync byte.
Reach packets_to_end(int fd, uint64_t file_size, uint64_t packet, uint64_t sync_at);

}  // namespace core::containers
