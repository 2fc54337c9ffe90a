// Text rules of the metadata client: normalisation for comparisons, the
// French/English phonetic key and the file-name parser (title, year, TV tag).
// Plain C++ on UTF-8 text; lengths and case changes follow the host's str.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cinezo {

// Lower-case ASCII letters, digits and white space: accents and compatibility
// forms decomposed away, every other character a space of its own, both ends
// stripped. Inner runs of white space are kept.
std::string normalize(std::string_view text);

// Sound fingerprint of normalize(text) that tolerates typing errors.
std::string phonetic_key(std::string_view text);

struct ParsedName {
    std::string title;
    std::optional<long long> year;      // 1900..2099, only from the year rule
    std::optional<std::string> tv_tag;  // "S01" or "S01E05", only from the TV rules
};

// Drops separators, a trailing hyphen and trailing technical tags from a
// title; a text made only of tags comes back whole.
std::string clean_tail_noise(std::string_view text);

// Reads a release file name (or any title text) into title, year and TV tag.
ParsedName extract_clean_title_and_year(std::string_view filename);

}  // namespace cinezo
