/*
 * Decides how the headers of a Matroska file should be set and expresses it as edits for
 * mkvpropedit. Track choice and naming feed one edit list, which is either flattened into a
 * command line or compared with the headers read from the file, to tell whether a run would change
 * any of these values. Edits name tracks by kind and by a number from 1, so the track lists must
 * follow the order of the file. A last helper shortens the report of a failed run.
 */
#include "trimora/cleaner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/ebml.h"
#include "common/files.h"
#include "common/unicode.h"

namespace core::trimora {

namespace {

// A plain substring test on text already lower-cased: "forc" is meant to match inside "forced" or
// "forcés", where has_word would not.
bool has(const std::string &text, const char *needle) {
    return text.find(needle) != std::string::npos;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The words of a lower-cased title: runs of letters and digits (any letter
// beyond ASCII included), so that "vf" is no part of "vfx" and "rip" none of
// "description".
std::vector<std::string> words_of(const std::string &lowered) {
    // The last word is the one being built. A separator opens a new word only when the last has
    // letters, so "vf - (rip)" gives "vf" and "rip" with no empty word between; an empty one left
    // at the end is dropped below.
    std::vector<std::string> words(1);
    for (char c : lowered) {
        // Bytes from 0x80 up are parts of UTF-8 characters, so "é" stays inside its word. The cast
        // matters where char is signed: such a byte would be negative and never reach 0x80.
        if (is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80) {
            words.back() += c;
        } else if (!words.back().empty()) {
            words.emplace_back();
        }
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

bool has_word(const std::vector<std::string> &words, std::initializer_list<std::string_view> wanted) {
    return std::any_of(words.begin(), words.end(), [&](const std::string &word) {
        return std::find(wanted.begin(), wanted.end(), word) != wanted.end();
    });
}

// A language code read whole, region left aside: "fr-CA" is French, "afr"
// (Afrikaans) and "fry" (Frisian) are not.
bool language_is(const std::string &language_lower, std::initializer_list<std::string_view> codes) {
    // Without a region the search gives npos and substr keeps the whole code.
    const std::string primary = language_lower.substr(0, language_lower.find_first_of("-_"));
    return std::find(codes.begin(), codes.end(), core::uni::strip(primary)) != codes.end();
}

bool french_language(const std::string &language_lower) {
    return language_is(language_lower, {"fr", "fre", "fra", "french", "français", "francais"});
}

bool english_language(const std::string &language_lower) {
    return language_is(language_lower, {"en", "eng", "english"});
}

// "VF" and its variants as a word of the title, not a "vf" inside "VFX".
bool french_title(const std::string &title_lower) {
    return has_word(words_of(title_lower), {"vf", "vff", "vfq", "vfb", "vfi", "vf2"});
}

// Either sign is enough: a track without a usable language still counts as French when its title
// says "VFF".
bool is_french(const std::string &language_lower, const std::string &title_lower) {
    return french_language(language_lower) || french_title(title_lower);
}

}  // namespace

const std::vector<std::string> MKVPROPEDIT_CANDIDATES = {
    "C:\\Program Files\\MKVToolNix\\mkvpropedit.exe",
    "C:\\Program Files (x86)\\MKVToolNix\\mkvpropedit.exe",
    "D:\\Program Files\\MKVToolNix\\mkvpropedit.exe",
    "/opt/homebrew/bin/mkvpropedit",
    "/usr/local/bin/mkvpropedit",
    "/usr/bin/mkvpropedit",
    "/Applications/MKVToolNix.app/Contents/MacOS/mkvpropedit",
};

// Indices count from 0 within each list, and -1 means that no track fits. The first French audio
// track wins, and the first full French subtitle track.
TrackChoice choose_tracks(const std::vector<AudioTrack> &audio,
                          const std::vector<SubtitleTrack> &subtitles) {
    TrackChoice choice;
    for (size_t i = 0; i < audio.size(); ++i) {
        if (is_french(core::uni::lower(audio[i].language), core::uni::lower(audio[i].title))) {
            choice.fr_audio_index = long(i);
            break;
        }
    }
    // English is only a fallback, judged by language alone. The index then points to an English
    // track despite its name; with neither language it stays -1.
    if (choice.fr_audio_index < 0) {
        for (size_t i = 0; i < audio.size(); ++i) {
            if (english_language(core::uni::lower(audio[i].language))) {
                choice.fr_audio_index = long(i);
                break;
            }
        }
    }
    for (size_t i = 0; i < subtitles.size(); ++i) {
        const std::string title = core::uni::lower(subtitles[i].title);
        if (!is_french(core::uni::lower(subtitles[i].language), title)) continue;
        // Title or flag is enough to count as forced, and such a track never becomes the full one.
        if (has(title, "forc") || subtitles[i].is_forced) {
            choice.forced_sub_index = long(i);  // the last forced French track wins
        } else if (choice.full_sub_index < 0) {
            choice.full_sub_index = long(i);
        }
    }
    return choice;
}

// Goes by the language alone, unlike choose_tracks: a track taken for French only by its title
// keeps its name. A French title with neither "vfq" nor "vfb" gives VFF.
std::string audio_name(const AudioTrack &track) {
    const std::string language = core::uni::lower(track.language);
    if (french_language(language)) {
        const std::string title = core::uni::lower(track.title);
        if (has(title, "vfq")) return "name=VFQ";
        if (has(title, "vfb")) return "name=VFB";
        return "name=VFF";
    }
    if (english_language(language)) return "name=VO";
    return "";
}

// False leaves name_arg as it was. The order of the tests decides mixed titles: "Forced (full)"
// becomes Forces, since "forc" is looked for first.
bool subtitle_name(const SubtitleTrack &track, std::string &name_arg) {
    if (track.title.empty()) return false;
    const std::string title = core::uni::lower(track.title);
    if (has(title, "forc")) {
        name_arg = "name=Forces";
    } else if (has(title, "complet") || has(title, "full")) {
        name_arg = "name=Complets";
    } else if (has_word(words_of(title), {"spk", "release", "releases", "test", "tests", "rip", "webrip",
                                          "bdrip", "brrip", "dvdrip", "hdrip", "tvrip", "hdtvrip"})) {
        // An empty name is a real edit that clears the title, so the result is true, unlike for a
        // title that is kept.
        name_arg = "name=";
    } else {
        return false;
    }
    return true;
}

std::vector<HeaderEdit> build_edits(const std::vector<AudioTrack> &audio, const std::vector<SubtitleTrack> &subtitles) {
    const TrackChoice choice = choose_tracks(audio, subtitles);
    std::vector<HeaderEdit> edits = {{"info", {"title="}}};
    for (size_t i = 0; i < audio.size(); ++i) {
        // With an index of -1 no track matches, so every audio track gets flag-default=0.
        const bool is_default = long(i) == choice.fr_audio_index;
        // Selectors count from 1 within a kind: index 0 is "track:a1", whatever video tracks come
        // before it. selected() counts the same way.
        HeaderEdit edit{"track:a" + std::to_string(i + 1), {std::string("flag-default=") + (is_default ? "1" : "0")}};
        const std::string name = audio_name(audio[i]);
        if (!name.empty()) edit.settings.push_back(name);
        edits.push_back(std::move(edit));
    }
    // A forced track is preferred to a full one: forced 2 and full 0 make index 2 the default.
    // When both are -1, no subtitle track is.
    const long default_sub =
        choice.forced_sub_index >= 0 ? choice.forced_sub_index : choice.full_sub_index;
    for (size_t i = 0; i < subtitles.size(); ++i) {
        // Only the chosen track keeps the forced flag. Others are set to 0 even if the file marks
        // them as forced, tracks in other languages included.
        const bool forced = long(i) == choice.forced_sub_index;
        const bool is_default = long(i) == default_sub;
        HeaderEdit edit{"track:s" + std::to_string(i + 1),
                  {std::string("flag-forced=") + (forced ? "1" : "0"),
                   std::string("flag-default=") + (is_default ? "1" : "0")}};
        std::string name;
        if (subtitle_name(subtitles[i], name)) edit.settings.push_back(name);
        edits.push_back(std::move(edit));
    }
    return edits;
}

std::vector<std::string> build_arguments(const std::string &tool, const std::string &file,
                                         const std::vector<AudioTrack> &audio,
                                         const std::vector<SubtitleTrack> &subtitles) {
    // Each option and value is an argument of its own. One untitled French audio track gives:
    // tool, file, --edit info --set title= --edit track:a1 --set flag-default=1 --set name=VFF.
    std::vector<std::string> args = {tool, file};
    for (const HeaderEdit &edit : build_edits(audio, subtitles)) {
        args.insert(args.end(), {"--edit", edit.selector});
        for (const std::string &setting : edit.settings) args.insert(args.end(), {"--set", setting});
    }
    return args;
}

namespace {

// Element IDs are written with their length marker bits, the form in which the parsed children are
// compared with them.
constexpr uint32_t kTitle = 0x7BA9;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kFlagDefault = 0x88;
constexpr uint32_t kFlagForced = 0x55AA;
constexpr uint32_t kName = 0x536E;
// Values of the track type element. Tracks of other kinds stay in the list but match no selector.
constexpr uint64_t kAudioType = 2, kSubtitleType = 17;
// Far more than the headers of any film; a larger element is not read.
constexpr uint64_t kHeaderCap = uint64_t(16) << 20;

// What the edits set, as the file holds it: absent elements take the
// format's defaults (a track is default and not forced, titles and names empty).
struct Properties {
    std::string title;
    bool flag_default = true, flag_forced = false;
};

// A string element's text: the bytes up to the first zero (the padding the format allows).
std::string text_of(std::string_view data) { return std::string(data.substr(0, data.find('\0'))); }

struct Headers {
    Properties info;
    // The order must be kept, as selected() finds a track by counting.
    std::vector<std::pair<uint64_t, Properties>> tracks;  // type, then properties; in file order
};

// Gives nothing when either element is missing or cannot be parsed; the caller then reports that
// the edits do not hold.
std::optional<Headers> read_headers(int fd, uint64_t file_size) {
    Headers headers;
    const std::optional<std::string> info = core::ebml::first_top_level(fd, file_size, core::ebml::kInfo, kHeaderCap);
    const std::optional<std::string> tracks =
        core::ebml::first_top_level(fd, file_size, core::ebml::kTracks, kHeaderCap);
    if (!info || !tracks) return std::nullopt;
    const auto info_children = core::ebml::children(*info);
    const auto entries = core::ebml::children(*tracks);
    if (!info_children || !entries) return std::nullopt;
    for (const core::ebml::Child &child : *info_children)
        if (child.id == kTitle) headers.info.title = text_of(child.data);
    for (const core::ebml::Child &entry : *entries) {
        if (entry.id != kTrackEntry) continue;
        const auto fields = core::ebml::children(entry.data);
        if (!fields) return std::nullopt;
        // Zero stands for an entry without a type, which is neither audio nor subtitle. The other
        // fields start at the format's defaults and change only when their element is present.
        uint64_t type = 0;
        Properties track;
        for (const core::ebml::Child &field : *fields) {
            if (field.id == kTrackType) type = core::ebml::unsigned_value(field.data);
            if (field.id == kFlagDefault) track.flag_default = core::ebml::unsigned_value(field.data) != 0;
            if (field.id == kFlagForced) track.flag_forced = core::ebml::unsigned_value(field.data) != 0;
            if (field.id == kName) track.title = text_of(field.data);
        }
        headers.tracks.emplace_back(type, std::move(track));
    }
    return headers;
}

// The properties an edit's selector names: "info", or the n-th track of a kind.
const Properties *selected(const Headers &headers, const std::string &selector) {
    if (selector == "info") return &headers.info;
    // "track:a" is 7 characters long, so 8 ensures something to read as a number. stoul throws if
    // it is not one; build_edits writes digits there.
    if (selector.size() < 8 || !selector.starts_with("track:") || (selector[6] != 'a' && selector[6] != 's'))
        return nullptr;
    const uint64_t type = selector[6] == 'a' ? kAudioType : kSubtitleType;
    const unsigned long wanted = std::stoul(selector.substr(7));
    unsigned long seen = 0;
    // The count grows only when the kind matches. With types 1, 2, 17, 2, "track:a2" is the fourth
    // track. A number beyond the last track gives null.
    for (const auto &[kind, properties] : headers.tracks)
        if (kind == type && ++seen == wanted) return &properties;
    return nullptr;
}

bool holds(const Properties &properties, const std::string &setting, bool is_info) {
    // Splits at the first '=', so a name may contain others. "title=" gives an empty value, which
    // an absent title element satisfies.
    const size_t equals = setting.find('=');
    const std::string key = setting.substr(0, equals), value = setting.substr(equals + 1);
    if (key == (is_info ? "title" : "name")) return properties.title == value;
    if (is_info) return false;
    // Flags are compared as booleans: "0" holds for a cleared flag, and an absent flag-default
    // element fails it because the default is true.
    if (key == "flag-default") return properties.flag_default == (value == "1");
    if (key == "flag-forced") return properties.flag_forced == (value == "1");
    // An unknown key counts as not held, so a new kind of setting must be handled here or its
    // edits will never be seen as done.
    return false;
}

}  // namespace

bool edits_already_hold(const std::string &video, const std::vector<HeaderEdit> &edits) {
    struct stat st {};
    const core::files::Descriptor file{core::files::open_regular_fd(AT_FDCWD, video.c_str(), O_RDONLY, false, st)};
    // Each failure from here on answers false, so doubt leads to running the tool rather than to
    // skipping it.
    if (file.fd < 0) return false;
    const std::optional<Headers> headers = read_headers(file.fd, uint64_t(st.st_size));
    if (!headers) return false;
    for (const HeaderEdit &edit : edits) {
        const Properties *properties = selected(*headers, edit.selector);
        // The edits name a track that the headers do not have, so the two lists do not describe
        // the same file.
        if (properties == nullptr) return false;
        for (const std::string &setting : edit.settings)
            if (!holds(*properties, setting, edit.selector == "info")) return false;
    }
    return true;
}

std::string error_lines(const std::string &report) {
    std::string picked;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the report.
        if (end == std::string::npos) end = report.size();
        std::string_view line(report.data() + start, end - start);
        // Only the start of a line counts: "Progress: 10%", "Error: a", "Error: b" give the last
        // two, joined by a newline with none at the end.
        if (line.starts_with("Error:")) {
            if (!picked.empty()) picked += '\n';
            picked += line;
        }
        // Steps over the newline. After an unterminated last line this passes the size by one,
        // which ends the loop.
        start = end + 1;
    }
    return picked.empty() ? report : picked;
}

}  // namespace core::trimora
