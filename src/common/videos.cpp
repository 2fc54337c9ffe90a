/*
 * Decides from the bytes of a file name or path, without touching the disk, whether it is a
 * supported video and whether it is a sample. The suffix is lower-cased and looked up in a fixed
 * set. The sample test splits the rest of the name into words, and its path form first looks at
 * the folders below the root.
 */
#include "common/videos.h"

#include <algorithm>
#include <vector>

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
    // Decoding drops invalid bytes, so any difference from the input means the suffix was not
    // UTF-8.
    if (uni::decode_utf8_dropping_errors(suffix) != suffix) return std::nullopt;
    return uni::lower(suffix);
}

bool is_supported_video(std::string_view name) {
    const std::optional<std::string> suffix = lower_suffix(name);
    return suffix && supported_extensions().contains(*suffix);
}

bool is_sample_name(std::string_view name) {
    const std::u32string stem =
        uni::to_u32(uni::fs_name_text(name.substr(0, name.size() - tokens::path_suffix(name).size())));
    // A word runs between characters that are no letter, mark or digit.
    auto word_character = [](char32_t c) {
        // Combining marks count as part of a word, so a letter followed by a separate accent does
        // not split it.
        return u_isalnum(UChar32(c)) || (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
    };
    std::vector<std::u32string_view> words;
    for (size_t at = 0; at < stem.size();) {
        if (!word_character(stem[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < stem.size() && word_character(stem[end])) ++end;
        // The views point into `stem`, which must stay unchanged while `words` is in use.
        words.emplace_back(stem.data() + at, end - at);
        at = end;
    }
    auto is_sample_word = [](std::u32string_view word) {
        static constexpr std::u32string_view sample = U"sample";
        auto ascii_lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; };
        // Both ranges have an end, so lengths must agree too: "SAMPLE" matches, "samples" does
        // not.
        return std::equal(sample.begin(), sample.end(), word.begin(), word.end(),
                          [&](char32_t s, char32_t c) { return s == ascii_lower(c); });
    };
    // "Free.Sample.S01E01" is a show named so: only the first or the last word marks a sample.
    return !words.empty() && (is_sample_word(words.front()) || is_sample_word(words.back()));
}

bool is_sample(std::string_view root, std::string_view path) {
    std::string_view relative = path;
    if (relative.starts_with(root)) relative.remove_prefix(root.size());
    while (relative.starts_with('/')) relative.remove_prefix(1);
    size_t start = 0;
    // Each part followed by a slash is a folder; what is left is the file name. With root "/dl",
    // "/dl/Film/Sample/a.mkv" tests "Film", then "Sample", and stops there.
    for (size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
        if (str::ascii_lower(relative.substr(start, slash - start)) == "sample") return true;
        start = slash + 1;
    }
    return is_sample_name(relative.substr(start));
}

}  // namespace core::videos
