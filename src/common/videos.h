// "Is this a supported video?": the one list of video suffixes of the
// package (the analyser publishes it as SUPPORTED_VIDEO_EXTENSIONS) and the
// one test of a file name against it. Plain C++ on file-name bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/release_tokens.h"

namespace core::videos {

// Lower-case suffixes with their dot, in their published order.
const tokens::TokenSet &supported_extensions();

// The last suffix of a file name, lower-cased as str.lower lowers it; none
// when the suffix is not UTF-8 (the host's text of it then matches no suffix).
std::optional<std::string> lower_suffix(std::string_view name);

// Whether the name's lower-cased suffix is a supported one.
bool is_supported_video(std::string_view name);

}  // namespace core::videos
