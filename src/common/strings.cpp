/*
 * Builds new strings byte by byte, without a locale. Bytes of multi-byte characters pass through
 * the case helpers unchanged, and control_at is the one test of a control character behind both
 * the check and the escaping.
 */
#include "common/strings.h"

namespace core::str {

std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string french_enumeration(std::span<const std::string> parts) {
    // Keeps an empty list away from size() - 1, which would wrap, and from back().
    if (parts.size() < 2) return join(parts, "");
    return join(parts.first(parts.size() - 1), ", ") + " et " + parts.back();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

// The length in bytes of the control character at `at`, or 0: C1 characters
// are the two-byte forms C2 80 to C2 9F.
size_t control_at(std::string_view utf8, size_t at) {
    // Where char is signed, a byte above 0x7F would be negative and pass for a control character
    // without the cast.
    const auto byte = static_cast<unsigned char>(utf8[at]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    if (byte == 0xC2 && at + 1 < utf8.size()) {
        const auto next = static_cast<unsigned char>(utf8[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

}  // namespace

bool has_control_character(std::string_view utf8) {
    for (size_t at = 0; at < utf8.size(); ++at)
        if (control_at(utf8, at) != 0) return true;
    return false;
}

std::string visible_controls(std::string_view utf8, bool keep_line_feeds) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        const size_t size = control_at(utf8, at);
        if (size == 0 || (keep_line_feeds && utf8[at] == '\n')) {
            out += utf8[at++];
            continue;
        }
        // The second byte of a C1 character equals its code point: C2 9B is U+009B and comes out
        // as "\x9b".
        const auto code = static_cast<unsigned char>(size == 1 ? utf8[at] : utf8[at + 1]);
        out += "\\x";
        out += kHex[code >> 4];
        out += kHex[code & 0xF];
        at += size;
    }
    return out;
}

}  // namespace core::str
