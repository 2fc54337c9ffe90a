/*
 * Draws a short text as block letters in a frame, and writes sizes and durations for display.
 * generate_ascii_banner filters its text with banner_text, joins the six rows of each glyph side
 * by side, then centres them above a spaced caption. Widths are counted in characters through
 * uni::length and not in bytes, since a box-drawing character takes three bytes in UTF-8.
 * format_size and format_duration share nothing with the banner.
 */
#include "parchel/banner.h"

#include <algorithm>
#include <cstdio>

#include "common/regex.h"
#include "common/unicode.h"

namespace core::parchel {

namespace uni = core::uni;

// The space entry must stay last, because glyph_for falls back on the final element. Keys must be
// single ASCII characters, as the lookup compares just their first byte.
const std::vector<Glyph> &ascii_glyphs() {
    static const std::vector<Glyph> glyphs{
        {"A", {" █████╗ ", "██╔══██╗", "███████║", "██╔══██║", "██║  ██║", "╚═╝  ╚═╝"}},
        {"B", {"██████╗ ", "██╔══██╗", "██████╔╝", "██╔══██╗", "██████╔╝", "╚═════╝ "}},
        {"C", {" ██████╗", "██╔════╝", "██║     ", "██║     ", "╚██████╗", " ╚═════╝"}},
        {"D", {"██████╗ ", "██╔══██╗", "██║  ██║", "██║  ██║", "██████╔╝", "╚═════╝ "}},
        {"E", {"███████╗", "██╔════╝", "█████╗  ", "██╔══╝  ", "███████╗", "╚══════╝"}},
        {"F", {"███████╗", "██╔════╝", "█████╗  ", "██╔══╝  ", "██║     ", "╚═╝     "}},
        {"G", {" ██████╗ ", "██╔════╝ ", "██║  ███╗", "██║   ██║", "╚██████╔╝", " ╚═════╝ "}},
        {"H", {"██╗  ██╗", "██║  ██║", "███████║", "██╔══██║", "██║  ██║", "╚═╝  ╚═╝"}},
        {"I", {"██╗", "██║", "██║", "██║", "██║", "╚═╝"}},
        {"J", {"     ██╗", "     ██║", "     ██║", "██   ██║", "╚█████╔╝", " ╚════╝ "}},
        {"K", {"██╗  ██╗", "██║ ██╔╝", "█████╔╝ ", "██╔═██╗ ", "██║  ██╗", "╚═╝  ╚═╝"}},
        {"L", {"██╗     ", "██║     ", "██║     ", "██║     ", "███████╗", "╚══════╝"}},
        {"M", {"███╗   ███╗", "████╗ ████║", "██╔████╔██║", "██║╚██╔╝██║", "██║ ╚═╝ ██║", "╚═╝     ╚═╝"}},
        {"N", {"███╗   ██╗", "████╗  ██║", "██╔██╗ ██║", "██║╚██╗██║", "██║ ╚████║", "╚═╝  ╚═══╝"}},
        {"O", {" ██████╗ ", "██╔═══██╗", "██║   ██║", "██║   ██║", "╚██████╔╝", " ╚═════╝ "}},
        {"P", {"██████╗ ", "██╔══██╗", "██████╔╝", "██╔═══╝ ", "██║     ", "╚═╝     "}},
        {"Q", {" ██████╗ ", "██╔═══██╗", "██║   ██║", "██║▄▄ ██║", "╚██████╔╝", " ╚══▀▀═╝ "}},
        {"R", {"██████╗ ", "██╔══██╗", "██████╔╝", "██╔══██╗", "██║  ██║", "╚═╝  ╚═╝"}},
        {"S", {"███████╗", "██╔════╝", "███████╗", "╚════██║", "███████║", "╚══════╝"}},
        {"T", {"████████╗", "╚══██╔══╝", "   ██║   ", "   ██║   ", "   ██║   ", "   ╚═╝   "}},
        {"U", {"██╗   ██╗", "██║   ██║", "██║   ██║", "██║   ██║", "╚██████╔╝", " ╚═════╝ "}},
        {"V", {"██╗   ██╗", "██║   ██║", "██║   ██║", "╚██╗ ██╔╝", " ╚████╔╝ ", "  ╚═══╝  "}},
        {"W", {"██╗    ██╗", "██║    ██║", "██║ █╗ ██║", "██║███╗██║", "╚███╔███╔╝", " ╚══╝╚══╝ "}},
        {"X", {"██╗  ██╗", "╚██╗██╔╝", " ╚███╔╝ ", " ██╔██╗ ", "██╔╝ ██╗", "╚═╝  ╚═╝"}},
        {"Y", {"██╗   ██╗", "╚██╗ ██╔╝", " ╚████╔╝ ", "  ╚██╔╝  ", "   ██║   ", "   ╚═╝   "}},
        {"Z", {"███████╗", "╚══███╔╝", "  ███╔╝ ", " ███╔╝  ", "███████╗", "╚══════╝"}},
        {"0", {" ██████╗ ", "██╔═████╗", "██║██╔██║", "████╔╝██║", "╚██████╔╝", " ╚═════╝ "}},
        {"1", {" ██╗", "███║", "╚██║", " ██║", " ██║", " ╚═╝"}},
        {"2", {"██████╗ ", "╚════██╗", " █████╔╝", "██╔═══╝ ", "███████╗", "╚══════╝"}},
        {"3", {"██████╗ ", "╚════██╗", " █████╔╝", " ╚═══██╗", "██████╔╝", "╚═════╝ "}},
        {"4", {"██╗  ██╗", "██║  ██║", "███████║", "╚════██║", "     ██║", "     ╚═╝"}},
        {"5", {"███████╗", "██╔════╝", "███████╗", "╚════██║", "███████║", "╚══════╝"}},
        {"6", {" ██████╗ ", "██╔════╝ ", "███████╗ ", "██╔═══██╗", "╚██████╔╝", " ╚═════╝ "}},
        {"7", {"████████╗", "╚════██╔╝", "    ██╔╝ ", "   ██╔╝  ", "   ██║   ", "   ╚═╝   "}},
        {"8", {" ██████╗ ", "██╔═══██╗", "╚█████╔╝ ", "██╔═══██╗", "╚██████╔╝", " ╚═════╝ "}},
        {"9", {" ██████╗ ", "██╔════██╗", "╚████████║", " ╚═══██╔╝ ", "  ████╔╝  ", "  ╚═══╝   "}},
        {" ", {"  ", "  ", "  ", "  ", "  ", "  "}},
    };
    return glyphs;
}

namespace {

const Glyph &glyph_for(char32_t c) {
    const std::vector<Glyph> &glyphs = ascii_glyphs();
    for (const Glyph &glyph : glyphs)
        if (char32_t(glyph.key.front()) == c) return glyph;
    return glyphs.back();  // the space glyph stands for any character without one
}

// Takes a string because a frame character does not fit in one char: "═" repeated 65 times is 65
// columns but 195 bytes.
std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::string fixed_two(double value) {
    // Large enough for any double: the greatest has 309 digits before the point, so with sign,
    // point, decimals and terminator it needs 314 bytes.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

}  // namespace

std::string banner_text(std::string_view text) {
    static const core::re::Regex outside_alphabet("[^A-Z0-9 ]");
    // Upper-casing comes before the filter, which would otherwise remove lower-case letters. The
    // cut to 12 comes last, so removed characters take up no room: "my-team 4k, extended" gives
    // "MYTEAM 4K EX".
    std::string cleaned = uni::slice(outside_alphabet.sub("", uni::upper(uni::strip(text))), 0, 12);
    return cleaned.empty() ? std::string("STUDIO ORLO") : cleaned;
}

// Centres as Python's str.center does. A text as wide as `width` or wider comes back whole, so it
// is the caller who must choose a sufficient width.
std::string center(std::string_view text, size_t width) {
    size_t length = uni::length(text);
    if (length >= width) return std::string(text);
    size_t margin = width - length;
    // When the margin is odd, the spare blank goes left if the width is odd too, otherwise right:
    // 2 characters in 5 get 2 blanks left and 1 right, 1 character in 4 gets 1 left and 2 right.
    size_t left = margin / 2 + (margin & width & 1);
    return std::string(left, ' ') + std::string(text) + std::string(margin - left, ' ');
}

std::string generate_ascii_banner(std::string_view text) {
    std::u32string chars = uni::to_u32(banner_text(text));
    std::array<std::string, 6> rows;
    for (char32_t c : chars) {
        const Glyph &glyph = glyph_for(c);
        // Each glyph is followed by a blank, the last one included, and that blank counts in the
        // width measured below.
        for (size_t r = 0; r < rows.size(); ++r) (rows[r] += glyph.rows[r]) += ' ';
    }
    size_t longest = 0;
    for (const std::string &row : rows) longest = std::max(longest, uni::length(row));
    // The 6 leaves three blanks on each side of the longest row. The minimum of 65 also leaves
    // room for the caption: 12 letters with blanks between them make 23 characters, and the two
    // marks with their spacing add 12, so 35 at most.
    size_t width = std::max<size_t>(longest + 6, 65);

    std::string spaced;
    for (size_t i = 0; i < chars.size(); ++i) {
        // Blanks go between letters, not around them: "AB1" becomes "A B 1".
        if (i) spaced += ' ';
        spaced += uni::to_utf8(chars[i]);
    }
    std::string subline = "[+]   " + spaced + "   [+]";

    const std::string blank = "║" + std::string(width, ' ') + "║";
    // Rows shorter than the width are padded, which keeps the right border in line.
    auto framed = [width](std::string_view inner) { return "║" + center(inner, width) + "║"; };
    std::vector<std::string> lines{"╔" + repeat("═", width) + "╗", blank};
    for (const std::string &row : rows) lines.push_back(framed(row));
    lines.push_back(blank);
    lines.push_back(framed(subline));
    lines.push_back(blank);
    lines.push_back("╚" + repeat("═", width) + "╝");

    std::string banner;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The newline goes between lines, so the banner does not end with one.
        if (i) banner += '\n';
        banner += lines[i];
    }
    return banner;
}

std::string format_size(double bytes) {
    double gib = bytes / 1073741824.0;
    if (gib >= 1) return fixed_two(gib) + " GiB";
    return fixed_two(bytes / 1048576.0) + " MiB";
}

std::string format_duration(long long total_seconds) {
    // Floor division and a remainder in 0..3599, as the host's // and %.
    long long hours = total_seconds / 3600;
    long long rest = total_seconds % 3600;
    // C++ division cuts toward zero: -1 second first gives 0 hours and a remainder of -1, which
    // become -1 and 3599 here.
    if (rest < 0) {
        rest += 3600;
        hours -= 1;
    }
    // Leftover seconds are cut off, not rounded: 5459 seconds leave 1859 after the hour, so "1 h
    // 30 min".
    long long minutes = rest / 60;
    // Minutes are padded to two digits only behind an hour: 3900 seconds give "1 h 05 min", 300
    // give "5 min".
    if (hours > 0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%lld h %02lld min", hours, minutes);
        return buffer;
    }
    return std::to_string(minutes) + " min";
}

}  // namespace core::parchel
