#include "common/show_title.h"

#include <unicode/uchar.h>

#include <vector>

#include "common/regex.h"
#include "common/unicode.h"

namespace core::titles {

namespace {

bool is_year(std::u32string_view word) {
    if (word.size() != 4) return false;
    for (char32_t c : word)
        if (c < U'0' || c > U'9') return false;
    return (word[0] == U'1' && word[1] == U'9') || (word[0] == U'2' && word[1] == U'0');
}

}  // namespace

std::string_view without_site_prefix(std::string_view title) {
    // What release names carry in front: bracketed groups at the start
    // followed by a space or an underscore ("[Grp] Title - 05", "[A][B]
    // Title"), or an address with "www." or a scheme and a dash with a space
    // on either side. "[REC].2" and "Kiss.Me - Le.Film" hold no prefix.
    static const core::re::Regex prefix(
        R"(^\s*(?:(?:\[[^\]\[]*\][\s_]*)*\[[^\]\[]*\][\s_]+)"
        R"(|(?:https?://(?:www\.)?|www\.)(?:[a-z0-9-]+\.)+[a-z]{2,6}/?(?:\s+-\s*|\s*-\s+))"
        R"()[\s._-]*)",
        core::re::IGNORECASE);
    const std::optional<core::re::Match> m = prefix.match(title);
    if (!m || m->end() >= title.size()) return title;
    return title.substr(m->end());
}

ShowKey show_key(std::string_view title) {
    // Folded before the decomposition, so that a mark the folding adds ("İ") goes too.
    std::vector<std::u32string> words(1);
    for (char32_t c : uni::to_u32(uni::nfkd(uni::casefold(without_site_prefix(title))))) {
        if (uni::combining_class(c) != 0) continue;
        if (u_isalnum(static_cast<UChar32>(c)))
            words.back().push_back(c);
        else if (!words.back().empty())
            words.emplace_back();
    }
    if (words.back().empty()) words.pop_back();
    ShowKey key;
    if (words.size() > 1 && is_year(words.back())) {
        key.year = uni::to_utf8(words.back());
        words.pop_back();
    }
    std::u32string name;
    for (const std::u32string &word : words) name += word;
    key.name = uni::to_utf8(name);
    return key;
}

bool same_show(const ShowKey &key, const ShowKey &other) {
    if (key.name.empty() || key.name != other.name) return false;
    return key.year.empty() || other.year.empty() || key.year == other.year;
}

bool same_series(std::string_view title, std::string_view other) {
    return same_show(show_key(title), show_key(other));
}

}  // namespace core::titles
