/*
 * Reads file names and title profiles to decide which videos are downloads in progress and which
 * belong to one release. Title text is split into lower-case words, and technical words and plain
 * numbers are dropped while something else remains. Names of unfinished downloads are turned into
 * the name of the video they will become. Show comparison is left to the titles helpers; the code
 * here adds the season and film rules around it. Grouping and the later match against a reference
 * share the same two helpers, so a file must agree with every distinct show key already gathered.
 * Nothing is kept between calls except constant tables built on first use.
 */
#include "watcher/clustering.h"

#include <algorithm>

#include "common/folder_walk.h"
#include "common/release_tokens.h"
#include "common/season_folders.h"
#include "common/show_title.h"
#include "common/strings.h"
#include "common/unicode.h"
#include "common/videos.h"

namespace core::watcher {

namespace {

// Built once and handed out by reference, so views and lists taken from it stay valid for the
// whole run. Entries are lower case because words are lowered before they are looked up; a new
// entry must be too.
const tokens::TokenSet &noise_set() {
    static const tokens::TokenSet set{
        "x264",     "x265",    "h264",      "h265",   "hevc",     "avc",    "1080p",  "720p",
        "2160p",    "480p",    "576p",      "bluray", "uhd",      "web",    "webrip", "webdl",
        "remux",    "hdlight", "vostfr",    "vff",    "vfq",      "vfb",    "multi",  "french",
        "truefrench", "zorvan", "10bit",    "8bit",   "sdr",      "hdr",    "hdr10",  "dv",
        "dts",      "truehd",  "eac3",      "ac3",    "aac",      "flac",   "mp3",    "xvid",
        "avi",      "mkv",     "mp4",       "m2ts",   "ts",       "uncut",  "unrated", "proper",
        "repack",   "rerip",   "fansub",    "dvdrip", "bdrip",    "complete", "integrale",
        "subfrench", "vf2",    "vfi"};
    return set;
}

// Every separator is an ASCII byte, so testing a UTF-8 title byte by byte cannot cut a multi-byte
// character in two.
bool is_title_separator(char c) {
    switch (c) {
        case '.': case ' ': case '_': case '-':
        case '[': case ']': case '(': case ')': case '{': case '}':
            return true;
        default:
            return false;
    }
}

bool is_blank(std::string_view piece) {
    for (char32_t c : uni::to_u32(piece))
        if (!uni::is_space(c)) return false;
    return true;
}

bool all_digits(std::string_view token) {
    const std::u32string chars = uni::to_u32(token);
    // The emptiness test matters: all_of is true on an empty range, and an empty token would
    // otherwise count as a number.
    return !chars.empty() && std::all_of(chars.begin(), chars.end(), uni::is_digit);
}

bool is_meaningful(const std::string &token) {
    return !is_tech_noise(token) && !all_digits(token) && uni::length(token) > 1;
}

// Whether the last piece of a finished download's name is a file suffix of
// some other kind (".srt", ".nfo"): a few letters that are no release tag.
// "X.S01E02" and "X.S01E02.WEB" end in no suffix: they are videos named
// without one.
bool names_a_suffix(std::string_view suffix) {
    // The size includes the leading dot, so one to four letters can pass.
    if (suffix.size() < 2 || suffix.size() > 5) return false;
    for (char c : suffix.substr(1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return !tokens::tech_tags().contains(str::ascii_upper(suffix.substr(1)));
}

}  // namespace

bool is_tech_noise(std::string_view token) { return noise_set().contains(token); }

const std::vector<std::string_view> &tech_noise_tokens() { return noise_set().ordered(); }

const std::vector<std::string_view> &download_temp_suffixes() {
    static const std::vector<std::string_view> suffixes{".part",     ".crdownload", ".tmp",
                                                         ".filepart", ".!qB",        ".downloading"};
    return suffixes;
}

const std::vector<std::string_view> &side_file_suffixes() {
    static const std::vector<std::string_view> suffixes{".nfo", ".torrent", ".txt", ".png", ".jpg"};
    return suffixes;
}

bool ends_with_any(std::string_view name, const std::vector<std::string_view> &suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](std::string_view suffix) { return name.ends_with(suffix); });
}

namespace {

// The endings other download tools give to a file still being written,
// beyond the module's own list: uTorrent, BitComet, several browsers and
// clients (Safari, Opera, FlashGet, Xunlei), and aria2's control file
// beside the file it writes.
constexpr std::string_view kAria2Control = ".aria2";
const std::vector<std::string_view> &more_download_suffixes() {
    static const std::vector<std::string_view> suffixes{".!ut", ".bc!",  ".partial", ".download", ".opdownload",
                                                         ".jc!", ".xltd", kAria2Control};
    return suffixes;
}

bool ends_with_ignoring_case(std::string_view lower_name, std::string_view suffix) {
    return lower_name.ends_with(str::ascii_lower(suffix));
}

bool alphanumeric(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The name a tool writes under a hidden name of its own stands for:
// Syncthing's ".syncthing.X.tmp" and "~syncthing~X.tmp", rsync's ".X.AbC123"
// (six random letters or digits; only a video's is taken for one).
std::optional<std::string> behind_tool_prefix(std::string_view name) {
    constexpr std::string_view kTmp = ".tmp";
    for (std::string_view prefix : {std::string_view(".syncthing."), std::string_view("~syncthing~")})
        if (name.size() > prefix.size() + kTmp.size() && name.starts_with(prefix) && name.ends_with(kTmp))
            return std::string(name.substr(prefix.size(), name.size() - prefix.size() - kTmp.size()));
    constexpr size_t kRandom = 6;
    // With ".X.mkv.AbC123", 13 characters long, the dot before the random part is at index 6 and
    // the 5 characters from index 1 give "X.mkv". The size test comes first because the index and
    // length below are unsigned subtractions.
    if (name.size() > kRandom + 2 && name.front() == '.' && name[name.size() - kRandom - 1] == '.' &&
        alphanumeric(name.substr(name.size() - kRandom))) {
        std::string kept(name.substr(1, name.size() - kRandom - 2));
        if (videos::is_supported_video(kept)) return kept;
    }
    return std::nullopt;
}

// `name` without the download suffix it ends with, in any case; none without one.
std::optional<std::string> without_download_suffix(std::string_view name) {
    // Only the comparison uses the lowered copy; the cut is made on the original, so
    // "Show.MKV.PART" gives "Show.MKV". ASCII lowering keeps the byte count, which makes the
    // suffix size valid for both.
    const std::string lower_name = str::ascii_lower(name);
    for (const auto *list : {&download_temp_suffixes(), &more_download_suffixes()})
        for (std::string_view suffix : *list)
            if (ends_with_ignoring_case(lower_name, suffix))
                return std::string(name.substr(0, name.size() - suffix.size()));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> video_once_downloaded(std::string_view name) {
    // The tool prefixes must be tried first: ".syncthing.X.mkv.tmp" also ends in ".tmp", and
    // cutting that suffix alone would leave the hidden prefix in the name.
    std::optional<std::string> finished = behind_tool_prefix(name);
    if (!finished) finished = without_download_suffix(name);
    // A name that is nothing but a suffix, such as ".part", leaves an empty text and stands for no
    // video.
    if (!finished || finished->empty() || videos::is_sample_name(*finished)) return std::nullopt;
    if (videos::is_supported_video(*finished)) return finished;
    if (names_a_suffix(tokens::path_suffix(*finished))) return std::nullopt;
    return *finished + ".mkv";
}

bool has_control_file(const std::string &path) {
    return folders::exists(path + std::string(kAria2Control));
}

Tokens extract_meaningful_tokens(std::string_view title) {
    std::vector<std::string> raw;
    size_t start = 0;
    // The loop runs one step past the end so that the last word, which no separator follows, is
    // collected too.
    for (size_t i = 0; i <= title.size(); ++i) {
        if (i < title.size() && !is_title_separator(title[i])) continue;
        std::string_view piece = title.substr(start, i - start);
        if (!piece.empty() && !is_blank(piece)) raw.push_back(uni::lower(piece));
        start = i + 1;
    }
    Tokens meaningful;
    for (const std::string &token : raw)
        if (is_meaningful(token)) meaningful.insert(token);
    // "The.Show.2019.1080p" gives "the" and "show". "1917.1080p" has no meaningful word, so both
    // words are returned rather than an empty set.
    if (!meaningful.empty()) return meaningful;
    return Tokens(raw.begin(), raw.end());
}

bool one_show(const FileProfile &a, const FileProfile &b) { return titles::same_show(a.show, b.show); }

namespace {

// The episodes of a season mostly read alike: each show key is kept once.
void add_reading(std::vector<FileProfile> &readings, const FileProfile &file) {
    // Keys are compared for equality, not with one_show: two keys that merely match may still
    // differ in what else they match, so both must be kept. Only the show key of a kept profile is
    // compared later; its other fields are those of the first file with that key.
    const bool known = std::any_of(readings.begin(), readings.end(),
                                   [&](const FileProfile &kept) { return kept.show == file.show; });
    if (!known) readings.push_back(file);
}

bool one_show_with_all(const FileProfile &file, const std::vector<FileProfile> &readings) {
    // True for an empty list, so callers must make sure there is at least one reading.
    return std::all_of(readings.begin(), readings.end(),
                       [&](const FileProfile &reading) { return one_show(file, reading); });
}

}  // namespace

bool matches_reference(const FileProfile &candidate, const std::vector<std::string> &ref_norm_titles) {
    if (candidate.film) return false;
    return std::any_of(ref_norm_titles.begin(), ref_norm_titles.end(), [&](const std::string &reference) {
        return titles::same_series(candidate.norm_title, reference);
    });
}

Reference reference_of(const std::vector<FileProfile> &files) {
    Reference reference;
    for (const FileProfile &file : files) {
        add_reading(reference.members, file);
        if (file.season > 0) reference.seasons.insert(file.season);
    }
    // Files without a known season count as season 1: a candidate of season 2 is then refused,
    // while one of season 1 or of unknown season passes the veto.
    if (reference.seasons.empty()) reference.seasons.insert(1);
    return reference;
}

bool belongs(const FileProfile &candidate, const Reference &reference) {
    if (candidate.season > 0 && !reference.seasons.count(candidate.season)) return false;
    // Without the test for no members, an empty reference would accept every candidate that passes
    // the season veto.
    if (candidate.film || reference.members.empty()) return false;
    return one_show_with_all(candidate, reference.members);
}

std::vector<Cluster> build_clusters(const std::vector<FileProfile> &files) {
    std::vector<Cluster> clusters;
    // Runs parallel to clusters, index for index: whatever opens a cluster must add its readings
    // in the same step.
    std::vector<std::vector<FileProfile>> readings;  // of each cluster
    for (size_t index = 0; index < files.size(); ++index) {
        const FileProfile &file = files[index];
        const bool is_episode = file.episode > 0 || file.season > 0;
        // Points into the vector, which is safe only because clusters grows solely when no taker
        // was found.
        Cluster *taker = nullptr;
        for (Cluster &cluster : clusters) {
            if (file.film) break;
            if (cluster.film) continue;
            // A file of unknown season skips this test and joins the first cluster of its show. A
            // cluster opened by such a file holds season 1, so a later season 2 file opens its
            // own.
            if (file.season > 0 && cluster.season_num > 0 && file.season != cluster.season_num)
                continue;
            if (one_show_with_all(file, readings[&cluster - clusters.data()])) {
                taker = &cluster;
                break;
            }
        }
        if (taker == nullptr) {
            // The values follow the order of Cluster's fields, so a field added or moved there
            // must be matched here.
            clusters.push_back({file.norm_title, file.season > 0 ? file.season : 1, is_episode,
                                file.tokens, {index}, file.film});
            readings.push_back({file});
            continue;
        }
        add_reading(readings[taker - clusters.data()], file);
        taker->members.push_back(index);
        taker->tokens.insert(file.tokens.begin(), file.tokens.end());
        // The longest title stands for the cluster; on equal length the earlier one stays.
        if (uni::length(file.norm_title) > uni::length(taker->raw_title))
            taker->raw_title = file.norm_title;
        // Set but never cleared: one file with a season or episode number makes the whole cluster
        // a series, whatever its first file was.
        if (is_episode) taker->is_series = true;
        if (file.season > 0) taker->season_num = file.season;
    }
    return clusters;
}

}  // namespace core::watcher
