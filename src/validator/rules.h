// Last check of a release name before it is used: makes it plain ASCII
// (transliterated, control characters dropped), mends what cannot be meant
// (repeated dots, blanks and dots at the ends) and warns about the rest.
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
