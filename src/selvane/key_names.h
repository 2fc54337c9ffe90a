// The names of the keys the menus read, in one vocabulary for POSIX
// terminals and Windows consoles: plain C++ on the characters and bytes a
// key reader (keys.h) has taken from its input.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core::selvane {

// POSIX: the name of ESC followed by `tail` ("[A" -> "up"); none when the
// sequence is not one of ours (the caller reports "escape").
std::optional<std::string> posix_sequence_name(std::string_view tail);
// POSIX: the two characters after ESC that announce a third ("[5", "[6", "[1", "[4").
bool posix_sequence_needs_third(std::string_view two);
// POSIX: enter, backspace, tab and space; none for any other character.
std::optional<std::string> posix_plain_name(std::string_view ch);
// Windows: the scan code after a 0x00/0xE0 prefix ('H' -> "up"); none for
// function keys, insert and the like.
std::optional<std::string> windows_special_name(int scan);
// Windows: enter, escape, backspace, tab and space by their byte.
std::optional<std::string> windows_plain_name(int byte);

// Windows: the key whose first console byte is `first`, `next` giving the
// scan code that follows a 0x00/0xE0 prefix: its name, the character of a
// byte below 0x80, or the empty text for a code-page byte of 0x80 and above
// (decoded as UTF-8 with undecodable bytes dropped); none for a prefixed key
// of no name.
std::optional<std::string> windows_key(int first, const std::function<int()> &next);

}  // namespace core::selvane
