// The sibling rule of a season folder, shared by the classifier and the
// release processor: the episode files beside a file without a number tell
// which number it lacks. Plain C++ on UTF-8 text.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace core::titles {

// What the file names of one season say about it: every episode of the
// names that state their season ("S01E02", "1x02", "S01E01E02", as
// read_tv_rules reads them), the season of the last such name (1 when none), and the title before the "Sxx" marker of the first
// name that has one, its dots and underscores turned into spaces, stripped.
struct SiblingFacts {
    std::set<long long> episodes;
    long long season = 1;
    std::string title;
};
SiblingFacts read_sibling_names(std::span<const std::string> names);

// The title a stem without season or episode marker gives: the stem cut
// before its first technical word (technical_cut: "1080p", "x264", not a
// word a title holds such as "Web"), so before the release team that
// follows the tags, then cleaned as a title: "Ombre.1080p.WEB.x264-GRP"
// gives "Ombre", "Dark.Web.720p" "Dark Web". A stem without such a word is
// cleaned whole.
std::string stem_title(std::string_view stem);

// The smallest number from 1 up to the largest taken one that is not taken,
// else the largest plus one (1 when nothing is taken).
long long first_free_number(const std::set<long long> &taken);

// The season a folder's name gives its files: "S02" as a word, or "Saison"
// or "Season" and a number ("Saison 2", "Season.2"); none without one.
std::optional<long long> season_of_folder_name(std::string_view name);

}  // namespace core::titles
