#include "trimora/cleaner.h"

#include "common/unicode.h"

namespace core::trimora {

namespace {

bool has(const std::string &text, const char *needle) {
    return text.find(needle) != std::string::npos;
}

bool is_french(const std::string &language_lower, const std::string &title_lower) {
    return has(language_lower, "fr") || has(title_lower, "vf");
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

TrackChoice choose_tracks(const std::vector<AudioTrack> &audio,
                          const std::vector<SubtitleTrack> &subtitles) {
    TrackChoice choice;
    for (size_t i = 0; i < audio.size(); ++i) {
        if (is_french(core::uni::lower(audio[i].language), core::uni::lower(audio[i].title))) {
            choice.fr_audio_index = long(i);
            break;
        }
    }
    if (choice.fr_audio_index < 0) {
        for (size_t i = 0; i < audio.size(); ++i) {
            if (has(core::uni::lower(audio[i].language), "en")) {
                choice.fr_audio_index = long(i);
                break;
            }
        }
    }
    for (size_t i = 0; i < subtitles.size(); ++i) {
        const std::string title = core::uni::lower(subtitles[i].title);
        if (!is_french(core::uni::lower(subtitles[i].language), title)) continue;
        if (has(title, "forc") || subtitles[i].is_forced) {
            choice.forced_sub_index = long(i);  // the last forced French track wins
        } else if (choice.full_sub_index < 0) {
            choice.full_sub_index = long(i);
        }
    }
    return choice;
}

std::string audio_name(const AudioTrack &track) {
    const std::string language = core::uni::lower(track.language);
    if (has(language, "fr")) {
        const std::string title = core::uni::lower(track.title);
        if (!title.empty() && has(title, "vfq")) return "name=VFQ";
        if (!title.empty() && has(title, "vfb")) return "name=VFB";
        return "name=VFF";
    }
    if (has(language, "en")) return "name=VO";
    return "";
}

bool subtitle_name(const SubtitleTrack &track, std::string &name_arg) {
    if (track.title.empty()) return false;
    const std::string title = core::uni::lower(track.title);
    if (has(title, "forc")) {
        name_arg = "name=Forces";
    } else if (has(title, "complet") || has(title, "full")) {
        name_arg = "name=Complets";
    } else if (has(title, "spk") || has(title, "release") || has(title, "test") ||
               has(title, "rip")) {
        name_arg = "name=";
    } else {
        return false;
    }
    return true;
}

std::vector<std::string> build_arguments(const std::string &tool, const std::string &file,
                                         const std::vector<AudioTrack> &audio,
                                         const std::vector<SubtitleTrack> &subtitles) {
    const TrackChoice choice = choose_tracks(audio, subtitles);
    std::vector<std::string> args = {tool, file, "--edit", "info", "--set", "title="};
    for (size_t i = 0; i < audio.size(); ++i) {
        const bool is_default = long(i) == choice.fr_audio_index;
        args.insert(args.end(), {"--edit", "track:a" + std::to_string(i + 1), "--set",
                                 std::string("flag-default=") + (is_default ? "1" : "0")});
        const std::string name = audio_name(audio[i]);
        if (!name.empty()) args.insert(args.end(), {"--set", name});
    }
    const long default_sub =
        choice.forced_sub_index >= 0 ? choice.forced_sub_index : choice.full_sub_index;
    for (size_t i = 0; i < subtitles.size(); ++i) {
        const bool forced = long(i) == choice.forced_sub_index;
        const bool is_default = long(i) == default_sub;
        args.insert(args.end(), {"--edit", "track:s" + std::to_string(i + 1), "--set",
                                 std::string("flag-forced=") + (forced ? "1" : "0"), "--set",
                                 std::string("flag-default=") + (is_default ? "1" : "0")});
        std::string name;
        if (subtitle_name(subtitles[i], name)) args.insert(args.end(), {"--set", name});
    }
    return args;
}

std::string error_lines(const std::string &report) {
    std::string picked;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        std::string_view line(report.data() + start, end - start);
        if (line.starts_with("Error:")) {
            if (!picked.empty()) picked += '\n';
            picked += line;
        }
        start = end + 1;
    }
    return picked.empty() ? report : picked;
}

}  // namespace core::trimora
