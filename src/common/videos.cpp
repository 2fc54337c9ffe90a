#include "common/videos.h"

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

}  // namespace core::videos
