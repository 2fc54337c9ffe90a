// Unicode helpers on ICU that reproduce the host's str operations on UTF-8
// text. Lengths and cuts count code points, as Python's len() and slicing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::uni {

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t cp);

std::string nfkd(std::string_view text);  // unicodedata.normalize("NFKD", s)
int combining_class(char32_t cp);         // unicodedata.combining(c)

std::string upper(std::string_view text);       // str.upper (full mapping: ß -> SS)
std::string lower(std::string_view text);       // str.lower
std::string capitalize(std::string_view text);  // str.capitalize: first title-cased, rest lower
std::string casefold(std::string_view text);    // str.casefold

bool is_space(char32_t cp);  // str.isspace for one character
bool is_digit(char32_t cp);  // str.isdigit
bool is_ascii_text(std::string_view text);
std::vector<std::string> split_lines(std::string_view text);  // str.splitlines()

// Bytes read as UTF-8 the host's way: every byte that is not part of a
// well-formed sequence (overlong forms and encoded surrogates included) is
// dropped, as bytes.decode("utf-8", "ignore") does.
std::string decode_utf8_dropping_errors(std::string_view bytes);

// A lone surrogate (an undecodable file-name byte) travels in UTF-8 text as
// the private-use character kSurrogateCarrierBase + (surrogate - U+D800);
// core::args::carried_text and restore_str convert at the Python boundary.
constexpr char32_t kSurrogateCarrierBase = 0x10F800;

// os.fsdecode of a file name on a UTF-8 file system, as carried text: each
// undecodable byte b becomes the carrier of its surrogate U+DC00 + b.
std::string fs_name_text(std::string_view bytes);
// The inverse, os.fsencode of carried text: each carrier of U+DC80..U+DCFF
// gives back its byte; a carrier of another surrogate cannot be written and
// raises core::ValueError, as the host's surrogateescape refuses it.
std::string fs_name_bytes(std::string_view text);

std::string strip(std::string_view text);   // str.strip() (host white space)
std::string strip_chars(std::string_view text, std::u32string_view chars);  // str.strip(chars)
std::vector<std::string> split_ws(std::string_view text);  // str.split()

size_t length(std::string_view text);  // len() in code points
// s[start:stop] in code points, Python slice rules (negative counts from the end).
std::string slice(std::string_view text, long long start, long long stop);

}  // namespace core::uni
