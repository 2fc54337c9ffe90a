// Name-side rules of the classification: tokens, the normalised name, the
// built-in source words, lossless markers, the modifier containment filter,
// the colour profile, the language choice and the season-folder rescue.
// Plain C++; the knowledge mapping and the analysis record are walked by the
// binding, which hands the facts it read to these functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::classifier {

struct NameTokens {
    std::vector<std::string> tokens;        // pieces of the name, in order
    std::vector<std::string> tokens_upper;  // the same, upper-cased
    std::string normalized;                 // upper-cased, "-", " ", "_" turned into "."
};

NameTokens cut_name(std::string_view fn_clean);

// The text of a name its tags are read from: what follows its title (from
// `title_end`, its season marker or the separator before its year), and of
// the title only the technical tokens no title holds ("MULTi", "1080p"): the
// words of "Dark.Web", "Extended.Family" or "The.Final.Cut" give no tag. The
// whole name when the title is junk or nothing ends it.
std::string tag_text(std::string_view fn_clean, std::optional<size_t> title_end, bool title_is_junk);

bool has_token(const std::vector<std::string> &tokens_upper, std::string_view token);

// The source detector's rules that read only the name.
enum class NameSource { None, WebRip, Web, UhdBluray, Bluray };
NameSource source_from_name(const std::vector<std::string> &tokens_upper,
                            std::string_view normalized);

// Markers looked for in an upper-cased audio format.
bool has_source_marker(std::string_view format_upper);
bool has_lossless_marker(std::string_view format_upper);

// "\b" + escaped alias + "\b" found in the normalised name.
bool word_match(std::string_view alias_upper, std::string_view normalized);

// Indices (into `found`) of the tags kept by the containment filter, in found order.
std::vector<size_t> surviving_modifiers(const std::vector<std::string> &found);

// "SDR", "10bit" or nothing.
std::optional<std::string> color_profile(const std::vector<std::string> &tokens_upper,
                                         std::string_view normalized);

struct LanguageFacts {
    int french_count = 0;
    bool has_vfq = false;
    bool has_vfb = false;
    bool has_other_language = false;
    bool has_french_subs = false;
    size_t audio_track_count = 0;
};

// The language tag; nullopt means "the first other-language tag alone".
std::optional<std::string> language_tag(const LanguageFacts &facts,
                                        const std::vector<std::string> &tokens_upper);

// Audio track tests of the language detector, on the lower-cased code and title.
bool names_french_audio(std::string_view code, std::string_view title_lower);

// One rule of the knowledge's "languages" section, as the detector compares it.
struct LanguageRule {
    std::optional<std::string> code;    // the rule's key, when it is text
    std::vector<std::string> keywords;  // its text keywords (other items never equal a code)
};

// The first rule, in section order and the "fr" rule aside, whose key or one
// of whose keywords is the track's code.
std::optional<size_t> language_rule_for(const std::vector<LanguageRule> &rules, std::string_view code);

// A French track's title holds one of the keywords.
bool title_has_keyword(std::string_view title_lower, const std::vector<std::string> &keywords);
bool names_french_subtitle(std::string_view language_lower);

struct SeasonRescue {
    std::string title;  // undecodable file-name bytes as carriers (core::uni::fs_name_text)
    std::string tv_tag;
    bool carries_surrogates = false;
};

// The first season folder beside the video that names a title and its
// episodes gives the title and the first missing episode. Throws
// std::filesystem::filesystem_error when a folder cannot be listed.
std::optional<SeasonRescue> rescue_from_season_folders(const std::string &p_dir);

}  // namespace core::classifier
