/*
 * Fills in the show and season that an episode's file name leaves out, from the names of the
 * folders around it. nearest_season_folder looks at the file's folder and the one above;
 * folder_fill reads the show from the season folder it found, or else from that folder's parent.
 * names_a_film uses the same search the other way round: a season folder rules a film out. With a
 * root given, only folders strictly below it are read.
 */
#include "common/season_folders.h"

#include "common/regex.h"
#include "common/release_tokens.h"
#include "common/season_siblings.h"
#include "common/title_cascade.h"
#include "common/unicode.h"

namespace core::titles {

namespace fs = std::filesystem;

bool usable_series_title(std::string_view title) {
    return !title.empty() &&
           (!is_junk_title(title, core::tokens::tech_noise_with_old_codecs(), PieceForm::as_written) ||
            is_digit_title(title));
}

bool name_holds_title(std::string_view stem) { return usable_series_title(read_episode_name(stem).title); }

bool name_states_season(std::string_view stem) {
    // The character before the mark keeps picture sizes out: "Show 1x05" matches, "1920x1080" does
    // not, as its "20x1" follows a digit.
    static const core::re::Regex season(
        R"((?:^|[. _\-\[(])(?:S\d{1,3}(?=E\d|[. _\-\])]|$)|\d{1,2}x\d|(?:Saison|Season)[. _-]?\d))",
        core::re::IGNORECASE);
    return season.contains(stem);
}

std::string folder_show(std::string_view name) {
    static const core::re::Regex season_mark(R"(\bS\d{1,2}\b|(?:Saison|Season)[. _-]\d{1,2}(?!\d))",
                                             core::re::IGNORECASE);
    const std::optional<core::re::Match> mark = season_mark.search(name);
    // "Show S02 1080p" is cut to "Show "; "Saison 2" has nothing before its mark to give a show.
    const std::string title =
        mark ? clean_title(name.substr(0, mark->start()), {.trailing_hyphen = true}) : stem_title(name);
    return usable_series_title(title) ? title : std::string();
}

namespace {

std::string folder_name(const fs::path &folder) { return uni::fs_name_text(folder.filename().native()); }

// Whether `folder` may speak: a named folder strictly below `root` (any, without a root).
bool speaks(const fs::path &folder, const fs::path &root) {
    if (folder.empty() || !folder.has_relative_path() || folder.filename().empty()) return false;
    if (root.empty()) return true;
    const fs::path inner = folder.lexically_normal();
    fs::path outer = root.lexically_normal();
    if (!outer.has_filename() && outer.has_relative_path()) outer = outer.parent_path();  // "root/"
    // Compared part by part, so "/tv2" is not below "/tv"; the root itself is refused at the end,
    // having no part left.
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++a, ++b)
        if (a == inner.end() || *a != *b) return false;
    return a != inner.end();
}

std::string stem_of(const fs::path &file) {
    const std::string name = file.filename().native();
    return uni::fs_name_text(name.substr(0, name.size() - core::tokens::path_suffix(name).size()));
}

// The nearest season folder that speaks, the file's own, else the one above
// it, and its season (none when neither names one).
std::optional<long long> nearest_season_folder(const fs::path &file, const fs::path &root, fs::path &season_folder) {
    season_folder = file.parent_path();
    // On success `season_folder` is the folder that named the season; on failure it may have moved
    // up and is not to be used.
    for (int level = 0; level < 2 && speaks(season_folder, root); ++level) {
        if (std::optional<long long> season = season_of_folder_name(folder_name(season_folder))) return season;
        season_folder = season_folder.parent_path();
    }
    return std::nullopt;
}

}  // namespace

bool names_a_film(const fs::path &file, const fs::path &root) {
    const std::string text = stem_of(file);
    fs::path season_folder;
    return holds_year(text) && !read_tv_rules(text, NumberedTitle::not_digits_nor_one_character, true) &&
           !nearest_season_folder(file, root, season_folder);
}

FolderFill folder_fill(const fs::path &file, const fs::path &root) {
    const std::string stem = stem_of(file);
    fs::path season_folder;
    const std::optional<long long> season = nearest_season_folder(file, root, season_folder);
    FolderFill fill;
    if (!season) return fill;
    // Each field is filled only where the file's own name says nothing, so the name wins over its
    // folders.
    if (!name_states_season(stem)) fill.season = season;
    if (name_holds_title(stem)) return fill;
    fill.show = folder_show(folder_name(season_folder));
    const fs::path above = season_folder.parent_path();
    // The parent is read only with a root: without one `speaks` would accept any named folder,
    // whatever it holds.
    if (fill.show.empty() && !root.empty() && speaks(above, root) && !season_of_folder_name(folder_name(above)))
        fill.show = folder_show(folder_name(above));
    return fill;
}

}  // namespace core::titles
