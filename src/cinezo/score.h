// Relevance of a search candidate against the searched title and year:
// sequence similarity, word overlap, phonetic similarity, title bonuses,
// year agreement and the candidate's place in the service's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::cinezo {

double score_match(std::string_view query, std::optional<long long> target_year,
                   std::string_view candidate_title, std::string_view alt_title,
                   std::optional<long long> candidate_year, long long rank);

}  // namespace core::cinezo
