// Where a file's bytes were never written, as its file system tells: a file
// made at its final size before its bytes came, sparse or pre-allocated by a
// download tool that fills it in any order. Plain C++ on an open descriptor
// (Linux).
#pragma once

#include <cstdint>
#include <optional>

namespace core::files {

// How the file system was asked.
enum class BlockQuery {
    // Its map of extents (FIEMAP): gaps between extents and extents allocated
    // but never written are unwritten. Reading the file changes nothing of it.
    Extents,
    // lseek(SEEK_HOLE): on ext4 and XFS a pre-allocated block that has been
    // read since (its zeros cached) is reported as data from then on.
    Seek,
    // Neither answers: nothing is known.
    None,
};

struct Unwritten {
    BlockQuery asked = BlockQuery::None;
    std::optional<uint64_t> first;  // the offset of the first byte never written, below `size`
};

// The first unwritten byte of the regular file open on `fd`, of `size` bytes.
// Writes still in memory lie over blocks the map shows unwritten until they
// reach the disk: with `settle`, a map that shows some is asked again once
// the file's own writes have been sent to the disk (a flush of that file
// alone, paid only then).
Unwritten first_unwritten(int fd, uint64_t size, bool settle);

// Tests only: each query of the map asks for at most `per_call` extents,
// and every query after the first `answering` ones fails, as a file system
// may part of the way (0 and -1: as in use).
void limit_extent_queries(uint32_t per_call, int answering);

}  // namespace core::files
