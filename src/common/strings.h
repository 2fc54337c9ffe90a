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

// ASCII letters only change case; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
char ascii_lower(char c);

// A control character: C0 (U+0000-U+001F), DEL (U+007F) or C1 (U+0080-U+009F).
bool has_control_character(std::string_view utf8);
// Each control character written as a visible escape, "\x1b" for ESC, so
// that outside text cannot drive the user's terminal; line feeds stay when
// `keep_line_feeds` is set (a prompt of several lines).
std::string visible_controls(std::string_view utf8, bool keep_line_feeds = false);

}  // namespace core::str
