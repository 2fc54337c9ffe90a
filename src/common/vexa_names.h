// What a Vexa release name may hold, in plain C++ on ICU: the admitted
// characters and the way other scripts become them. The rule checker and the
// name builder both use it, so a title and a whole name follow one rule.
#pragma once

#include <string>
#include <string_view>

namespace core::vexa {

// ASCII letters, digits, ".", "-" and "+": nothing else reaches a name.
bool admitted(char32_t cp);

// The rule applied to text already written in ASCII: each printable ASCII
// character that is not admitted (blank, quote, markup, "_", ...) becomes a
// dot; controls and what is left beyond ASCII are dropped. `refused`, when
// given, receives each replaced character once, in the order met.
std::u32string admitted_only(const std::u32string &text, std::u32string *refused = nullptr);

// Letters of other scripts written in Latin letters (Russian by the BGN
// rules, so Я gives Ya; the rest by ICU's Any-Latin); Latin text, digits
// and punctuation unchanged.
std::u32string latin_letters(const std::u32string &text);

// Latin letters in ASCII (ICU's Latin-ASCII: oe for the ligature, ss for the
// sharp s, o for the slashed o); other characters unchanged.
std::u32string latin_ascii(const std::u32string &text);

// A title or a name with nothing else in it than letters, digits and
// separators: characters that are neither (quotes, guillemets, markup,
// blanks, emoji, ...) stand for a separator; controls, format characters,
// private-use characters (undecodable file-name bytes) and unassigned ones
// are dropped; white space (controls such as the next-line one included)
// is a blank. "&" is kept: the title field spells it "And".
std::u32string words_only(const std::u32string &text);

}  // namespace core::vexa
