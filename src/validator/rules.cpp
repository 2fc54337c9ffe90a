#include "validator/rules.h"

#include "common/strings.h"
#include "common/unicode.h"
#include "common/vexa_names.h"

#include <algorithm>

namespace core::validator {

namespace vexa = core::vexa;

namespace {

// C0 controls, DEL and C1 controls: a title from the service may hold
// terminal escapes, which must never reach a folder name or a screen.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Plain ASCII with no control character: other scripts and Latin letters
// transliterated, then every character still without an ASCII form dropped,
// undecodable file-name bytes (carried as private-use characters) included.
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
    for (char32_t cp : vexa::latin_ascii(vexa::latin_letters(kept)))
        if (cp <= 0x7F && !is_control(cp)) out += cp;
    return out;
}

// Separators that look broken are mended: a run of dots and hyphens becomes
// one dot, or one hyphen when a hyphen in it touches a field (".-TEAM" and
// "WEB--DL" keep their hyphen, a lone "-" between two dots goes), and none
// at either end of the name.
std::u32string mend(const std::u32string &text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != U'.' && text[i] != U'-') {
            out += text[i++];
            continue;
        }
        size_t end = i;
        bool hyphen = false;
        while (end < text.size() && (text[end] == U'.' || text[end] == U'-')) hyphen |= text[end++] == U'-';
        const bool at_an_end = i == 0 || end == text.size();
        const bool between_dots = text[i] == U'.' && text[end - 1] == U'.';
        if (!at_an_end) out += hyphen && !between_dots ? U'-' : U'.';
        i = end;
    }
    return out;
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
    const std::u32string ascii = plain_ascii(given);
    std::u32string refused;
    const std::u32string separated = vexa::admitted_only(ascii, &refused);
    const std::u32string mended = mend(separated);
    result.name = uni::to_utf8(mended);
    if (ascii != given)
        result.warnings.push_back(
            "Nom corrigé : caractères hors ASCII translittérés, caractères de contrôle et sans "
            "équivalent ASCII retirés.");
    if (!refused.empty()) {
        std::string listed;
        for (char32_t cp : refused) {
            if (!listed.empty()) listed += ", ";
            listed += "\"" + uni::to_utf8(cp) + "\"";
        }
        result.warnings.push_back("Nom corrigé : caractères non admis par Vexa remplacés par un séparateur : " +
                                  listed + " (seuls les lettres, les chiffres, \".\", \"-\" et \"+\" sont admis).");
    }
    if (result.name.empty()) {
        result.warnings.push_back("Nom de release vide.");
        return result;
    }
    if (mended != separated)
        result.warnings.push_back("Nom corrigé : séparateurs répétés, isolés ou en bordure retirés.");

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

    return result;
}

}  // namespace core::validator
