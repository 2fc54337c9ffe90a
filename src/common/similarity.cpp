/*
 * Scores two texts from 0 to 1 by the code points they share in matching blocks. b is indexed
 * once, then a list of range pairs is worked off: the longest block of a pair is counted and the
 * parts on its left and right are queued. Since the index comes from b alone, swapping the texts
 * may change the score.
 */
#include "common/similarity.h"

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/unicode.h"

namespace core::sim {

namespace {

struct Block {
    size_t i, j, size;
};

// The index of b that difflib builds: positions of each code point in b,
// with the popular ones left out when b is long.
class SequenceIndex {
public:
    explicit SequenceIndex(std::u32string_view b) {
        // Positions go in ascending order, which lets longest_match stop at the first one past its
        // range.
        for (size_t j = 0; j < b.size(); ++j) positions_[b[j]].push_back(j);
        const size_t n = b.size();
        if (n >= 200) {
            // With n = 200 the limit is 3, so a code point found 4 times is dropped.
            const size_t limit = n / 100 + 1;
            for (auto it = positions_.begin(); it != positions_.end();) {
                if (it->second.size() > limit)
                    it = positions_.erase(it);
                else
                    ++it;
            }
        }
    }
    const std::vector<size_t> *find(char32_t c) const {
        auto it = positions_.find(c);
        return it == positions_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<char32_t, std::vector<size_t>> positions_;
};

// SequenceMatcher.find_longest_match without a junk test: the longest block
// over indexed code points, earliest in a then in b, then widened over equal
// neighbours (popular code points included).
Block longest_match(std::u32string_view a, std::u32string_view b, const SequenceIndex &index,
                    size_t alo, size_t ahi, size_t blo, size_t bhi) {
    size_t best_i = alo, best_j = blo, best_size = 0;
    // run_at[j] is the length of the common run that ends at b[j] and at the previous code point
    // of a.
    std::unordered_map<size_t, size_t> run_at, next_run_at;
    for (size_t i = alo; i < ahi; ++i) {
        next_run_at.clear();
        if (const std::vector<size_t> *js = index.find(a[i])) {
            for (size_t j : *js) {
                if (j < blo) continue;
                if (j >= bhi) break;
                size_t k = 1;
                if (j > 0) {
                    auto prev = run_at.find(j - 1);
                    if (prev != run_at.end()) k = prev->second + 1;
                }
                next_run_at[j] = k;
                // Strictly greater, so among equal lengths the earliest block stays.
                if (k > best_size) {
                    best_i = i + 1 - k;
                    best_j = j + 1 - k;
                    best_size = k;
                }
            }
        }
        std::swap(run_at, next_run_at);
    }
    // With no indexed match the block is empty at the start of both ranges, and the forward loop
    // below can still grow it from there.
    while (best_i > alo && best_j > blo && a[best_i - 1] == b[best_j - 1]) {
        --best_i;
        --best_j;
        ++best_size;
    }
    while (best_i + best_size < ahi && best_j + best_size < bhi &&
           a[best_i + best_size] == b[best_j + best_size])
        ++best_size;
    return {best_i, best_j, best_size};
}

}  // namespace

double sequence_ratio(std::u32string_view a, std::u32string_view b) {
    const size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    SequenceIndex index(b);
    size_t matched = 0;
    std::vector<std::array<size_t, 4>> pending{{0, a.size(), 0, b.size()}};
    while (!pending.empty()) {
        auto [alo, ahi, blo, bhi] = pending.back();
        pending.pop_back();
        Block m = longest_match(a, b, index, alo, ahi, blo, bhi);
        if (m.size == 0) continue;
        matched += m.size;
        // A part with an empty side can match nothing, so it is not queued.
        if (alo < m.i && blo < m.j) pending.push_back({alo, m.i, blo, m.j});
        if (m.i + m.size < ahi && m.j + m.size < bhi)
            pending.push_back({m.i + m.size, ahi, m.j + m.size, bhi});
    }
    // "abcd" and "bcde" share "bcd": 2 * 3 / 8 = 0.75.
    return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

double sequence_ratio(std::string_view a, std::string_view b) {
    return sequence_ratio(uni::to_u32(a), uni::to_u32(b));
}

}  // namespace core::sim
