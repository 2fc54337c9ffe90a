// Which video files of the arrival folder form one release: title tokens,
// the series match of a candidate against reference files, and the
// grouping of new files into clusters. Plain C++ on UTF-8 texts; the episode
// identity and the normalised title of each file are computed by the caller.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace core::watcher {

using Tokens = std::set<std::string>;

// The lower-case tokens that never count as title words.
bool is_tech_noise(std::string_view token);
const std::vector<std::string_view> &tech_noise_tokens();

// The endings download tools give to files still being written, and the
// side files that never count as videos; both tested case-sensitively on
// the whole name.
const std::vector<std::string_view> &download_temp_suffixes();
const std::vector<std::string_view> &side_file_suffixes();
bool ends_with_any(std::string_view name, const std::vector<std::string_view> &suffixes);
// The name a download will have once finished: `name` without its download
// suffix; none when it has none.
std::optional<std::string_view> without_download_suffix(std::string_view name);

// A film is a release of its own, never a member of a season pack: its name
// gives a year (see titles::holds_year), no season or episode marker of the
// name rules, and its folder is no season folder (whose name gives the
// season of its unnumbered files).
bool is_film(std::string_view stem, std::string_view folder_name);

// The meaningful lower-case words of a title; every word, noise included,
// when none is meaningful.
Tokens extract_meaningful_tokens(std::string_view title);

// What the rules read of one file: its normalised title, its title tokens,
// and the season and episode of its identity (0 when unknown).
struct FileProfile {
    std::string norm_title;
    Tokens tokens;
    long long season = 0;
    long long episode = 0;
    bool film = false;
};

// Two files are one show only when their normalised titles are equal (and
// not empty), or when the meaningful tokens of one are all among the other's
// ("dark" and "dark extended"). Titles that each hold a word the other lacks
// ("fargo" and "cargo", "star trek discovery" and "star trek picard") are
// two shows, however alike.
bool same_title(std::string_view norm_title, std::string_view other);
bool tokens_within(const Tokens &a, const Tokens &b);
bool one_show(const FileProfile &a, const FileProfile &b);

// The series match of a candidate against the pooled tokens and titles of
// reference files, once the season veto has been passed: the pool taken as
// one file. A film matches no series.
bool matches_reference(const FileProfile &candidate, const Tokens &ref_tokens,
                       const std::vector<std::string> &ref_norm_titles);

// The files of a release, for the series match of another file: their
// profiles (each title reading once) and their seasons ({1} when none gave one).
struct Reference {
    std::vector<FileProfile> members;
    std::set<long long> seasons;
};
Reference reference_of(const std::vector<FileProfile> &files);
// The season veto, then one show with every member: a release holds one
// show, so a file like two different members belongs to neither.
bool belongs(const FileProfile &candidate, const Reference &reference);

struct Cluster {
    std::string raw_title;
    long long season_num = 1;
    bool is_series = false;
    Tokens tokens;
    std::vector<size_t> members;  // indexes of the files, in the order they joined
    bool film = false;
};

// Groups files in order: each joins the first cluster of its season whose
// every member is one show with it, else opens a new one; a film neither
// joins a cluster nor takes another file.
std::vector<Cluster> build_clusters(const std::vector<FileProfile> &files);

}  // namespace core::watcher
