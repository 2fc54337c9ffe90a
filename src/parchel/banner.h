// The NFO's block-letter banner and the size and duration texts. Plain C++;
// every width and cut counts code points.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace core::parchel {

struct Glyph {
    std::string_view key;               // one character: A-Z, 0-9 or the space
    std::array<std::string_view, 6> rows;  // top row first, drawn exactly as stored
};

// The glyphs: letters, then digits, then the space. Row 1 of "9" is one
// column narrower than its other rows; it is drawn as it stands.
const std::vector<Glyph> &ascii_glyphs();

// Upper-cased, reduced to A-Z, 0-9 and the space, cut to 12 characters;
// "STUDIO ORLO" when nothing is left.
std::string banner_text(std::string_view text);

// Twelve lines in a double-line box, joined by line feeds.
std::string generate_ascii_banner(std::string_view text);

// str.center: the odd space goes left only when both the padding and the width are odd.
std::string center(std::string_view text, size_t width);

std::string format_size(double bytes);
std::string format_duration(long long total_seconds);

}  // namespace core::parchel
