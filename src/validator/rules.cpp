#include "validator/rules.h"

#include "common/strings.h"
#include "common/unicode.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace core::validator {

namespace {

bool allowed(char32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '.' || cp == '-' || cp == '+';
}

// C0 controls, DEL and C1 controls: a title from the service may hold
// terminal escapes, which must never reach a folder name or a screen.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// ICU's Latin-ASCII rules (oe for the ligature, ss for the sharp s, o for
// the slashed o, ...); one instance, used under a lock.
std::u32string latin_ascii(const std::u32string &text) {
    static std::mutex lock;
    static std::unique_ptr<icu::Transliterator> rules = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!rules) return text;
    const std::string utf8 = uni::to_utf8(text);
    icu::UnicodeString converted = icu::UnicodeString::fromUTF8(utf8);
    {
        const std::lock_guard<std::mutex> guard(lock);
        rules->transliterate(converted);
    }
    std::string back;
    converted.toUTF8String(back);
    return uni::to_u32(back);
}

// Plain ASCII with no control character: letters transliterated, then every
// character still without an ASCII form dropped, undecodable file-name bytes
// (carried as private-use characters) included.
std::u32string plain_ascii(const std::u32string &text) {
    std::u32string kept;
    bool beyond_ascii = false;
    for (char32_t cp : text) {
        if (is_control(cp)) continue;
        beyond_ascii = beyond_ascii || cp > 0x7F;
        kept += cp;
    }
    if (!beyond_ascii) return kept;
    std::u32string out;
    for (char32_t cp : latin_ascii(kept))
        if (cp <= 0x7F && !is_control(cp)) out += cp;
    return out;
}

bool trimmed_at_end(char32_t cp) { return cp == '.' || uni::is_space(cp); }

std::u32string mend(std::u32string text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        if (!(cp == '.' && !out.empty() && out.back() == '.')) out += cp;
    size_t begin = 0, end = out.size();
    while (begin < end && trimmed_at_end(out[begin])) ++begin;
    while (end > begin && trimmed_at_end(out[end - 1])) --end;
    return out.substr(begin, end - begin);
}

using core::str::ascii_lower;

// The name's fields, cut at dots, hyphens and blanks, lower-cased.
std::vector<std::string> fields(std::string_view name) {
    std::vector<std::string> out;
    std::string current;
    for (char c : name) {
        if (c == '.' || c == '-' || c == ' ') {
            if (!current.empty()) out.push_back(ascii_lower(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(ascii_lower(current));
    return out;
}

bool has_field(const std::vector<std::string> &all, std::string_view wanted) {
    return std::find(all.begin(), all.end(), ascii_lower(wanted)) != all.end();
}

}  // namespace

LintResult lint_and_fix(std::string_view release_name, std::string_view detected_res) {
    LintResult result;
    const std::u32string given = uni::to_u32(release_name);
    const std::u32string original = plain_ascii(given);
    const std::u32string mended = mend(original);
    result.name = uni::to_utf8(mended);
    if (original != given)
        result.warnings.push_back(
            "Nom corrigé : caractères hors ASCII translittérés, caractères de contrôle et sans "
            "équivalent ASCII retirés.");
    if (result.name.empty()) {
        result.warnings.push_back("Nom de release vide.");
        return result;
    }
    if (mended != original)
        result.warnings.push_back("Nom corrigé : points répétés, blancs ou points en bordure retirés.");

    const std::vector<std::string> name_fields = fields(result.name);
    const std::string res = uni::strip(detected_res);
    if (!res.empty()) {
        if (!has_field(name_fields, res))
            result.warnings.push_back("Résolution " + res + " absente du nom de release.");
    } else {
        bool any = false;
        for (const char *known : {"2160p", "1080p", "1080i", "720p", "576p", "576i", "480p", "480i"})
            any = any || has_field(name_fields, known);
        if (!any) result.warnings.push_back("Aucune résolution dans le nom de release.");
    }

    std::u32string refused;
    for (char32_t cp : mended)
        if (!allowed(cp) && refused.find(cp) == std::u32string::npos) refused += cp;
    if (!refused.empty()) {
        std::string listed;
        for (char32_t cp : refused) {
            if (!listed.empty()) listed += ", ";
            listed += "\"" + uni::to_utf8(cp) + "\"";
        }
        result.warnings.push_back("Caractères non autorisés dans le nom de release : " + listed +
                                  " (seuls les lettres, les chiffres, \".\", \"-\" et \"+\" sont admis).");
    }
    return result;
}

}  // namespace core::validator
