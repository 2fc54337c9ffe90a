// Relevance of a search candidate against the searched title and year:
// sequence similarity, word overlap, phonetic similarity, title bonuses,
// year agreement and the candidate's place in the service's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cinezo {

// The best similarity of the candidate's two titles to the query, title
// bonus included (0 when neither title normalises to any text); nullopt when
// the query normalises to nothing, which scores 0 whatever the years and rank.
std::optional<double> title_similarity(std::string_view query, std::string_view candidate_title,
                                       std::string_view alt_title);

// How the searched year and the candidate's year agree; `unknown` when either
// is missing or 0. Years may be any integer, so the caller compares them.
enum class YearAgreement { unknown, same, one_apart, apart };

// The whole score: the similarity, the year term, then the rank term, where
// `rank_places` is max(0, 20 - rank) as a real number.
double score_match(double similarity, YearAgreement years, double rank_places);

}  // namespace cinezo
