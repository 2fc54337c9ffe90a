// Last check of a release name before it is used: makes it plain ASCII
// (other scripts and accents transliterated, control characters dropped),
// turns every character Vexa does not admit into a separator, mends what
// cannot be meant (repeated or lone separators, separators at the ends) and
// warns about each correction and about a missing resolution.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::validator {

struct LintResult {
    std::string name;
    std::vector<std::string> warnings;  // French, in the order found
};

// `detected_res` is the analyser's resolution tag, empty when unknown.
LintResult lint_and_fix(std::string_view release_name, std::string_view detected_res);

}  // namespace core::validator
