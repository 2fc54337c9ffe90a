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

#include "common/show_title.h"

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
// The name of the video a download will be once finished: `name` without its
// download suffix, compared without regard to case ("X.S01E02.mkv.PART",
// "X.S01E02.mkv.!qb"), the module's list or another tool's (".!ut", ".bc!",
// ".partial", aria2's control file "X.mkv.aria2"), or without the hidden
// name a tool writes under (".syncthing.X.mkv.tmp", "~syncthing~X.mkv.tmp",
// rsync's ".X.mkv.AbC123"); a name left without a suffix of its own
// ("X.S01E02.part") is taken as a Matroska file. None for a name without a
// download suffix, and for a download of anything but a video or of a sample.
std::optional<std::string> video_once_downloaded(std::string_view name);
// Whether a download tool's control file lies beside the file at `path`
// (aria2's "X.mkv.aria2"): the tool is still writing it.
bool has_control_file(const std::string &path);

// The meaningful lower-case words of a title; every word, noise included,
// when none is meaningful.
Tokens extract_meaningful_tokens(std::string_view title);

// What the rules read of one file: its normalised title and title tokens
// (what a MediaCluster shows), the key that names its show
// (titles::show_key), and the season and episode of its identity (0 when
// unknown).
struct FileProfile {
    std::string norm_title;
    Tokens tokens;
    titles::ShowKey show;
    long long season = 0;
    long long episode = 0;
    bool film = false;
};

// Two files are one show when their titles name one show (titles::same_show).
bool one_show(const FileProfile &a, const FileProfile &b);

// The series match of a candidate against the normalised titles of reference
// files, once the season veto has been passed: one show with any of them. A
// film matches no series.
bool matches_reference(const FileProfile &candidate, const std::vector<std::string> &ref_norm_titles);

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
