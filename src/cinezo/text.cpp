/*
 * Reduces titles to comparable forms and reads titles and years out of file names and web pages.
 * normalize folds text to lower-case ASCII, and phonetic_key builds on its result, word by word.
 * page_year works on raw HTML with its own patterns, while the file-name parser only fills in a
 * style and leaves the reading to the shared title cascade. The patterns and the style are
 * function-local statics, built on first use and kept for later calls.
 */
#include "cinezo/text.h"

#include <array>
#include <vector>

#include "common/regex.h"
#include "common/strings.h"
#include "common/unicode.h"

namespace core::cinezo {

namespace re = core::re;
namespace uni = core::uni;

namespace {

bool is_ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string normalize(std::string_view text) {
    if (text.empty()) return {};
    std::u32string kept;
    // Decomposition splits "é" into "e" and a combining accent; dropping the accent leaves the
    // plain letter, so "L'Été" ends as "l ete".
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
    // The rules run in this order, each on what the earlier ones left: "quatre chats" becomes
    // "katre chats", then "katre xats".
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
        // At most one final d, s, t, x or p goes, so "xats" ends as "xat".
        if (!chars.empty() && std::u32string_view(U"dstxp").find(chars.back()) != std::u32string_view::npos)
            chars.pop_back();
        std::u32string squeezed;
        for (char32_t c : chars)
            if (squeezed.empty() || squeezed.back() != c) squeezed += c;
        word = uni::to_utf8(squeezed);
    }
    return core::str::join(words, " ");
}

std::optional<int> page_year(std::string_view page) {
    // An element left open runs to the end of the page, as a browser reads it.
    static const re::Regex hidden(
        R"(<script\b[^>]*>(?:.*?</script\s*>|.*)|<style\b[^>]*>(?:.*?</style\s*>|.*)|<!--(?:.*?-->|.*))",
        re::IGNORECASE | re::DOTALL);
    // A space takes the place of each hidden part, so the text on its two sides cannot run
    // together into one number.
    const std::string shown = hidden.sub(" ", page);
    static const re::Regex bracketed(R"(\(([0-9]{4})\))");
    // A bracketed number out of range does not end the search: with "(1080)" before "(1999)", the
    // year is 1999.
    for (const re::Match &m : bracketed.finditer(shown)) {
        const int year = std::stoi(m.group(1));
        if (year >= 1870 && year <= 2099) return year;
    }
    static const re::Regex standing_alone(R"(\b(19[0-9]{2}|20[0-9]{2})\b)");
    if (auto m = standing_alone.search(shown)) return std::stoi(m->group(1));
    return std::nullopt;
}

core::titles::TitleFacts extract_clean_title_and_year(std::string_view filename) {
    using core::titles::NumberedTitle;
    using core::titles::TitleCleanup;
    // Every word of a title is the title's but a technical one.
    static constexpr TitleCleanup title_noise{.trailing_hyphen = true, .trailing_tags = true, .keeps_title_words = true};
    static const core::titles::CascadeStyle style{
        .strip_name = true,
        .tv_title = title_noise,
        .numbered_title = title_noise,
        .numbered_accepts = NumberedTitle::not_a_single_digit,
        .year_in_brackets = false,
        .year_title = title_noise,
        .year_title_as_written = false,
        .cut_title = title_noise,
    };
    return core::titles::extract_title(filename, style);
}

}  // namespace core::cinezo
