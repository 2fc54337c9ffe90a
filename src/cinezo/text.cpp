#include "cinezo/text.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

#include "common/regex.h"
#include "common/strings.h"
#include "common/release_tokens.h"
#include "common/unicode.h"

namespace cinezo {

namespace re = core::re;
namespace uni = core::uni;

namespace {

bool is_ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// int() of a run of Unicode decimal digits, as the host reads a \d group.
long long decimal_value(std::string_view digits) {
    long long value = 0;
    for (char32_t c : uni::to_u32(digits)) value = value * 10 + u_charDigitValue(UChar32(c));
    return value;
}

std::string two_digits(std::string_view digits) {
    std::string text = std::to_string(decimal_value(digits));
    return text.size() < 2 ? "0" + text : text;
}

bool all_digits(std::string_view text) {
    std::u32string chars = uni::to_u32(text);
    if (chars.empty()) return false;
    for (char32_t c : chars)
        if (!uni::is_digit(c)) return false;
    return true;
}

bool is_single_digit(std::string_view text) {
    std::string stripped = uni::strip(text);
    return uni::length(stripped) == 1 && all_digits(stripped);
}


}  // namespace

std::string normalize(std::string_view text) {
    if (text.empty()) return {};
    std::u32string kept;
    for (char32_t c : uni::to_u32(uni::nfkd(text))) {
        if (uni::combining_class(c) != 0) continue;
        if (is_ascii_alnum(c) || uni::is_space(c)) {
            kept += (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        } else {
            kept += U' ';
        }
    }
    return uni::strip(uni::to_utf8(kept));
}

std::string phonetic_key(std::string_view text) {
    if (text.empty()) return {};
    static const std::array<std::pair<re::Regex, std::string_view>, 10> substitutions{{
        {re::Regex("ph"), "f"},
        {re::Regex("qu|ck|c(?=[aou])|k"), "k"},
        {re::Regex("c(?=[eiy])|ç|ss|z"), "s"},
        {re::Regex("ch|sh"), "x"},
        {re::Regex("eau|au|ô"), "o"},
        {re::Regex("ai|ei|è|é|ê|ë"), "e"},
        {re::Regex("ou|oo"), "u"},
        {re::Regex("in|ain|ein|un"), "1"},
        {re::Regex("an|en|am|em"), "2"},
        {re::Regex("on|om"), "3"},
    }};
    std::string s = normalize(text);
    for (const auto &[pattern, replacement] : substitutions) s = pattern.sub(replacement, s);

    std::vector<std::string> words = uni::split_ws(s);
    for (std::string &word : words) {
        std::u32string chars = uni::to_u32(word);
        if (!chars.empty() && std::u32string_view(U"dstxp").find(chars.back()) != std::u32string_view::npos)
            chars.pop_back();
        std::u32string squeezed;
        for (char32_t c : chars)
            if (squeezed.empty() || squeezed.back() != c) squeezed += c;
        word = uni::to_utf8(squeezed);
    }
    return core::str::join(words, " ");
}

std::string clean_tail_noise(std::string_view text) {
    static const re::Regex trailing_hyphen(R"(\s*-\s*$)");
    std::string spaced(text);
    for (char &c : spaced)
        if (c == '.' || c == '_') c = ' ';
    std::string trimmed = uni::strip(trailing_hyphen.sub("", uni::strip(spaced)));

    std::vector<std::string> words = uni::split_ws(trimmed);
    const auto &tags = core::tokens::tech_tags();
    while (!words.empty() && tags.contains(uni::upper(words.back()))) words.pop_back();
    return words.empty() ? trimmed : core::str::join(words, " ");
}

ParsedName extract_clean_title_and_year(std::string_view filename) {
    using re::IGNORECASE;
    static const re::Regex season_episode(R"(^(.*?)[. _-]+S(\d{1,2})[. _-]?E(\d{1,3}))", IGNORECASE);
    static const re::Regex season_by_episode(R"(^(.*?)[. _-]+(\d{1,2})x(\d{1,3}))", IGNORECASE);
    static const re::Regex season_alone(R"(^(.*?)[. _-]+S(\d{1,2})(?=[. _-]|$))", IGNORECASE);
    static const re::Regex season_word(R"(^(.*?)[. _-]+(?:Saison|Season)[. _-](\d{1,2}))", IGNORECASE);
    static const re::Regex episode_alone(
        R"(^(.*?)[. _-]+(?:Episode|Ep|E)[. _-]?(\d{1,3})(?=[. _-]|$)(?!\d))", IGNORECASE);
    static const re::Regex bracketed(
        R"(^\[([^\]]+)\]\s*(.*?)[. _-]+(\d{1,3})(?:v\d+)?(?:_END)?(?:\s*-\s*|\s*\[|\s*\(|\[[0-9A-Fa-f]+\]|\[[^\]]+\]|\s*\(|\s*\[|\s*$|\.|\b(?:FHD|HD|1080|720|480|VOSTFR|MULTI|RAW|10bits|10bit|8bit)\b|_))",
        IGNORECASE);
    static const re::Regex dashed(R"(^(.*?)\s+-\s+(\d{1,3})(?:\s+-\s+|\s*\[|\s*$|\s*\.|\s*\())");
    static const re::Regex year_pattern(R"((?:^|[. _-])((?:19|20)\d{2})(?=[. _-]|$))");
    static const re::Regex resolution_cut(R"(^(.*?)[. _-]+(2160p|1080p|720p|576p|480p))", IGNORECASE);

    const std::string name = uni::strip(core::tokens::strip_ext(filename));
    auto episode_result = [](const re::Match &m, size_t title, std::string season, size_t episode) {
        return ParsedName{clean_tail_noise(m.group(title)), std::nullopt,
                          "S" + std::move(season) + "E" + two_digits(m.group(episode))};
    };

    if (auto m = season_episode.search(name)) return episode_result(*m, 1, two_digits(m->group(2)), 3);
    if (auto m = season_by_episode.search(name)) return episode_result(*m, 1, two_digits(m->group(2)), 3);
    if (auto m = season_alone.search(name))
        return {clean_tail_noise(m->group(1)), std::nullopt, "S" + two_digits(m->group(2))};
    if (auto m = season_word.search(name))
        return {clean_tail_noise(m->group(1)), std::nullopt, "S" + two_digits(m->group(2))};
    if (auto m = episode_alone.search(name); m && !all_digits(m->group(1)))
        return episode_result(*m, 1, "01", 2);

    auto bracket_match = bracketed.search(name);
    auto dash_match = dashed.search(name);
    if (bracket_match && !is_single_digit(bracket_match->group(2)))
        return episode_result(*bracket_match, 2, "01", 3);
    if (dash_match && !is_single_digit(dash_match->group(1))) return episode_result(*dash_match, 1, "01", 2);

    std::optional<re::Match> accepted;
    for (const re::Match &m : year_pattern.finditer(name)) {
        std::string after = uni::upper(std::string_view(name).substr(m.end()));
        for (char &c : after)
            if (c == '-' || c == '_' || c == ' ') c = '.';
        size_t first = after.find_first_not_of('.');
        std::string first_token_after =
            first == std::string::npos ? std::string() : after.substr(first, after.find('.', first) - first);
        if (first_token_after.empty() || core::tokens::tech_tags().contains(first_token_after)) accepted = m;
    }
    if (accepted) {
        std::string title = clean_tail_noise(std::string_view(name).substr(0, accepted->start()));
        long long year = decimal_value(accepted->group(1));
        if (title.empty()) return {std::to_string(year), std::nullopt, std::nullopt};
        return {std::move(title), year, std::nullopt};
    }

    if (auto m = resolution_cut.search(name)) return {clean_tail_noise(m->group(1)), std::nullopt, std::nullopt};
    return {clean_tail_noise(name), std::nullopt, std::nullopt};
}

}  // namespace cinezo
