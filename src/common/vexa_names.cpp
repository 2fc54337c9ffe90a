/*
 * Brings Unicode text down to the small ASCII alphabet a name may hold. latin_letters and
 * latin_ascii each run their text through an ICU transliterator of their own, words_only sorts
 * code points by Unicode category, and admitted_only makes the last ASCII cut. Text should pass
 * through latin_ascii before admitted_only, which drops whatever is still beyond ASCII. The
 * separators written here are neither trimmed nor collapsed; that is left to the caller.
 */
#include "common/vexa_names.h"

#include "common/unicode.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace core::vexa {

namespace {

// One ICU transliterator, made on first use (Any-Latin loads large rule
// sets) and used under a lock: ICU transliterators are not thread-safe.
class Rules {
public:
    explicit Rules(const char *id) : id_(id) {}

    // Pure ASCII text returns before the lock, so it neither loads the rules nor waits for another
    // thread. When ICU cannot build the rules, the text comes back unchanged.
    std::u32string apply(const std::u32string &text) {
        bool plain = true;
        for (char32_t cp : text) plain = plain && cp < 0x80;
        if (plain) return text;
        const std::lock_guard<std::mutex> guard(lock_);
        if (!made_) {
            // Set before the attempt, so a creation that fails is not tried again on each call.
            made_ = true;
            UErrorCode status = U_ZERO_ERROR;
            rules_.reset(icu::Transliterator::createInstance(
                icu::UnicodeString::fromUTF8(id_), UTRANS_FORWARD, status));
            if (U_FAILURE(status)) rules_.reset();
        }
        if (!rules_) return text;
        icu::UnicodeString converted = icu::UnicodeString::fromUTF8(uni::to_utf8(text));
        rules_->transliterate(converted);
        std::string back;
        converted.toUTF8String(back);
        return uni::to_u32(back);
    }

private:
    const char *id_;
    std::mutex lock_;
    bool made_ = false;
    std::unique_ptr<icu::Transliterator> rules_;
};

}  // namespace

bool admitted(char32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '.' ||
           cp == '-' || cp == '+';
}

std::u32string admitted_only(const std::u32string &text, std::u32string *refused) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        // These go without an entry in `refused`: a tab vanishes unreported, while "_" becomes a
        // dot and is reported.
        if (cp < 0x20 || cp >= 0x7F) continue;
        if (admitted(cp)) {
            out += cp;
            continue;
        }
        if (refused && refused->find(cp) == std::u32string::npos) *refused += cp;
        out += U'.';
    }
    return out;
}

std::u32string latin_letters(const std::u32string &text) {
    // The Russian rules come first in the compound id, so Any-Latin meets what they left.
    static Rules rules("Russian-Latin/BGN; Any-Latin");
    return rules.apply(text);
}

std::u32string latin_ascii(const std::u32string &text) {
    static Rules rules("Latin-ASCII");
    return rules.apply(text);
}

std::u32string words_only(const std::u32string &text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        // Tested before the category switch, where U+0085, a control character, would be dropped
        // instead of separating two words.
        if (uni::is_space(cp)) {
            out += U' ';
            continue;
        }
        switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
            break;
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL:
            out += cp == U'&' ? cp : U' ';
            break;
        default:
            out += cp;
        }
    }
    return out;
}

}  // namespace core::vexa
