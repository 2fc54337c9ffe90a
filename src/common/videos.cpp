#include "common/videos.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "common/strings.h"
#include "common/unicode.h"

namespace core::videos {

const tokens::TokenSet &supported_extensions() {
    static const tokens::TokenSet extensions{".mkv", ".mp4", ".m4v", ".avi", ".mov",  ".ts",
                                             ".m2ts", ".wmv", ".flv", ".webm", ".mpg", ".mpeg"};
    return extensions;
}

std::optional<std::string> lower_suffix(std::string_view name) {
    const std::string_view suffix = tokens::path_suffix(name);
    if (uni::is_ascii_text(suffix)) {
        return str::ascii_lower(suffix);
    }
    if (uni::decode_utf8_dropping_errors(suffix) != suffix) return std::nullopt;
    return uni::lower(suffix);
}

bool is_supported_video(std::string_view name) {
    const std::optional<std::string> suffix = lower_suffix(name);
    return suffix && supported_extensions().contains(*suffix);
}

bool is_sample_name(std::string_view name) {
    static constexpr std::u32string_view word = U"sample";
    const std::u32string text = uni::to_u32(uni::fs_name_text(name));
    auto ascii_lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; };
    auto word_character = [](char32_t c) {
        return u_isalnum(UChar32(c)) || (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
    };
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (!std::equal(word.begin(), word.end(), text.begin() + at,
                        [&](char32_t w, char32_t c) { return w == ascii_lower(c); }))
            continue;
        const size_t after = at + word.size();
        if ((at == 0 || !word_character(text[at - 1])) && (after == text.size() || !word_character(text[after])))
            return true;
    }
    return false;
}

bool is_sample(std::string_view root, std::string_view path) {
    std::string_view relative = path;
    if (relative.starts_with(root)) relative.remove_prefix(root.size());
    while (relative.starts_with('/')) relative.remove_prefix(1);
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
        if (str::ascii_lower(relative.substr(start, slash - start)) == "sample") return true;
        start = slash + 1;
    }
    return is_sample_name(relative.substr(start));
}

}  // namespace core::videos
