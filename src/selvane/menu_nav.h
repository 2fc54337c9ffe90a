// Moves of the selection menu over the selectable positions (ascending,
// never empty); each returns the new current position.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace core::selvane::nav {

using Positions = std::vector<size_t>;

// The nearest selectable position above, wrapping to the last.
inline size_t up(const Positions &selectable, size_t current) {
    auto it = std::lower_bound(selectable.begin(), selectable.end(), current);
    return it == selectable.begin() ? selectable.back() : *(it - 1);
}

// The nearest selectable position below, wrapping to the first.
inline size_t down(const Positions &selectable, size_t current) {
    auto it = std::upper_bound(selectable.begin(), selectable.end(), current);
    return it == selectable.end() ? selectable.front() : *it;
}

// Five selectable entries further (or back), stopping at either end.
inline size_t page(const Positions &selectable, size_t current, long long step) {
    auto it = std::lower_bound(selectable.begin(), selectable.end(), current);
    long long k = it - selectable.begin();
    long long last = static_cast<long long>(selectable.size()) - 1;
    return selectable[static_cast<size_t>(std::clamp(k + step, 0LL, last))];
}

}  // namespace core::selvane::nav
