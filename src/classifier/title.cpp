#include "classifier/title.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <vector>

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

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char32_t cp : uni::to_u32(text))
        if (!uni::is_digit(cp)) return false;
    return true;
}

long long digits_value(std::string_view digits) {
    long long value = 0;
    for (char32_t cp : uni::to_u32(digits)) {
        int d = u_charDigitValue(static_cast<UChar32>(cp));
        value = value * 10 + (d < 0 ? 0 : d);
    }
    return value;
}

std::string two_digits(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

namespace {

constexpr std::u32string_view kTitleEdge = U" ._-()[]";

std::string replace_char(std::string text, char from, char to) {
    for (char &c : text)
        if (c == from) c = to;
    return text;
}

// Dots and underscores become spaces; hyphens and brackets stay.
std::string simple_cleanup(std::string_view text) {
    return uni::strip(replace_char(replace_char(std::string(text), '.', ' '), '_', ' '));
}

// Drops technical words from the end; keeps the input when nothing would be left.
std::string tail_trim(const std::string &text, std::u32string_view strip_chars) {
    std::vector<std::string> words = uni::split_ws(text);
    while (!words.empty() && core::tokens::tech_tags().contains(uni::upper(words.back())))
        words.pop_back();
    if (words.empty()) return text;
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) joined += ' ';
        joined += words[i];
    }
    return strip_chars.empty() ? uni::strip(joined) : uni::strip_chars(joined, strip_chars);
}

std::string season_episode_tag(const re::Match &m, size_t season, size_t episode) {
    return "S" + two_digits(digits_value(m.group(season))) + "E" +
           two_digits(digits_value(m.group(episode)));
}

// Rules 6 and 7 refuse an all-digit or one-character title.
bool usable_group(const std::string &group) {
    std::string stripped = uni::strip(group);
    return !all_digits(stripped) && uni::length(stripped) > 1;
}

std::string dash_trimmed_title(const std::string &group) {
    static const re::Regex trailing_dash(R"(\s*-\s*$)");
    return uni::strip(trailing_dash.sub("", simple_cleanup(group)));
}

}  // namespace

TitleFacts extract_title_and_year(std::string_view filename) {
    using re::IGNORECASE;
    static const re::Regex season_episode(R"(^(.*?)[. _-]+S(\d{1,2})[. _-]?E(\d{1,3}))", IGNORECASE);
    static const re::Regex season_x_episode(R"(^(.*?)[. _-]+(\d{1,2})x(\d{1,3}))", IGNORECASE);
    static const re::Regex season_alone(R"(^(.*?)[. _-]+S(\d{1,2})(?=[. _-]|$))", IGNORECASE);
    static const re::Regex season_word(R"(^(.*?)[. _-]+(?:Saison|Season)[. _-](\d{1,2}))",
                                       IGNORECASE);
    static const re::Regex episode_alone(
        R"(^(.*?)[. _-]+(?:Episode|Ep|E)[. _-]?(\d{1,3})(?=[. _-]|$)(?!\d))", IGNORECASE);
    static const re::Regex group_absolute(
        R"(^\[([^\]]+)\]\s*(.*?)[. _-]+(\d{1,3})(?:v\d+)?(?:_END)?(?:\s*-\s*|\s*\[|\s*\(|\[[0-9A-Fa-f]+\]|\[[^\]]+\]|\s*\(|\s*\[|\s*$|\.|\b(?:FHD|HD|1080|720|480|VOSTFR|MULTI|RAW|10bits|10bit|8bit)\b|_))",
        IGNORECASE);
    static const re::Regex title_dash_number(
        R"(^(.*?)\s+-\s+(\d{1,3})(?:\s+-\s+|\s*\[|\s*$|\s*\.|\s*\())");
    static const re::Regex year(R"((?:^|[. _\-\(\[])((?:19|20)\d{2})(?=[. _\-\)\]]|$))");
    static const re::Regex resolution(R"(^(.*?)[. _-]+(2160p|1080p|720p|576p|480p))", IGNORECASE);

    const std::string clean_fn = core::tokens::strip_ext(filename);

    if (auto m = season_episode.search(clean_fn))
        return {simple_cleanup(m->group(1)), std::nullopt, season_episode_tag(*m, 2, 3), true};
    if (auto m = season_x_episode.search(clean_fn))
        return {simple_cleanup(m->group(1)), std::nullopt, season_episode_tag(*m, 2, 3), true};
    if (auto m = season_alone.search(clean_fn))
        return {simple_cleanup(m->group(1)), std::nullopt,
                "S" + two_digits(digits_value(m->group(2))), true};
    if (auto m = season_word.search(clean_fn))
        return {simple_cleanup(m->group(1)), std::nullopt,
                "S" + two_digits(digits_value(m->group(2))), true};
    if (auto m = episode_alone.search(clean_fn); m && !all_digits(m->group(1)))
        return {simple_cleanup(m->group(1)), std::nullopt,
                "S01E" + two_digits(digits_value(m->group(2))), true};
    if (auto m = group_absolute.search(clean_fn); m && usable_group(m->group(2)))
        return {dash_trimmed_title(m->group(2)), std::nullopt,
                "S01E" + two_digits(digits_value(m->group(3))), true};
    if (auto m = title_dash_number.search(clean_fn); m && usable_group(m->group(1)))
        return {dash_trimmed_title(m->group(1)), std::nullopt,
                "S01E" + two_digits(digits_value(m->group(2))), true};

    std::optional<re::Match> best;
    for (const re::Match &m : year.finditer(clean_fn)) {
        std::string after = uni::upper(std::string_view(clean_fn).substr(m.end()));
        std::string dotted;
        for (char c : after) {
            if (c == ')' || c == ']') continue;
            dotted += (c == '-' || c == '_' || c == ' ') ? '.' : c;
        }
        size_t first = dotted.find_first_not_of('.');
        std::string first_token_after;
        if (first != std::string::npos) {
            size_t stop = dotted.find('.', first);
            first_token_after = dotted.substr(first, stop == std::string::npos ? stop : stop - first);
        }
        if (first_token_after.empty() || core::tokens::tech_tags().contains(first_token_after))
            best = m;
    }
    if (best) {
        std::string part = clean_fn.substr(0, best->start());
        part = uni::strip_chars(replace_char(replace_char(part, '.', ' '), '_', ' '), kTitleEdge);
        std::string digits = best->group(1);
        if (part.empty()) return {digits, std::nullopt, std::nullopt, false};
        return {tail_trim(part, kTitleEdge), digits_value(digits), std::nullopt, false};
    }

    if (auto m = resolution.search(clean_fn))
        return {tail_trim(simple_cleanup(m->group(1)), {}), std::nullopt, std::nullopt, false};
    return {tail_trim(simple_cleanup(clean_fn), {}), std::nullopt, std::nullopt, false};
}

bool is_junk_title(std::string_view title) {
    if (title.empty() || uni::length(uni::strip(title)) < 2) return true;
    static const re::Regex separators(R"([. _\-]+)");
    // No piece at all, or only noise, digits and lone characters: junk.
    for (const std::string &raw : separators.split(title)) {
        if (raw.empty()) continue;
        std::string piece = uni::upper(raw);
        if (!(tech_noise().contains(piece) || all_digits(piece) || uni::length(piece) == 1))
            return false;
    }
    return true;
}

}  // namespace core::classifier
