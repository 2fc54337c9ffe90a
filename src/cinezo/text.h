// Text rules of the metadata client: normalisation for comparisons, the
// French/English phonetic key and the file-name parser (title, year, TV tag).
// Plain C++ on UTF-8 text; lengths and case changes follow the host's str.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/title_cascade.h"

namespace core::cinezo {

// Lower-case ASCII letters, digits and white space: accents and compatibility
// forms decomposed away, every other character a space of its own, both ends
// stripped. Inner runs of white space are kept.
std::string normalize(std::string_view text);

// Sound fingerprint of normalize(text) that tolerates typing errors.
std::string phonetic_key(std::string_view text);

// Reads a release file name (or any title text) into title, year and TV tag:
// the shared title cascade, every title cleaned of separators, a trailing
// hyphen and trailing technical tags (a title made only of tags stays whole).
core::titles::TitleFacts extract_clean_title_and_year(std::string_view filename);

// The release year a title page gives, read from its raw HTML: the first
// plausible year in round brackets (1870 to 2099), else the first 19xx or
// 20xx standing alone; what scripts, styles and comments hold is no text of
// the page ("setTimeout(go, (1000))").
std::optional<int> page_year(std::string_view page);

}  // namespace core::cinezo
