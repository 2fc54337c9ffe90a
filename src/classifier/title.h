// Title facts of one release-style text: the classifier's form of the shared
// title cascade and the junk-title test. Plain C++ on UTF-8 text.
#pragma once

#include <string_view>

#include "common/release_tokens.h"
#include "common/title_cascade.h"

namespace core::classifier {

// The cascade over `filename` (its media suffix removed first); a TV tag
// makes the text a series.
core::titles::TitleFacts extract_title_and_year(std::string_view filename);

bool is_junk_title(std::string_view title);

}  // namespace core::classifier
