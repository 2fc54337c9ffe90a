/*
 * Turns file and folder names into what the sibling rule needs, working on text alone. The episode
 * set that read_sibling_names gathers has the form first_free_number takes, while
 * season_of_folder_name and stem_title read a folder and an unnumbered stem. No call depends on an
 * earlier one.
 */
#include "common/season_siblings.h"

#include <algorithm>

#include "common/regex.h"
#include "common/release_tokens.h"
#include "common/title_cascade.h"
#include "common/unicode.h"

namespace core::titles {

SiblingFacts read_sibling_names(std::span<const std::string> names) {
    static const core::re::Regex title_before_season(R"(^(.*?)[. _-]+S\d{1,2})", core::re::IGNORECASE);
    SiblingFacts facts;
    for (const std::string &name : names) {
        // The one reader of episode numbers: every episode a sibling holds is taken ("S01E01E02", "S01E1071").
        if (auto reading = read_tv_rules(name, NumberedTitle::not_digits_nor_one_character, false);
            reading && reading->season_stated) {
            facts.episodes.insert(reading->episodes.begin(), reading->episodes.end());
            facts.season = reading->season;
        }
        // A title that cleans to nothing leaves the field empty, so a later name may still fill
        // it.
        if (auto m = title_before_season.search(name); m && facts.title.empty())
            facts.title = clean_title(m->group(1), {});
    }
    return facts;
}

std::string stem_title(std::string_view stem) {
    return clean_title(stem.substr(0, std::min(technical_cut(stem), stem.size())), {.trailing_hyphen = true});
}

long long first_free_number(const std::set<long long> &taken) {
    // The set is ordered, so its last element is the largest: {1, 2, 4} gives the gap 3, {1, 2}
    // has no gap and gives 3 too.
    long long largest = taken.empty() ? 0 : *taken.rbegin();
    for (long long n = 1; n <= largest; ++n)
        if (!taken.count(n)) return n;
    return largest + 1;
}

std::optional<long long> season_of_folder_name(std::string_view name) {
    // The number stops where its digits do: "Killing.Season.2013" is a year.
    static const core::re::Regex season_mark(R"(\bS(\d{1,2})\b|(?:Saison|Season)[. _-](\d{1,2})(?!\d))",
                                             core::re::IGNORECASE);
    auto m = season_mark.search(name);
    if (!m) return std::nullopt;
    return digits_value(m->group(m->matched(1) ? 1 : 2));
}

}  // namespace core::titles
