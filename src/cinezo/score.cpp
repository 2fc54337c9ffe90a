#include "cinezo/score.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cinezo/text.h"
#include "common/unicode.h"

namespace cinezo {

namespace {

struct Block {
    size_t i, j, size;
};

// The index of b that difflib builds: positions of each code point in b,
// with the popular ones left out when b is long.
class SequenceIndex {
public:
    explicit SequenceIndex(std::u32string_view b) {
        for (size_t j = 0; j < b.size(); ++j) positions_[b[j]].push_back(j);
        const size_t n = b.size();
        if (n >= 200) {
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
                if (k > best_size) {
                    best_i = i + 1 - k;
                    best_j = j + 1 - k;
                    best_size = k;
                }
            }
        }
        std::swap(run_at, next_run_at);
    }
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

std::set<std::string> word_set(std::string_view text) {
    std::vector<std::string> words = core::uni::split_ws(text);
    return {words.begin(), words.end()};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool subset(const std::set<std::string> &small, const std::set<std::string> &large) {
    return std::includes(large.begin(), large.end(), small.begin(), small.end());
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
        if (alo < m.i && blo < m.j) pending.push_back({alo, m.i, blo, m.j});
        if (m.i + m.size < ahi && m.j + m.size < bhi)
            pending.push_back({m.i + m.size, ahi, m.j + m.size, bhi});
    }
    return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

double sequence_ratio(std::string_view a, std::string_view b) {
    return sequence_ratio(core::uni::to_u32(a), core::uni::to_u32(b));
}

double score_match(std::string_view query, std::optional<long long> target_year,
                   std::string_view candidate_title, std::string_view alt_title,
                   std::optional<long long> candidate_year, long long rank) {
    const std::string norm_q = normalize(query);
    if (norm_q.empty()) return 0.0;
    const std::string phone_q = phonetic_key(norm_q);
    const std::u32string norm_q32 = core::uni::to_u32(norm_q);
    const std::u32string phone_q32 = core::uni::to_u32(phone_q);
    const std::set<std::string> q_words = word_set(norm_q);

    std::optional<double> best;
    for (std::string_view cand : {candidate_title, alt_title}) {
        const std::string norm_c = normalize(cand);
        if (norm_c.empty()) continue;
        double sim = sequence_ratio(norm_q32, core::uni::to_u32(norm_c));

        const std::set<std::string> c_words = word_set(norm_c);
        size_t common = 0;
        for (const std::string &w : q_words) common += c_words.count(w);
        const size_t either = q_words.size() + c_words.size() - common;
        const double jaccard = static_cast<double>(common) / static_cast<double>(either);
        if (jaccard > sim) sim = jaccard;

        const std::string phone_c = phonetic_key(norm_c);
        if (!phone_q.empty() && !phone_c.empty()) {
            const double sim_phone = sequence_ratio(phone_q32, core::uni::to_u32(phone_c));
            if (sim_phone >= 0.8) sim = std::max(sim, sim_phone * 1.05);
        }

        if (norm_q == norm_c || (!phone_q.empty() && phone_q == phone_c))
            sim += 3.0;
        else if (starts_with(norm_c, norm_q) || starts_with(norm_q, norm_c))
            sim += 1.2;
        else if (subset(q_words, c_words) || subset(c_words, q_words))
            sim += 1.0;
        else if (norm_c.find(norm_q) != std::string::npos ||
                 norm_q.find(norm_c) != std::string::npos)
            sim += 0.6;
        best = best ? std::max(*best, sim) : sim;
    }

    double score = best.value_or(0.0);
    if (target_year && candidate_year && *target_year != 0 && *candidate_year != 0) {
        const long long gap = *target_year - *candidate_year;
        if (gap == 0)
            score += 1.5;
        else if (gap == 1 || gap == -1)
            score += 0.5;
        else
            score -= 0.5;
    }
    score += static_cast<double>(std::max(0LL, 20 - rank)) * 0.05;
    return score;
}

}  // namespace cinezo
