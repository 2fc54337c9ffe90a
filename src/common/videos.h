// "Is this a supported video?": the one list of video suffixes of the
// package (the analyser publishes it as SUPPORTED_VIDEO_EXTENSIONS) and the
// one test of a file name against it, and "is this video a sample?", the
// one rule that keeps samples out of every release. Plain C++ on file-name bytes.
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

// A sample shipped beside a release's video, never a release or an episode
// of its own: a file whose name, before its suffix, has "sample" (in any
// ASCII case) as its first or its last word (words are separated by
// characters that are no letter, mark or digit; "Free.Sample.S01E01" is no
// sample), or one inside a folder named "Sample" (any case) below `root`.
// `path` is a path found under `root`, native bytes: the folders of
// `root` itself, its own name included, do not count.
bool is_sample_name(std::string_view name);
bool is_sample(std::string_view root, std::string_view path);

}  // namespace core::videos
