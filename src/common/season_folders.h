// What the folders of a file say where its name is silent: the nearest
// season folder gives the season a name leaves out, and the nearest folder
// from there up that holds a title gives the show a name leaves out. The
// name comes first, then its folders. Plain C++ on UTF-8 text and paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::titles {

// Whether a title read from a name may name a series: not junk (empty,
// shorter than 2 characters, or only technical tokens, digits and lone
// characters), or made of digits alone ("24", "1923", "9-1-1").
bool usable_series_title(std::string_view title);

// Whether a name (a stem) holds a title of its own: the episode name rules
// read one that may name a series ("Episode 1", "01", "video_a" hold none).
bool name_holds_title(std::string_view stem);

// Whether a name states its season ("S02E05", "2x05", "S02", "Saison 2"),
// not only an episode whose season 1 goes without saying ("X.E05").
bool name_states_season(std::string_view stem);

// The show a folder's name gives: the part before its season marker
// ("Orbital Drift S02", "Orbital.Drift.S02.1080p.WEB.x264-GRP" give
// "Orbital Drift"; "Season 2", "S02" give nothing), a name without one cut
// before its technical tags ("Alpha Show"); empty when that is no usable
// title.
std::string folder_show(std::string_view name);

// A film, never an episode: its name gives a year (holds_year), no season
// or episode marker of the name rules, and no season folder holds it, by
// the folders folder_fill reads (its own, else the one above it, below
// `root`): "Show/Season 1/Extras/Making.Of.2019.mkv" is of that season.
bool names_a_film(const std::filesystem::path &file, const std::filesystem::path &root = {});

// What the folders above a file add to its name: the season of the nearest
// season folder (the file's own folder, else the one above it) when the
// name states none, and, when the name holds no title and such a season
// folder exists, the show of that folder, else of the folder above it.
// Only folders below `root` speak (the arrival folder's name is the
// user's, no show's); without a root, no folder above the season folder
// speaks.
struct FolderFill {
    std::optional<long long> season;
    std::string show;  // empty: the name's own title stands
};
// `file` and `root` are paths as the file system spells them (bytes), both
// absolute or both as given.
FolderFill folder_fill(const std::filesystem::path &file, const std::filesystem::path &root = {});

}  // namespace core::titles
