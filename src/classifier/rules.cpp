/*
 * Decides tags from plain strings and counts, without touching Python objects. cut_name produces
 * the two forms the rules test: whole upper-case tokens for exact matches, and a dotted upper-case
 * name for phrases that span separators. Several rules depend on the order of their tests, where a
 * specific answer must come before a general one that would also match. Apart from the pattern
 * cache in word_match, which a mutex guards, the functions keep no state;
 * rescue_from_season_folders alone reads the disk.
 */
#include "classifier/rules.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "classifier/title.h"
#include "common/regex.h"
#include "common/release_tokens.h"
#include "common/season_siblings.h"
#include "common/unicode.h"

namespace core::classifier {

namespace fs = std::filesystem;
namespace re = core::re;
namespace uni = core::uni;
using core::titles::two_digits;

// "Dark.Web-2020" gives the tokens Dark, Web, 2020 and the normalized name "DARK.WEB.2020". A run
// of separators yields no empty token, yet stays the same length in normalized: "A - B" becomes
// "A...B", so a phrase such as "WEB.DL" matches a single separator only.
NameTokens cut_name(std::string_view fn_clean) {
    NameTokens out;
    auto is_separator = [](char c) { return c == '.' || c == '_' || c == '-' || c == ' '; };
    size_t i = 0;
    while (i < fn_clean.size()) {
        while (i < fn_clean.size() && is_separator(fn_clean[i])) ++i;
        size_t start = i;
        while (i < fn_clean.size() && !is_separator(fn_clean[i])) ++i;
        std::string piece = uni::strip(fn_clean.substr(start, i - start));
        // A piece made of other whitespace strips to nothing; skipping it before either push keeps
        // the two token lists the same length.
        if (piece.empty()) continue;
        out.tokens_upper.push_back(uni::upper(piece));
        out.tokens.push_back(std::move(piece));
    }
    out.normalized = uni::upper(fn_clean);
    for (char &c : out.normalized)
        if (c == '-' || c == ' ' || c == '_') c = '.';
    return out;
}

// With "Dark.Web.1080p.2020.WEB" and a title_end of 14, the front part keeps just "1080p." and the
// result is "1080p..2020.WEB": the title's own "Web" is gone, the later one stays.
std::string tag_text(std::string_view fn_clean, std::optional<size_t> title_end, bool title_is_junk) {
    // The bound check also protects the substr at the end, which throws for an offset past the
    // size. An offset equal to the size is fine and adds nothing.
    if (!title_end || title_is_junk || *title_end > fn_clean.size()) return std::string(fn_clean);
    std::string text;
    for (const std::string &token : cut_name(fn_clean.substr(0, *title_end)).tokens)
        if (core::tokens::is_technical(uni::upper(token))) text += token + ".";
    text += fn_clean.substr(*title_end);
    return text;
}

bool has_token(const std::vector<std::string> &tokens_upper, std::string_view token) {
    return std::find(tokens_upper.begin(), tokens_upper.end(), token) != tokens_upper.end();
}

NameSource source_from_name(const std::vector<std::string> &tokens_upper,
                            std::string_view normalized) {
    auto in_name = [&](std::string_view text) { return normalized.find(text) != normalized.npos; };
    // Must come before the WEB test: "WEB-RIP" is cut into WEB and RIP, so the next rule would
    // claim it as Web.
    if (has_token(tokens_upper, "WEBRIP") || in_name("WEB.RIP")) return NameSource::WebRip;
    if (has_token(tokens_upper, "WEB") || in_name("WEB.DL") || has_token(tokens_upper, "WEBDL"))
        return NameSource::Web;
    // Tested before plain Blu-ray, whose BLURAY token these names also hold. The two tokens need
    // not be neighbours, so "UHD.2160p.BluRay" counts.
    if (in_name("UHD.BLURAY") || (has_token(tokens_upper, "UHD") && has_token(tokens_upper, "BLURAY")))
        return NameSource::UhdBluray;
    if (has_token(tokens_upper, "BLURAY") || in_name("BLU.RAY") || has_token(tokens_upper, "BDMV"))
        return NameSource::Bluray;
    return NameSource::None;
}

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> markers) {
    for (std::string_view marker : markers)
        if (text.find(marker) != text.npos) return true;
    return false;
}

// Makes spellings comparable: "Extended.Cut" and "extended-cut" both become "EXTENDED CUT".
std::string modifier_normal_form(const std::string &tag) {
    std::string form = uni::upper(tag);
    for (char &c : form)
        if (c == '.' || c == '-') c = ' ';
    return uni::strip(form);
}

// The extension is compared without regard to case on Windows only; elsewhere "A.MKV" is not
// taken.
bool is_mkv_name(const std::string &name) {
#ifdef _WIN32
    std::string lowered = uni::lower(name);
    return lowered.size() >= 4 && lowered.compare(lowered.size() - 4, 4, ".mkv") == 0;
#else
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".mkv") == 0;
#endif
}

// The match is case-sensitive and may fall anywhere in the name, so "Show.S01.1080p" passes
// through "S0".
bool names_season_folder(const std::string &name) {
    return name.find("S0") != name.npos || name.find("S1") != name.npos ||
           name.find("Season") != name.npos || name.find("Saison") != name.npos;
}

// Uses the throwing iterator, so an unreadable folder raises filesystem_error. The order of
// entries is whatever the file system gives, not sorted.
std::vector<fs::path> list_folder(const fs::path &folder) {
    std::vector<fs::path> entries;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    return entries;
}

}  // namespace

bool has_source_marker(std::string_view format_upper) {
    return has_any(format_upper, {"TRUEHD", "DTS", "PCM"});
}

bool has_lossless_marker(std::string_view format_upper) {
    return has_any(format_upper, {"TRUEHD", "FLAC", "PCM", "LPCM", "DTS", "MLP"});
}

// For the alias "CUT", "FINAL.CUT.1080P" matches and "UNCUT" does not. Escaping keeps a dot or
// plus in an alias from acting as a pattern.
bool word_match(std::string_view alias_upper, std::string_view normalized) {
    // Aliases are data of the knowledge file, read at every classification:
    // each pattern is compiled once and kept.
    static std::mutex lock;
    static std::unordered_map<std::string, re::Regex> patterns;
    // Held through the match as well as the lookup, because another thread reaching the limit
    // would clear the map and destroy the pattern in use.
    std::lock_guard<std::mutex> guard(lock);
    std::string alias(alias_upper);
    auto found = patterns.find(alias);
    if (found == patterns.end()) {
        // Bounds the cache by emptying it whole; later calls compile their patterns again.
        if (patterns.size() >= 4096) patterns.clear();
        found = patterns.emplace(alias, re::Regex("\\b" + re::escape(alias) + "\\b")).first;
    }
    return found->second.contains(normalized);
}

// For Extended, Extended.Cut, HDR the result is {1, 2}: the longest tag is judged first, and
// "EXTENDED" is then found inside "EXTENDED CUT" and dropped.
std::vector<size_t> surviving_modifiers(const std::vector<std::string> &found) {
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return uni::length(found[a]) > uni::length(found[b]);
    });
    std::vector<size_t> kept;
    std::vector<std::string> kept_forms;
    for (size_t index : order) {
        std::string form = modifier_normal_form(found[index]);
        bool contained = std::any_of(kept_forms.begin(), kept_forms.end(), [&](const std::string &k) {
            // Equal forms do not cancel each other, so two spellings of the same tag are both
            // kept.
            return k != form && k.find(form) != k.npos;
        });
        if (contained) continue;
        kept.push_back(index);
        kept_forms.push_back(std::move(form));
    }
    // Back from length order to the order in which the tags were found.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// SDR wins when both kinds of mark are present.
std::optional<std::string> color_profile(const std::vector<std::string> &tokens_upper,
                                         std::string_view normalized) {
    if (has_token(tokens_upper, "SDR")) return "SDR";
    if (normalized.find("10.BITS") != normalized.npos || has_token(tokens_upper, "10BITS") ||
        has_token(tokens_upper, "10BIT"))
        return "10bit";
    return std::nullopt;
}

bool names_french_audio(std::string_view code, std::string_view title_lower) {
    return has_any(code, {"français", "francais"}) || has_any(title_lower, {"vff", "vfq", "vfb"});
}

// Comparison is exact, not by substring, and a keyword of an earlier rule beats the key of a later
// one. A rule whose code is nullopt can still match by keyword.
std::optional<size_t> language_rule_for(const std::vector<LanguageRule> &rules, std::string_view code) {
    for (size_t i = 0; i < rules.size(); ++i) {
        const LanguageRule &rule = rules[i];
        if (rule.code == "fr") continue;
        if (rule.code == code) return i;
        for (const std::string &keyword : rule.keywords)
            if (keyword == code) return i;
    }
    return std::nullopt;
}

// Matches substrings, unlike language_rule_for; an empty list gives false.
bool title_has_keyword(std::string_view title_lower, const std::vector<std::string> &keywords) {
    for (const std::string &keyword : keywords)
        if (title_lower.find(keyword) != title_lower.npos) return true;
    return false;
}

bool names_french_subtitle(std::string_view language_lower) {
    return language_lower.find("français") != language_lower.npos;
}

std::optional<std::string> language_tag(const LanguageFacts &facts,
                                        const std::vector<std::string> &tokens_upper) {
    // Comes first, so with no French audio a French subtitle or a VOSTFR token decides the tag
    // whatever else the name says.
    if (facts.french_count == 0 && (facts.has_french_subs || has_token(tokens_upper, "VOSTFR")))
        return "VOSTFR";
    std::string prefix;
    // Needs a real French track: one French track among two gives "MULTI.VFF", while a MULTI token
    // without French audio adds no prefix.
    if (facts.french_count >= 1 && (facts.audio_track_count >= 2 || has_token(tokens_upper, "MULTI")))
        prefix = "MULTI.";
    if (facts.french_count >= 2 || has_token(tokens_upper, "VF2")) return prefix + "VF2";
    if (facts.has_vfq || has_token(tokens_upper, "VFQ")) return prefix + "VFQ";
    if (facts.has_vfb || has_token(tokens_upper, "VFB")) return prefix + "VFB";
    if (facts.french_count >= 1) return prefix + "VFF";
    // Reached with no French track and no VF2, VFQ or VFB token; when no other language is known
    // either, the tag falls back to VFF.
    if (facts.has_other_language) return std::nullopt;
    return "VFF";
}

std::optional<SeasonRescue> rescue_from_season_folders(const std::string &p_dir) {
    const fs::path folder(p_dir);
    std::error_code ec;
    // The error_code form turns a missing or inaccessible folder into an empty result instead of
    // an exception.
    if (!fs::exists(folder, ec)) return std::nullopt;

    for (const fs::path &pack : list_folder(folder)) {
        std::error_code dir_ec;
        if (!fs::is_directory(pack, dir_ec) || !names_season_folder(uni::fs_name_text(pack.filename().string())))
            continue;
        // Undecodable bytes travel as carriers, so a title made from them keeps them.
        std::vector<std::string> pack_mkv;
        bool carries_surrogates = false;
        for (const fs::path &entry : list_folder(pack)) {
            const std::string raw = entry.filename().string();
            std::string name = uni::fs_name_text(raw);
            if (!is_mkv_name(name)) continue;
            // One differing name marks the whole pack, since the title is worked out from all its
            // names together.
            carries_surrogates = carries_surrogates || name != raw;
            pack_mkv.push_back(std::move(name));
        }
        if (pack_mkv.empty()) continue;

        core::titles::SiblingFacts siblings = core::titles::read_sibling_names(pack_mkv);
        // A folder that yields no episodes or no title is passed over, and the search goes on with
        // the next one.
        if (siblings.episodes.empty() || siblings.title.empty()) continue;
        // The first usable folder ends the search. With episodes 1, 2 and 4 of season 1 present,
        // the tag is "S01E03".
        return SeasonRescue{siblings.title,
                            "S" + two_digits(siblings.season) + "E" +
                                two_digits(core::titles::first_free_number(siblings.episodes)),
                            carries_surrogates};
    }
    return std::nullopt;
}

}  // namespace core::classifier
