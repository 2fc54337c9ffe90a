#include "processor/cyber_bar.h"

namespace core::processor {

BarPieces bar_pieces(long long bar_width, double ratio) {
    BarPieces pieces;
    const auto filled = static_cast<long long>(static_cast<double>(bar_width) * ratio);
    if (filled > 0) {
        if (filled < bar_width) {
            pieces.equals = filled - 1;
            pieces.arrow = true;
        } else {
            pieces.equals = filled;
        }
    }
    // A negative width draws no piece, as repeating a text a negative number of times does.
    pieces.dashes = bar_width - filled > 0 ? bar_width - filled : 0;
    pieces.complete = ratio >= 1.0;
    return pieces;
}

}  // namespace core::processor
