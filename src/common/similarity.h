// The similarity ratio of two texts as the host's difflib computes it:
// SequenceMatcher(None, a, b).ratio(), on code points, with its automatic
// popularity rule for a b of 200 code points or more. The metadata client
// scores candidates with it; the watcher never joins titles by likeness
// (look-alike shows are different shows).
#pragma once

#include <string>
#include <string_view>

namespace core::sim {

double sequence_ratio(std::u32string_view a, std::u32string_view b);
double sequence_ratio(std::string_view a, std::string_view b);  // UTF-8 texts

}  // namespace core::sim
