#include "classifier/title.h"

#include "common/regex.h"
#include "common/unicode.h"

namespace core::classifier {

namespace re = core::re;
namespace uni = core::uni;

const core::tokens::TokenSet &tech_noise() {
    static const core::tokens::TokenSet noise{
        "AAC",    "AC3",     "EAC3",   "DTS",    "TRUEHD", "FLAC", "X264",   "X265",       "H264",
        "H265",   "HEVC",    "AVC",    "1080P",  "720P",   "2160P", "480P",  "576P",       "BLURAY",
        "WEB",    "WEBRIP",  "WEBDL",  "REMUX",  "HDLIGHT", "VOSTFR", "MULTI", "FRENCH",   "TRUEFRENCH",
        "VFF",    "VFQ",     "ZORVAN", "10BIT",  "8BIT",   "SDR",  "HDR",    "HDR10",      "DV",
    };
    return noise;
}

core::titles::TitleFacts extract_title_and_year(std::string_view filename) {
    using core::titles::TitleCleanup;
    // Titles keep every word in the TV rules; a year may stand in brackets and
    // a name that starts with its year keeps those digits as its title.
    static const core::titles::CascadeStyle style{
        .strip_name = false,
        .tv_title = TitleCleanup{},
        .numbered_title = TitleCleanup{.trailing_hyphen = true},
        .numbered_accepts = core::titles::NumberedTitle::not_digits_nor_one_character,
        .year_in_brackets = true,
        .year_title = TitleCleanup{.trailing_tags = true, .edge = U" ._-()[]"},
        .year_title_as_written = true,
        .cut_title = TitleCleanup{.trailing_tags = true},
    };
    return core::titles::extract_title(filename, style);
}

bool is_junk_title(std::string_view title) {
    if (title.empty() || uni::length(uni::strip(title)) < 2) return true;
    static const re::Regex separators(R"([. _\-]+)");
    // No piece at all, or only noise, digits and lone characters: junk.
    for (const std::string &raw : separators.split(title)) {
        if (raw.empty()) continue;
        std::string piece = uni::upper(raw);
        if (!(tech_noise().contains(piece) || core::titles::all_digits(piece) || uni::length(piece) == 1))
            return false;
    }
    return true;
}

}  // namespace core::classifier
