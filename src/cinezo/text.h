// Text rules of the metadata client: normalisation for comparisons, the
// French/English phonetic key and the file-name parser (title, year, TV tag).
// Plain C++ on UTF-8 text; lengths and case changes follow the host's str.
#pragma once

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

}  // namespace core::cinezo
