// Whether a video file holds every byte its structure announces, told from
// its headers and indexes alone: each container's chain of top-level units,
// read with one small pread each, then what proves where the media ends (an
// MP4's sample tables or fragments, an AVI's super index), never the media
// itself. A download stopped short, or pre-allocated and not yet filled
// where a header should be, does not read to its end.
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

// The container the file open on `fd` is, told by its first bytes: an EBML
// header, an ISO box type at offset 4, "RIFF....AVI ", the MPEG-TS sync byte
// at 0 and 188 (4 and 196 behind the time codes of an M2TS). A name may lie;
// bytes that are none of these (not written yet) leave the name's word.
Kind kind_of(int fd, std::string_view name);

// The container `kind` of the file `name` as a French line names it
// ("Fichier MP4 tronqué"): by its suffix when the suffix says that
// container, by the container's own name otherwise.
std::string label_of(Kind kind, std::string_view name);

// The walk of `kind` over the file open on `fd`, of `file_size` bytes.
// Bounded: a structure of more units than any film holds is unreadable
// (ebml::most_units).
Reach read_to_end(Kind kind, int fd, uint64_t file_size);

// ISO media: the top-level boxes, 32-bit sizes, 64-bit ones (size 1) and a
// last box running to the end of the file (size 0); then the end of every
// chunk the sample tables of `moov` place. A fragmented movie (`mvex`) is
// whole with its random-access box (`mfra`) at the end, or with fragments
// as long as `mehd` says; without either it is open-ended.
Reach iso_media_to_end(int fd, uint64_t file_size);
// AVI: the RIFF "AVI " chunk, then RIFF "AVIX" ones, and the chunks inside
// each; an OpenDML file's super index must point within the file, and one
// whose total frame count (`dmlh`) passes the first chunk's needs an AVIX.
Reach avi_to_end(int fd, uint64_t file_size);
// MPEG transport stream: no sizes, only packets: a whole number of them,
// the first and the last starting with the sync byte.
Reach packets_to_end(int fd, uint64_t file_size, uint64_t packet, uint64_t sync_at);

}  // namespace core::containers
