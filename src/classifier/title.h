// Title facts of one release-style text: the ten-rule cascade, the junk-title
// test and the small text helpers both share. Plain C++ on UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/release_tokens.h"

namespace core::classifier {

struct TitleFacts {
    std::string title;
    std::optional<long long> year;
    std::optional<std::string> tv_tag;
    bool is_tv = false;
};

// The 36 upper-case tokens that never make a title.
const core::tokens::TokenSet &tech_noise();

// The cascade over `filename` (its media suffix removed first).
TitleFacts extract_title_and_year(std::string_view filename);

bool is_junk_title(std::string_view title);

// True for a non-empty text made of Unicode decimal digits only (str.isdigit).
bool all_digits(std::string_view text);

// int() of a run of Unicode decimal digits, as the patterns' \d captures them.
long long digits_value(std::string_view digits);

// f"{n:02d}"
std::string two_digits(long long n);

}  // namespace core::classifier
