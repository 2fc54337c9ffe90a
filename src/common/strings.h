// Small byte-level text helpers on UTF-8 std::string (no Unicode rules).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::str {

// separator.join(parts); a vector, or a slice of one (std::span(v).first(n)).
std::string join(std::span<const std::string> parts, std::string_view separator);

// An enumeration as a French sentence says it: "a", "a et b", "a, b et c".
std::string french_enumeration(std::span<const std::string> parts);

// text.replace(from, to) for a non-empty `from`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace core::str
