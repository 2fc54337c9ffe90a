/*
 * Scores a candidate in two steps that the caller joins. The first normalises the query and both
 * candidate titles, takes the strongest of three similarity measures for each title, adds one
 * bonus for the way the texts match, and keeps the better title. The second adds the year and rank
 * terms to that result.
 */
#include "cinezo/score.h"

#include <algorithm>
#include <set>
#include <vector>

#include "cinezo/text.h"
#include "common/similarity.h"
#include "common/unicode.h"

namespace cinezo {

using core::sim::sequence_ratio;

namespace {

std::set<std::string> word_set(std::string_view text) {
    std::vector<std::string> words = core::uni::split_ws(text);
    return {words.begin(), words.end()};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix is compared whole, so it gives false instead of failing.
    return text.substr(0, prefix.size()) == prefix;
}

bool subset(const std::set<std::string> &small, const std::set<std::string> &large) {
    // std::includes needs both ranges sorted, which std::set guarantees.
    return std::includes(large.begin(), large.end(), small.begin(), small.end());
}

}  // namespace

std::optional<double> title_similarity(std::string_view query, std::string_view candidate_title,
                                       std::string_view alt_title) {
    const std::string norm_q = normalize(query);
    if (norm_q.empty()) return std::nullopt;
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
        // Size of the union: 3 query words and 2 candidate words with 2 in common give 3, so the
        // overlap is 2/3.
        const size_t either = q_words.size() + c_words.size() - common;
        const double jaccard = static_cast<double>(common) / static_cast<double>(either);
        if (jaccard > sim) sim = jaccard;

        const std::string phone_c = phonetic_key(norm_c);
        if (!phone_q.empty() && !phone_c.empty()) {
            const double sim_phone = sequence_ratio(phone_q32, core::uni::to_u32(phone_c));
            // A phonetic ratio of 0.9 becomes 0.945, while one below 0.8 is ignored.
            if (sim_phone >= 0.8) sim = std::max(sim, sim_phone * 1.05);
        }

        // Only the first matching bonus applies, so the tests must stay ordered from strongest to
        // weakest.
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

    return best.value_or(0.0);
}

double score_match(double similarity, YearAgreement years, double rank_places) {
    double score = similarity;
    switch (years) {
        case YearAgreement::unknown: break;
        case YearAgreement::same: score += 1.5; break;
        case YearAgreement::one_apart: score += 0.5; break;
        case YearAgreement::apart: score -= 0.5; break;
    }
    // A title similarity of 4.0, the same year and rank 0 give 4.0 + 1.5 + 20 * 0.05 = 6.5.
    score += rank_places * 0.05;
    return score;
}

}  // namespace cinezo
