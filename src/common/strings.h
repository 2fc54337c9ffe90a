// Small byte-level text helpers on UTF-8 std::string (no Unicode rules).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::str {

// separator.join(parts)
std::string join(const std::vector<std::string> &parts, std::string_view separator);

// text.replace(from, to) for a non-empty `from`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace core::str
