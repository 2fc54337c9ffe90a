// The drawing rule of the hashing bar, on plain numbers.
#pragma once

namespace core::processor {

struct BarPieces {
    long long equals = 0;  // "=" characters of the filled part
    bool arrow = false;    // the filled part ends in ">"
    long long dashes = 0;  // "-" characters of the empty part
    bool complete = false; // the filled part is drawn in green
};

// `ratio` is already clamped to 0.0..1.0.
BarPieces bar_pieces(long long bar_width, double ratio);

}  // namespace core::processor
