#include "common/show_title.h"

#include <unicode/uchar.h>

#include <vector>

#include "common/release_tokens.h"
#include "common/unicode.h"

namespace core::titles {

namespace {

bool is_year(std::u32string_view word) {
    if (word.size() != 4) return false;
    for (char32_t c : word)
        if (c < U'0' || c > U'9') return false;
    return (word[0] == U'1' && word[1] == U'9') || (word[0] == U'2' && word[1] == U'0');
}

bool is_release_tag(std::u32string_view word) {
    return core::tokens::tech_tags().contains(uni::upper(uni::to_utf8(word)));
}

}  // namespace

std::string show_key(std::string_view title) {
    // Folded before the decomposition, so that a mark the folding adds ("İ") goes too.
    std::vector<std::u32string> words(1);
    for (char32_t c : uni::to_u32(uni::nfkd(uni::casefold(title)))) {
        if (uni::combining_class(c) != 0) continue;
        if (u_isalnum(static_cast<UChar32>(c)))
            words.back().push_back(c);
        else if (!words.back().empty())
            words.emplace_back();
    }
    std::u32string kept, whole;
    for (const std::u32string &word : words) {
        whole += word;
        if (!is_year(word) && !is_release_tag(word)) kept += word;
    }
    return uni::to_utf8(kept.empty() ? whole : kept);
}

bool same_series(std::string_view title, std::string_view other) {
    const std::string key = show_key(title);
    return !key.empty() && key == show_key(other);
}

}  // namespace core::titles
