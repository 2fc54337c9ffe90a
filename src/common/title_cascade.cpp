#include "common/title_cascade.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "common/regex.h"
#include "common/release_tokens.h"
#include "common/show_title.h"
#include "common/strings.h"
#include "common/unicode.h"

namespace core::titles {

namespace re = core::re;
namespace uni = core::uni;

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char32_t cp : uni::to_u32(text))
        if (!uni::is_digit(cp)) return false;
    return true;
}

long long digits_value(std::string_view digits) {
    long long value = 0;
    for (char32_t cp : uni::to_u32(digits)) {
        int d = u_charDigitValue(static_cast<UChar32>(cp));
        value = value * 10 + (d < 0 ? 0 : d);
    }
    return value;
}

std::string two_digits(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

namespace {

// str.strip(edge), except that a bracket opening the text stays: it opens a
// word of the title ("[REC] 2"). A sentinel letter outside `edge` keeps the
// other end as it is.
std::string strip_edge(std::string_view text, std::u32string_view edge) {
    std::u32string opening_kept;
    for (char32_t c : edge)
        if (c != U'(' && c != U'[') opening_kept += c;
    std::string left = uni::strip_chars(std::string(text) + "x", opening_kept);
    left.pop_back();
    std::string both = uni::strip_chars("x" + left, edge);
    return both.substr(1);
}

}  // namespace

std::string clean_title(std::string_view text, const TitleCleanup &cleanup) {
    static const re::Regex trailing_hyphen(R"(\s*-\s*$)");
    auto strip = [&](std::string_view s) {
        return cleanup.edge.empty() ? uni::strip(s) : strip_edge(s, cleanup.edge);
    };
    std::string spaced(without_site_prefix(text));
    for (char &c : spaced)
        if (c == '.' || c == '_') c = ' ';
    std::string title = strip(spaced);
    if (cleanup.trailing_hyphen) title = strip(trailing_hyphen.sub("", title));
    if (cleanup.trailing_tags) {
        std::vector<std::string> words = uni::split_ws(title);
        const auto is_tag = [&](const std::string &word) {
            const std::string upper = uni::upper(word);
            return cleanup.keeps_title_words ? core::tokens::is_technical(upper) : core::tokens::tech_tags().contains(upper);
        };
        while (!words.empty() && is_tag(words.back())) words.pop_back();
        if (!words.empty()) title = strip(core::str::join(words, " "));
    }
    return title;
}

namespace {

// Which captured title a rule takes, beyond its pattern matching.
enum class Accept { always, title_not_all_digits, numbered_title };

// One TV rule: the groups holding the title, the season (0: season 1) and the
// episode (0: a season tag alone).
struct TvRule {
    const char *pattern;
    re::Flags flags;
    int title, season, episode;
    Accept accept;
};

// After a season the episode takes every digit: "S01E1071" is episode 1071.
constexpr std::array<TvRule, 8> kTvRules{{
    {R"(^(.*?)[. _-]+S(\d{1,2})[. _-]?E(\d+))", re::IGNORECASE, 1, 2, 3, Accept::always},
    {R"(^(.*?)[. _-]+(\d{1,2})x(\d+))", re::IGNORECASE, 1, 2, 3, Accept::always},
    // The other spellings of a season and its episode: "S01 Ep01", "Season.1.Episode.1",
    // "Saison 1 Episode 1", "S01 - 01"; a resolution is no episode ("S01.-.720p").
    {R"(^(.*?)[. _-]+(?:S|(?:Saison|Season)[. _-]?)(\d{1,2})(?:[. _-]*(?:[ÉE]pisode|Ep|E)[. _-]?|[. _]*-[. _]*)(\d+)(?!\d)(?![pi]\b))",
     re::IGNORECASE, 1, 2, 3, Accept::always},
    {R"(^(.*?)[. _-]+S(\d{1,2})(?=[. _-]|$))", re::IGNORECASE, 1, 2, 0, Accept::always},
    // The number stops where its digits do: "Open.Season.2006" is a title and a year, not season 20.
    {R"(^(.*?)[. _-]+(?:Saison|Season)[. _-](\d{1,2})(?!\d))", re::IGNORECASE, 1, 2, 0, Accept::always},
    {R"(^(.*?)[. _-]+(?:Episode|Ep|E)[. _-]?(\d{1,3})(?=[. _-]|$)(?!\d))", re::IGNORECASE, 1, 0, 2,
     Accept::title_not_all_digits},
    // The group tag stands apart from the title, as a site prefix does: "[REC].2.2009" is a film.
    // After a group tag or a dash an episode takes every digit ("- 1071"), a year or a resolution none.
    {R"(^\[([^\]]+)\](?=[\s_])\s*(.*?)[. _-]+(\d{1,3}|(?!(?:19|20)\d\d(?!\d)|1080(?!\d)|2160(?!\d))\d{4,})(?:v\d+)?(?:_END)?(?:\s*-\s*|\s*\[|\s*\(|\[[0-9A-Fa-f]+\]|\[[^\]]+\]|\s*\(|\s*\[|\s*$|\.|\b(?:FHD|HD|1080|720|480|VOSTFR|MULTI|RAW|10bits|10bit|8bit)\b|_))",
     re::IGNORECASE, 2, 0, 3, Accept::numbered_title},
    {R"(^(.*?)\s+-\s+(\d{1,3}|(?!(?:19|20)\d\d(?!\d)|1080(?!\d)|2160(?!\d))\d{4,})(?:\s+-\s+|\s*\[|\s*$|\s*\.|\s*\())", re::NONE, 1, 0, 2,
     Accept::numbered_title},
}};

const std::vector<re::Regex> &tv_patterns() {
    static const std::vector<re::Regex> patterns = [] {
        std::vector<re::Regex> compiled;
        for (const TvRule &rule : kTvRules) compiled.emplace_back(rule.pattern, rule.flags);
        return compiled;
    }();
    return patterns;
}

bool accepts_numbered(const std::string &group, NumberedTitle rule) {
    std::string stripped = uni::strip(group);
    size_t length = uni::length(stripped);
    if (rule == NumberedTitle::not_a_single_digit) return !(length == 1 && all_digits(stripped));
    return !all_digits(stripped) && length > 1;
}

bool accepts(const TvRule &rule, const re::Match &m, NumberedTitle numbered_accepts) {
    switch (rule.accept) {
        case Accept::always: return true;
        case Accept::title_not_all_digits: return !all_digits(m.group(rule.title));
        case Accept::numbered_title: return accepts_numbered(m.group(rule.title), numbered_accepts);
    }
    return false;
}


// The first word after a year, upper-cased ("" when nothing but separators
// follows), as the host finds it in the upper-cased rest with every "-", "_"
// and space turned into "." (and ")" and "]" deleted where a year may stand in
// brackets). Upper-casing never makes or removes a separator, so only that
// word is upper-cased and a name with many years stays linear.
std::string first_token_after(std::string_view rest, bool year_in_brackets) {
    auto separator = [](char c) { return c == '.' || c == '-' || c == '_' || c == ' '; };
    auto deleted = [&](char c) { return year_in_brackets && (c == ')' || c == ']'); };
    size_t i = 0;
    while (i < rest.size() && (separator(rest[i]) || deleted(rest[i]))) ++i;
    std::string token;
    for (; i < rest.size() && !separator(rest[i]); ++i)
        if (!deleted(rest[i])) token += rest[i];
    return core::uni::upper(token);
}

}  // namespace

namespace {

// One further episode after a marker: a range sign (group 1) or a list sign
// (group 2), then a marker with its season ("S01E", group 3; "1x", group 4)
// or without ("E", "Ep", "Episode", group 5), or none, and the number (group 6).
const re::Regex &further_episode() {
    static const re::Regex pattern(
        R"((?:([ ._]*[-~][ ._]*|[ ._]+(?:to|à)[ ._]+)|([ ._]*[&+,][ ._]*|[ ._]+(?:and|et)[ ._]+|[._ x]|)))"
        R"((?:S(\d{1,2})[. _-]?E|(\d{1,2})x|(E(?:p|pisode)?[. _]?))?(\d+)(?!\d))",
        re::IGNORECASE);
    return pattern;
}

// Far beyond any real multi-episode file: a longer run is no range.
constexpr long long kLongestRange = 50;

// The episodes chained after the marker's first one, from `pos` on; gives
// where the chain ends.
size_t read_further_episodes(std::string_view name, size_t pos, long long season, std::vector<long long> &episodes) {
    while (auto m = further_episode().match(name, pos)) {
        const long long number = digits_value(m->group(6));
        const long long last = episodes.back();
        const bool range = m->matched(1);
        const bool marked = m->matched(3) || m->matched(4) || m->matched(5);
        if (m->matched(3) && digits_value(m->group(3)) != season) break;
        if (m->matched(4) && digits_value(m->group(4)) != season) break;
        if (!marked) {
            // A bare number stands alone, after a sign, close after the last one: "-02", "& 03", "x02".
            const std::string link = m->group(2);
            const bool signed_link = range || (!link.empty() && link.find_first_not_of(" ._") != std::string::npos);
            const size_t after = m->end();
            const bool alone = after == name.size() || std::string_view(". _-[(").find(name[after]) != std::string_view::npos;
            if (!signed_link || !alone || number <= last || number - last > kLongestRange) break;
        }
        if (number <= 0) break;
        if (range) {
            if (number <= last || number - last > kLongestRange) break;
            for (long long between = last + 1; between < number; ++between) episodes.push_back(between);
        }
        if (std::find(episodes.begin(), episodes.end(), number) == episodes.end()) episodes.push_back(number);
        pos = m->end();
    }
    return pos;
}

}  // namespace

std::optional<TvReading> read_tv_rules(std::string_view name, NumberedTitle numbered_accepts,
                                       bool season_only_rules) {
    const std::vector<re::Regex> &patterns = tv_patterns();
    for (size_t i = 0; i < kTvRules.size(); ++i) {
        const TvRule &rule = kTvRules[i];
        if (!rule.episode && !season_only_rules) continue;
        auto m = patterns[i].search(name);
        if (!m || !accepts(rule, *m, numbered_accepts)) continue;
        TvReading reading;
        reading.title = m->group(rule.title);
        reading.numbered = rule.accept == Accept::numbered_title;
        reading.season_stated = rule.season != 0;
        if (rule.season) reading.season = digits_value(m->group(rule.season));
        reading.title_end = m->end(rule.title);
        reading.marker_start = name.find_first_not_of(". _-", reading.title_end);
        if (reading.marker_start == std::string_view::npos) reading.marker_start = reading.title_end;
        const int last_group = rule.episode ? rule.episode : rule.season;
        reading.marker_end = m->end(last_group);
        if (rule.episode) {
            reading.episode = digits_value(m->group(rule.episode));
            reading.episodes = {*reading.episode};
            reading.marker_end = read_further_episodes(name, reading.marker_end, reading.season, reading.episodes);
        }
        return reading;
    }
    return std::nullopt;
}

EpisodeName read_episode_name(std::string_view name) {
    // The season-only rules name no episode: not tried here.
    auto reading = read_tv_rules(name, NumberedTitle::not_digits_nor_one_character, false);
    if (!reading) return {};
    TitleCleanup cleanup{.trailing_hyphen = reading->numbered};
    return {clean_title(reading->title, cleanup), reading->season, reading->episode.value_or(0),
            std::move(reading->episodes), reading->season_stated};
}

std::string episode_tag(long long season, const std::vector<long long> &episodes) {
    std::string tag(1, 'S');
    tag += two_digits(season);
    for (long long episode : episodes) {
        tag += 'E';
        tag += two_digits(episode);
    }
    return tag;
}

namespace {

const re::Regex &bracketed_year() {
    static const re::Regex pattern(R"((?:^|[. _\-\(\[])((?:19|20)\d{2})(?=[. _\-\)\]]|$))");
    return pattern;
}

}  // namespace

bool holds_year(std::string_view name) { return bracketed_year().search(name).has_value(); }

bool is_junk_title(std::string_view title, const core::tokens::TokenSet &noise, PieceForm tested) {
    if (title.empty() || uni::length(uni::strip(title)) < 2) return true;
    static const re::Regex separators(R"([. _\-]+)");
    // No piece at all, or only noise, digits and lone characters: junk.
    for (const std::string &raw : separators.split(title)) {
        if (raw.empty()) continue;
        std::string upper = uni::upper(raw);
        const std::string &piece = tested == PieceForm::upper ? upper : raw;
        if (!(noise.contains(upper) || all_digits(piece) || uni::length(piece) == 1)) return false;
    }
    return true;
}

bool is_digit_title(std::string_view title) {
    static const re::Regex separators(R"([. _\-]+)");
    if (uni::length(uni::strip(title)) < 2) return false;
    bool digits = false;
    for (const std::string &piece : separators.split(title)) {
        if (piece.empty()) continue;
        if (!all_digits(piece)) return false;
        digits = true;
    }
    return digits;
}

size_t technical_cut(std::string_view name) {
    static const re::Regex word(R"([^. _\-]+)");
    auto technical = [](std::string_view text) { return core::tokens::is_technical(uni::upper(text)); };
    bool title_word_seen = false;
    for (const re::Match &m : word.finditer(name)) {
        std::string_view piece = name.substr(m.start(), m.end() - m.start());
        // A tag may hold a hyphen ("WEB-DL", "TRUE-HD"): the piece with the next one.
        bool joined = false;
        if (m.end() + 1 < name.size() && name[m.end()] == '-') {
            size_t next = name.find_first_of(". _-", m.end() + 1);
            joined = technical(name.substr(m.start(), (next == std::string_view::npos ? name.size() : next) - m.start()));
        }
        if (technical(piece) || joined) {
            if (title_word_seen) return m.start();
        } else {
            title_word_seen = true;
        }
    }
    return std::string_view::npos;
}

TitleFacts extract_title(std::string_view filename, const CascadeStyle &style) {
    static const re::Regex year(R"((?:^|[. _-])((?:19|20)\d{2})(?=[. _-]|$))");
    static const re::Regex resolution(R"(^(.*?)[. _-]+(2160p|1080p|720p|576p|480p))", re::IGNORECASE);

    std::string name = core::tokens::strip_ext(filename);
    if (style.strip_name) name = uni::strip(name);

    if (auto reading = read_tv_rules(name, style.numbered_accepts, true)) {
        const TitleCleanup &cleanup = reading->numbered ? style.numbered_title : style.tv_title;
        return {clean_title(reading->title, cleanup), std::nullopt, episode_tag(reading->season, reading->episodes),
                reading->title_end};
    }

    // The last year followed by a technical word, or by nothing, wins.
    std::optional<re::Match> best;
    for (const re::Match &m : (style.year_in_brackets ? bracketed_year() : year).finditer(name)) {
        std::string token = first_token_after(std::string_view(name).substr(m.end()), style.year_in_brackets);
        if (token.empty() || core::tokens::tech_tags().contains(token)) best = m;
    }
    if (best) {
        std::string title = clean_title(std::string_view(name).substr(0, best->start()), style.year_title);
        std::string digits = best->group(1);
        long long value = digits_value(digits);
        if (title.empty())
            return {style.year_title_as_written ? digits : std::to_string(value), std::nullopt, std::nullopt,
                    std::nullopt};
        return {std::move(title), value, std::nullopt, best->start()};
    }

    // No year nor marker: the title runs to its first technical word, or to the resolution;
    // a name with neither has its tags read anywhere.
    std::optional<size_t> end;
    if (size_t cut = technical_cut(name); cut != std::string_view::npos) end = cut;
    if (auto m = resolution.search(name)) end = std::min(end.value_or(name.size()), m->end(1));
    return {clean_title(std::string_view(name).substr(0, end.value_or(name.size())), style.cut_title), std::nullopt,
            std::nullopt, end};
}

}  // namespace core::titles
