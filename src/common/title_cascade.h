// The title cascade of release-style names: ten ordered rules (season and
// episode, season by episode, season alone, season word, episode alone, a
// leading group tag with an absolute episode, title-dash-number, year,
// resolution cut, fallback) that the classifier and the metadata client
// both run. Their patterns are the same; how each cleans a title, which
// numbered titles it accepts and how it reads a year differ, and those
// differences are a CascadeStyle. Plain C++ on UTF-8 text; the digit
// helpers the rules use sit beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/release_tokens.h"

namespace core::titles {

// True for a non-empty text made of Unicode decimal digits only (str.isdigit).
bool all_digits(std::string_view text);

// int() of a run of Unicode decimal digits, as the patterns' \d captures them
// (at most a few digits, so it never overflows).
long long digits_value(std::string_view digits);

// f"{n:02d}"
std::string two_digits(long long n);

// How a captured title becomes the title: a leading site prefix goes
// (without_site_prefix: "[TGx] Hb" is "Hb"), dots and underscores turn into
// spaces and `edge` is stripped from both ends (white space when empty);
// then, on request, a final hyphen with the white space around it goes, and
// technical words go from the end (a title made only of them stays whole):
// every token of tokens::tech_tags(), or, where a marker or a year ends the
// title, only those no title holds ("Dark Web", "The Final Cut" stay whole).
struct TitleCleanup {
    bool trailing_hyphen = false;
    bool trailing_tags = false;
    std::u32string_view edge = {};
    bool keeps_title_words = false;
};

std::string clean_title(std::string_view text, const TitleCleanup &cleanup);

// Which title a numbered-episode rule (group tag or title-dash-number) takes.
enum class NumberedTitle {
    // neither all digits nor one character long, once stripped (so not empty)
    not_digits_nor_one_character,
    // anything but a single digit, once stripped (the empty title included)
    not_a_single_digit,
};

struct CascadeStyle {
    bool strip_name = false;       // white space stripped around the name first
    TitleCleanup tv_title;         // the season and episode rules
    TitleCleanup numbered_title;   // the group-tag and title-dash-number rules
    NumberedTitle numbered_accepts = NumberedTitle::not_a_single_digit;
    bool year_in_brackets = false;  // "(2010)" and "[2010]" hold a year
    TitleCleanup year_title;
    bool year_title_as_written = false;  // a name that starts with its year keeps its digits as written
    TitleCleanup cut_title;        // the resolution cut and the fallback
};

struct TitleFacts {
    std::string title;
    std::optional<long long> year;      // 1900..2099, only from the year rule
    std::optional<std::string> tv_tag;  // "S01" or "S01E05", only from the TV rules
    // Where the title ends in the name (its season or episode marker, the
    // separator before its year, else its first technical word or its
    // resolution): the tags are read after it. None when nothing ends it.
    std::optional<size_t> title_end;
};

// Where a name without a year or a season marker stops being its title: the
// first technical word (tokens::is_technical: "720p", "x264", "FRENCH",
// "WEB-DL") after a word that is not one, so "Dark.Web.720p" keeps "Web";
// npos when there is none ("1080p.x265" is all tags).
size_t technical_cut(std::string_view name);

// The cascade over `filename`, its media suffix removed first.
TitleFacts extract_title(std::string_view filename, const CascadeStyle &style);

// The one reader of season and episode numbers: the first TV rule that reads
// `name` (as given, no suffix removed). Every common spelling names its
// episode ("S01E01", "1x01", "S01 Ep01", "Season.1.Episode.1", "Saison 1
// Episode 1", "S01 - 01", "Show.E05", "[Grp] Title - 05"), whatever the
// length of the number after a season ("S01E1071"). Every further episode
// marker after the first claims its number too ("S01E01E02", "S01E01 & E02",
// "S01E01,E02", "S01E01xE02", "1x01&1x02", "S01E01.S01E02", "E01-E02"), and a
// range every number in it ("S01E01-E03", "S01E01 to E03", "S01E01-S01E03",
// "[Grp] X - 04-05"). A bare number is no marker ("Show.101").
// It gives the title group as captured, the season (1 for the rules without
// one, `season_stated` false then), the episodes (none for the two
// season-only rules, which are tried only on request), whether it is a
// numbered-episode rule, and where the marker stands: the title group ends at
// `title_end`, the marker and its further episodes span [marker_start, marker_end).
struct TvReading {
    std::string title;
    long long season = 1;
    std::optional<long long> episode;  // the first of `episodes`
    std::vector<long long> episodes;
    bool numbered = false;
    bool season_stated = false;
    size_t title_end = 0;
    size_t marker_start = 0;
    size_t marker_end = 0;
};
std::optional<TvReading> read_tv_rules(std::string_view name, NumberedTitle numbered_accepts,
                                       bool season_only_rules);

// Title, season and episode of one text (a stem, a container or track title,
// an NFO title or line), as the release processor reads it: the rules that
// name an episode, in order, the title cleaned (a numbered-episode rule's
// final hyphen dropped); ("", 0, 0) when none reads it.
struct EpisodeName {
    std::string title;
    long long season = 0;
    long long episode = 0;
    std::vector<long long> episodes = {};  // every episode the name claims, `episode` first
    bool season_stated = false;            // the name writes its season ("S02E05", "2x05")
};
EpisodeName read_episode_name(std::string_view name);

// Whether a name holds a year from 1900 to 2099 standing alone: after its
// start, a separator (". _-") or an opening bracket, and before its end, a
// separator or a closing bracket.
bool holds_year(std::string_view name);

// Which form of a piece the digit and one-character tests of is_junk_title
// look at: the classifier upper-cases its pieces first, the release
// processor only for the noise lookup ("ß" is one character, "SS" two).
enum class PieceForm { upper, as_written };

// A title is junk when it is empty or shorter than 2 characters once
// stripped, or when every piece between runs of ". _-" is, in upper case, a
// token of `noise`, or is made of digits only, or is one character long (no
// piece at all is junk too).
bool is_junk_title(std::string_view title, const core::tokens::TokenSet &noise, PieceForm tested);

// The episode part of a release name: "S01E05", or every episode of a file
// holding several ("S01E01E02").
std::string episode_tag(long long season, const std::vector<long long> &episodes);

// A title made of digits alone, at least 2 characters once stripped ("24",
// "1923", "9-1-1"): junk by is_junk_title, yet the title of a show when a
// season or episode marker follows it.
bool is_digit_title(std::string_view title);

}  // namespace core::titles
