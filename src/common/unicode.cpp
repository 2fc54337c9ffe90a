/*
 * Converts, cases, trims, cuts and splits UTF-8 text by code point, with ICU supplying the
 * character data. Most functions walk the bytes through one tolerant decoder, build their result
 * code point by code point and encode it again, while text made only of ASCII takes shortcuts that
 * never reach ICU. Lowercasing first decodes the whole text, because one Greek letter depends on
 * its neighbours. A second, strict check of byte sequences serves raw bytes and file names, where
 * what is malformed must be dropped or carried through reversibly instead of becoming U+FFFD. No
 * function keeps state between calls.
 */
#include "common/unicode.h"

#include "common/errors.h"

#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdio>

namespace core::uni {

namespace {

// Decodes one code point; a malformed byte stands for U+FFFD.
char32_t next_cp(std::string_view s, size_t &i) {
    // Needs i < s.size(), and always moves i forward, so the loops built on it end.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte gives the length. A continuation byte (0x80 to 0xBF) starts nothing, so it
    // gets 0 and is refused below, as is a sequence that runs past the end of the text.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For "é" (C3 A9), C3 gives 3, then (3 << 6) | 0x29 is 0xE9.
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is read again on
            // its own: E2 41 42 gives U+FFFD, "A", "B".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    i += len;
    return cp;
}

void append_utf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// ICU puts U+FFFD in place of malformed UTF-8 here, so a normalized text does not keep its bad
// bytes.
icu::UnicodeString to_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string from_icu(const icu::UnicodeString &u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The caller passes the ICU getter itself, so that its failure and that of the normalization are
// both turned into exceptions here. The instance belongs to ICU and must not be deleted.
std::string normalize(std::string_view text, const icu::Normalizer2 *(*instance)(UErrorCode &)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *n = instance(status);
    if (U_FAILURE(status)) throw core::RuntimeError("ICU : normalisation Unicode indisponible.");
    icu::UnicodeString out = n->normalize(to_icu(text), status);
    if (U_FAILURE(status)) throw core::RuntimeError("ICU : échec de la normalisation Unicode.");
    return from_icu(out);
}

enum class Case { Upper, Lower, Title, Fold };

// The full (one-to-many) mapping of one code point, without context; the
// root locale keeps Turkish or Lithuanian rules out, as the host does.
void append_mapped(std::string &out, char32_t cp, Case kind) {
    // ASCII letters are 32 apart, so no ICU call is needed. Fold shares the lowercase branch,
    // since both agree on ASCII.
    if (cp < 0x80) {
        char c = char(cp);
        if (kind == Case::Upper || kind == Case::Title) {
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        } else if (c >= 'A' && c <= 'Z') {
            c = char(c + 32);
        }
        out += c;
        return;
    }
    // One code point takes at most two UTF-16 units. The result gets more room because a mapping
    // may expand: "ß" uppercases to "SS".
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, cp);
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    switch (kind) {
        case Case::Upper: len = u_strToUpper(dst, 16, src, n, "", &status); break;
        case Case::Lower: len = u_strToLower(dst, 16, src, n, "", &status); break;
        case Case::Title:
            // One code point as a whole segment: no word-break iterator needed.
            len = icu::CaseMap::toTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT,
                                        nullptr, src, n, dst, 16, nullptr, status);
            break;
        case Case::Fold: len = u_strFoldCase(dst, 16, src, n, U_FOLD_CASE_DEFAULT, &status); break;
    }
    if (U_FAILURE(status)) {
        // If ICU fails, the character is kept unchanged, so a case conversion never loses text.
        append_utf8(out, cp);
        return;
    }
    // Reads the result back by code point, not by unit, so that a surrogate pair is encoded as one
    // four-byte character.
    for (int32_t k = 0; k < len;) {
        UChar32 c;
        U16_NEXT(dst, k, len, c);
        append_utf8(out, char32_t(c));
    }
}

bool is_cased(char32_t cp) {
    // Setting bit 0x20 folds "A" to "Z" onto "a" to "z"; the neighbours "@" and "[" become 0x60
    // and 0x7B, just outside the range.
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return u_hasBinaryProperty(UChar32(cp), UCHAR_CASED);
}
bool is_case_ignorable(char32_t cp) { return u_hasBinaryProperty(UChar32(cp), UCHAR_CASE_IGNORABLE); }

// Capital sigma lowers to final sigma after a cased letter and before none,
// skipping case-ignorable characters, as the host's str.lower.
char32_t lower_sigma(const std::u32string &s, size_t i) {
    // Looks back, then ahead. In "ΑΣ." the full stop is ignorable and the end follows, which gives
    // the final form U+03C2; in "ΑΣ.Β" the letter after the stop gives U+03C3. A sigma standing
    // alone has no letter before it and gives U+03C3.
    size_t j = i;
    while (j > 0 && is_case_ignorable(s[j - 1])) --j;
    bool final_sigma = j > 0 && is_cased(s[j - 1]);
    if (final_sigma) {
        size_t k = i + 1;
        while (k < s.size() && is_case_ignorable(s[k])) ++k;
        final_sigma = k == s.size() || !is_cased(s[k]);
    }
    return final_sigma ? 0x3C2 : 0x3C3;
}

// Takes the whole text and an index, not one character, because the form of a sigma depends on
// what surrounds it.
void append_lower(std::string &out, const std::u32string &s, size_t i) {
    if (s[i] == 0x3A3)
        append_utf8(out, lower_sigma(s, i));
    else
        append_mapped(out, s[i], Case::Lower);
}

template <typename Pred>
std::string map_ascii(std::string_view text, Pred f) {
    std::string out(text);
    for (char &c : out) c = f(c);
    return out;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) out += next_cp(utf8, i);
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

std::string to_utf8(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

std::string nfkd(std::string_view text) {
    // ASCII is already in NFKD form, so it is returned as it stands.
    if (is_ascii_text(text)) return std::string(text);
    return normalize(text, &icu::Normalizer2::getNFKDInstance);
}

int combining_class(char32_t cp) { return u_getCombiningClass(UChar32(cp)); }

std::string upper(std::string_view text) {
    if (is_ascii_text(text))
        return map_ascii(text, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) append_mapped(out, next_cp(text, i), Case::Upper);
    return out;
}

std::string lower(std::string_view text) {
    if (is_ascii_text(text))
        return map_ascii(text, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    // Decoded up front, unlike in upper, so that append_lower can look at the characters on both
    // sides.
    std::u32string s = to_u32(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < s.size(); ++i) append_lower(out, s, i);
    return out;
}

std::string casefold(std::string_view text) {
    // On ASCII, folding and lowercasing give the same result; beyond it they differ, as "ß" folds
    // to "ss" but lowercases to itself.
    if (is_ascii_text(text)) return lower(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) append_mapped(out, next_cp(text, i), Case::Fold);
    return out;
}

std::string capitalize(std::string_view text) {
    std::u32string s = to_u32(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Title case is not always upper case: the single character "ǆ" becomes "ǅ", not "Ǆ". The
        // others are lowered against the original text, so a sigma in second place still sees the
        // first letter.
        if (i == 0)
            append_mapped(out, s[i], Case::Title);
        else
            append_lower(out, s, i);
    }
    return out;
}

// Zero-width characters such as U+200B are not white space here, so strip and split_ws leave them
// in place.
bool is_space(char32_t cp) {
    // Bidirectional class WS, B or S, or category Zs: the host's str.isspace.
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Wider than the decimal digits: a superscript "²" has the numeric type digit and passes, while
// "½" is merely numeric and does not.
bool is_digit(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    int type = u_getIntPropertyValue(UChar32(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_ascii_text(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

namespace {

// Byte offset of the first code point not matching keep, from the left or
// the right.
template <typename Keep>
size_t skip_left(std::string_view t, Keep keep) {
    size_t i = 0;
    while (i < t.size()) {
        // Decodes on a copy of the offset, so that i stays in front of the first character
        // refused.
        size_t j = i;
        if (!keep(next_cp(t, j))) break;
        i = j;
    }
    return i;
}

template <typename Keep>
size_t skip_right(std::string_view t, size_t floor, Keep keep) {
    size_t end = t.size();
    while (end > floor) {
        // Steps back over continuation bytes to the lead byte, so the character is decoded whole
        // and a cut never falls inside it.
        size_t start = end - 1;
        while (start > floor && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
        size_t j = start;
        if (!keep(next_cp(t, j))) break;
        end = start;
    }
    return end;
}

}  // namespace

std::string strip(std::string_view text) {
    size_t b = skip_left(text, is_space);
    // The left cut is the floor of the right scan. Text made only of white space has b at its end,
    // so e equals b and the result is empty.
    size_t e = skip_right(text, b, is_space);
    return std::string(text.substr(b, e - b));
}

std::string strip_chars(std::string_view text, std::u32string_view chars) {
    // The characters form a set, not a prefix or suffix: their order does not matter, and an empty
    // set strips nothing.
    auto in = [&](char32_t cp) { return chars.find(cp) != std::u32string_view::npos; };
    size_t b = skip_left(text, in);
    size_t e = skip_right(text, b, in);
    return std::string(text.substr(b, e - b));
}

std::vector<std::string> split_ws(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i, j = i;
        char32_t cp = next_cp(text, j);
        if (is_space(cp)) {
            i = j;
            continue;
        }
        // Stops in front of the white space, which the outer loop then skips. Runs of it, and
        // white space at either end, therefore give no empty pieces.
        while (i < text.size()) {
            j = i;
            if (is_space(next_cp(text, j))) break;
            i = j;
        }
        out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

size_t length(std::string_view text) {
    // Counts the bytes that are not continuation bytes, without decoding. This equals the size of
    // to_u32 for well-formed text; a stray continuation byte adds nothing here but is one U+FFFD
    // there.
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

namespace {

// Byte offset of code point index k (k <= length).
size_t byte_offset(std::string_view text, size_t k) {
    // Steps by the same rule as length, so the two agree on where characters start. A k past the
    // end gives the size of the text.
    size_t i = 0;
    while (k > 0 && i < text.size()) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --k;
    }
    return i;
}

}  // namespace

std::string slice(std::string_view text, long long start, long long stop) {
    long long n = static_cast<long long>(length(text));
    // A negative index counts from the end, then both ends are held within 0 and n. With n = 5,
    // the slice from -3 to 100 runs from 2 to 5, and a start of -9 becomes 0.
    auto clamp = [n](long long v) {
        if (v < 0) v += n;
        if (v < 0) v = 0;
        if (v > n) v = n;
        return v;
    };
    start = clamp(start);
    stop = clamp(stop);
    if (stop <= start) return {};
    size_t b = byte_offset(text, size_t(start));
    // Counted on from b, so the characters before the slice are not walked twice.
    size_t e = b + byte_offset(text.substr(b), size_t(stop - start));
    return std::string(text.substr(b, e - b));
}

}  // namespace core::uni

namespace core::uni {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        // The decoder moves i past the character, so the end of the line has to be noted before
        // it.
        size_t at = i;
        char32_t cp = next_cp(text, i);
        bool is_break = false;
        switch (cp) {
            case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
            case 0x85: case 0x2028: case 0x2029:
                is_break = true;
                break;
            default:
                break;
        }
        if (!is_break) continue;
        lines.emplace_back(text.substr(start, at - start));
        // A carriage return followed by a line feed is one break; without this step it would give
        // an extra empty line.
        if (cp == 0x0D && i < text.size() && text[i] == '\n') ++i;
        start = i;
    }
    // Text that ends with a break gives no empty last line: "a\n\nb\n" is "a", "", "b". Empty text
    // gives no line at all.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there
// starts none (the host's strict decoder: no overlongs, no surrogates, at
// most U+10FFFF).
size_t well_formed_length(std::string_view s, size_t i) {
    // Needs i inside the text: the first byte is read unchecked, while the later ones go through
    // "in", so a sequence cut short by the end gives 0.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    auto in = [&](size_t k, unsigned lo, unsigned hi) { return k < s.size() && byte(k) >= lo && byte(k) <= hi; };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // C0 and C1 are left out, as they could only begin an overlong form of an ASCII character.
    if (c >= 0xC2 && c <= 0xDF) return in(i + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // Only the second byte has a narrower range. After E0, anything below A0 would be
        // overlong; after ED, anything above 9F would be a surrogate, so ED A0 80 (U+D800) gives
        // 0.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // The same for four bytes: below 90 after F0 is overlong, and above 8F after F4 lies past
        // U+10FFFF.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

template <typename OnBadByte>
std::string decode_lenient(std::string_view bytes, OnBadByte on_bad_byte) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = well_formed_length(bytes, i);
        if (n == 0) {
            on_bad_byte(out, static_cast<unsigned char>(bytes[i]));
            // Moves on by a single byte, so whatever follows gets its own chance: in 41 E2 82 42,
            // E2 and 82 are each handed over as bad and both letters are kept.
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string decode_utf8_dropping_errors(std::string_view bytes) {
    return decode_lenient(bytes, [](std::string &, unsigned char) {});
}

std::string fs_name_text(std::string_view bytes) {
    return decode_lenient(bytes, [](std::string &out, unsigned char b) {
        // A byte below 0x80 is always well formed, so b is 0x80 or more and the carriers run from
        // U+10FC80 to U+10FCFF. Byte E9 becomes 0x10F800 + 0x4E9, which is U+10FCE9.
        append_utf8(out, kSurrogateCarrierBase + (0xDC00 + b - 0xD800));
    });
}

std::string fs_name_bytes(std::string_view text) {
    // These two bounds must mirror the formula in fs_name_text, or names would no longer convert
    // back to their bytes: U+10FCE9 lies 0x69 past the first carrier and gives 0x80 + 0x69, byte
    // E9.
    constexpr char32_t kFirstByteCarrier = kSurrogateCarrierBase + (0xDC80 - 0xD800);
    constexpr char32_t kLastByteCarrier = kSurrogateCarrierBase + (0xDCFF - 0xD800);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t cp = next_cp(text, i);
        if (cp >= kFirstByteCarrier && cp <= kLastByteCarrier)
            out += static_cast<char>(0x80 + (cp - kFirstByteCarrier));
        else if (cp >= kSurrogateCarrierBase) {
            // Carriers reach up to U+10FFFF, which stands for U+DFFF, so the code is always four
            // hexadecimal digits and fits with its terminator.
            char code[8];
            std::snprintf(code, sizeof code, "%04X", unsigned(0xD800 + (cp - kSurrogateCarrierBase)));
            throw core::ValueError(std::string("Texte non encodable : le caractère de substitution U+") + code +
                                   " ne vient pas d'un nom de fichier.");
        } else
            out.append(text.substr(start, i - start));
    }
    return out;
}

}  // namespace core::uni
