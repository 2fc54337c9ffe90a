/*
 * Translates raw key input into one vocabulary of key names, so that the menu loop can compare
 * names without knowing the platform. The POSIX functions take characters already read from the
 * terminal, the Windows ones take console bytes, and windows_key pulls a second byte through its
 * callback when the first announces one. An empty optional means that there is no name for the
 * input, and the caller decides what to report.
 */
#include "selvane/key_names.h"

#include <array>
#include <utility>

namespace core::selvane {

// The whole tail must match, bracket included. Home and End have two spellings each, as terminals
// differ in what they send.
std::optional<std::string> posix_sequence_name(std::string_view tail) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> table{{
        {"[A", "up"},
        {"[B", "down"},
        {"[D", "left"},
        {"[C", "right"},
        {"[5~", "page_up"},
        {"[6~", "page_down"},
        {"[H", "home"},
        {"[1~", "home"},
        {"[F", "end"},
        {"[4~", "end"},
    }};
    for (const auto &[sequence, name] : table)
        if (sequence == tail) return std::string(name);
    return std::nullopt;
}

// The reader takes two characters after ESC and then asks here. Without the third read, the "~" of
// "[5~" would stay queued and come out as a key of its own at the next poll.
bool posix_sequence_needs_third(std::string_view two) {
    return two == "[5" || two == "[6" || two == "[1" || two == "[4";
}

// Both line endings count as enter and both erase codes as backspace, since which one arrives
// depends on the terminal and its settings.
std::optional<std::string> posix_plain_name(std::string_view ch) {
    if (ch == "\r" || ch == "\n") return "enter";
    if (ch == "\x7f" || ch == "\x08") return "backspace";
    if (ch == "\t") return "tab";
    if (ch == " ") return "space";
    return std::nullopt;
}

// The cases are scan codes written as the characters with the same number: 'H' is 72, so the bytes
// 0xE0, 72 mean "up", while 72 without a prefix is the letter H.
std::optional<std::string> windows_special_name(int scan) {
    switch (scan) {
        case 'H': return "up";
        case 'P': return "down";
        case 'K': return "left";
        case 'M': return "right";
        case 'I': return "page_up";
        case 'Q': return "page_down";
        case 'G': return "home";
        case 'O': return "end";
        case 'S': return "delete";
        default: return std::nullopt;
    }
}

std::optional<std::string> windows_plain_name(int byte) {
    switch (byte) {
        case 0x0D:
        case 0x0A: return "enter";
        case 0x1B: return "escape";
        case 0x08: return "backspace";
        case 0x09: return "tab";
        case 0x20: return "space";
        default: return std::nullopt;
    }
}

std::optional<std::string> windows_key(int first, const std::function<int()> &next) {
    // Tested first because the scan code must be consumed along with its prefix. Otherwise 0xE0
    // would fall through to the empty text and the 'H' after it would be read as a typed letter.
    if (first == 0x00 || first == 0xE0) return windows_special_name(next());
    if (auto name = windows_plain_name(first)) return name;
    if (first < 0x80) return std::string(1, static_cast<char>(first));
    return std::string();
}

}  // namespace core::selvane
