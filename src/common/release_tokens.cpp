/*
 * Keeps fixed vocabularies of release-name tokens and file suffixes, and answers questions about a
 * token or a file name from them. Each vocabulary is a function-local static, built on the first
 * call and then shared by reference. Token tests compare exactly, so callers pass upper-case
 * tokens, while strip_ext lower-cases the suffix itself. strip_ext takes its candidate from
 * path_suffix and cuts it only when valid_extensions() lists it.
 */
#include "common/release_tokens.h"

#include "common/unicode.h"

namespace core::tokens {

TokenSet::TokenSet(std::initializer_list<std::string_view> members)
    : TokenSet(std::span<const std::string_view>(members.begin(), members.size())) {}

// Both containers hold views, not copies, so the characters behind the members must outlive the
// set; the string literals used here do. A duplicate member would stay in ordered_, and so count
// in size(), but appear once in lookup_.
TokenSet::TokenSet(std::span<const std::string_view> members) : ordered_(members.begin(), members.end()) {
    lookup_.reserve(ordered_.size() * 2);
    lookup_.insert(ordered_.begin(), ordered_.end());
}

const TokenSet &tech_tags() {
    static const TokenSet tags{
        // resolution and definition
        "2160P", "1080P", "720P", "576P", "480P", "4K", "UHD", "FHD", "HD",
        // source
        "BLURAY", "BLU-RAY", "BLU", "BDRIP", "BRRIP", "WEB", "WEBRIP", "WEB-RIP", "WEBDL",
        "WEB-DL", "REMUX", "HDLIGHT", "HD-LIGHT", "HDTV", "DVDRIP", "DVD-RIP", "DVD",
        // language
        "MULTI", "VFF", "VFQ", "VFB", "VF2", "VF", "VOSTFR", "VOST", "FRENCH", "TRUEFRENCH",
        "ENGLISH", "ENG",
        // audio
        "DTS", "DTSHD", "DTS-HD", "DTS-X", "TRUEHD", "TRUE-HD", "ATMOS", "EAC3", "AC3", "AAC",
        "AAC2", "AAC5", "FLAC", "FLAC2", "FLAC5", "LPCM", "DD5", "DD2", "DDP5", "DDP2", "DDP7",
        // video codec
        "HEVC", "X264", "X265", "H264", "H265", "AVC", "AV1", "XVID", "DIVX", "VC1", "VC-1",
        // colour
        "HDR", "HDR10", "HDR10PLUS", "HDR10+", "DV", "VISION", "DOLBY", "SDR",
        // bit depth
        "10BIT", "10BITS", "8BIT", "8BITS",
        // edition and release words
        "UNRATED", "UNCUT", "DIRECTORS", "DIRECTOR", "DC", "CUT", "THEATRICAL", "EDITION",
        "CUSTOM", "IMAX", "REMASTERED", "RESTORED", "EXTENDED", "PROPER", "REPACK", "RERIP",
        "SPECIAL", "FINAL", "PART", "COMPLETE", "INTEGRALE", "LIMITED", "INTERNAL", "CRITERION",
        "HYBRID",
        // release team
        "ZORVAN",
    };
    return tags;
}

const TokenSet &title_words() {
    static const TokenSet words{
        "WEB", "REMUX", "DOLBY", "VISION", "ENGLISH",
        "UNRATED", "UNCUT", "DIRECTORS", "DIRECTOR", "DC", "CUT", "THEATRICAL", "EDITION",
        "CUSTOM", "IMAX", "REMASTERED", "RESTORED", "EXTENDED", "PROPER", "REPACK", "RERIP",
        "SPECIAL", "FINAL", "PART", "COMPLETE", "INTEGRALE", "LIMITED", "INTERNAL", "CRITERION",
        "HYBRID",
    };
    return words;
}

// "1080P" gives true; "WEB" is in both sets and gives false; "1080p" gives false because of its
// case. A word added to title_words() alone changes nothing here.
bool is_technical(std::string_view token_upper) {
    return tech_tags().contains(token_upper) && !title_words().contains(token_upper);
}

namespace {

// The classifier's noise tokens, then the old codec names the release
// processor adds.
constexpr std::string_view kNoise[] = {
    "AAC",    "AC3",     "EAC3",   "DTS",    "TRUEHD",  "FLAC",   "X264",  "X265",   "H264",
    "H265",   "HEVC",    "AVC",    "1080P",  "720P",    "2160P",  "480P",  "576P",   "BLURAY",
    "WEB",    "WEBRIP",  "WEBDL",  "REMUX",  "HDLIGHT", "VOSTFR", "MULTI", "FRENCH", "TRUEFRENCH",
    "VFF",    "VFQ",     "ZORVAN", "10BIT",  "8BIT",    "SDR",    "HDR",   "HDR10",  "DV",
    "XVID",   "DIVX",
};
// Counts the entries at the end of kNoise that tech_noise() drops. The old codec names must stay
// last, and this number must change with them.
constexpr size_t kOldCodecCount = 2;

}  // namespace

const TokenSet &tech_noise() {
    static const TokenSet noise(std::span<const std::string_view>(kNoise).first(std::size(kNoise) - kOldCodecCount));
    return noise;
}

const TokenSet &tech_noise_with_old_codecs() {
    // The extra parentheses matter: without them the line would declare a function named noise
    // instead of a variable.
    static const TokenSet noise((std::span<const std::string_view>(kNoise)));
    return noise;
}

const TokenSet &valid_extensions() {
    static const TokenSet extensions{".mkv", ".mp4", ".ts",  ".m2ts",    ".avi", ".mov",
                                     ".wmv", ".iso", ".nfo", ".torrent", ".flv", ".webm"};
    return extensions;
}

std::string_view path_suffix(std::string_view filename) {
#ifdef _WIN32
    constexpr std::string_view separators = "/\\";
#else
    constexpr std::string_view separators = "/";
#endif
    // For "a.b/film" the last dot lies before the component, so there is no suffix; "..a.mkv"
    // gives ".mkv", since "a" precedes the last dot. A trailing dot gives ".".
    size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos) return {};
    size_t sep = filename.find_last_of(separators);
    size_t component = sep == std::string_view::npos ? 0 : sep + 1;
    if (sep != std::string_view::npos && dot < component) return {};
    // Leading dots of the component (".mkv", "..mkv") start no suffix.
    for (size_t i = component; i < dot; ++i)
        if (filename[i] != '.') return filename.substr(dot);
    return {};
}

// At most one suffix goes: "Film.2020.MKV" becomes "Film.2020", which a second call leaves alone
// because ".2020" is not listed.
std::string strip_ext(std::string_view filename) {
    std::string_view suffix = path_suffix(filename);
    if (!suffix.empty() && valid_extensions().contains(core::uni::lower(suffix)))
        return std::string(filename.substr(0, filename.size() - suffix.size()));
    return std::string(filename);
}

}  // namespace core::tokens
