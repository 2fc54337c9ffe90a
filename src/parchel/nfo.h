// The NFO text: our own generator's track lines, the template fall-back by
// plain substitution and the technical section with the MediaInfo report.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core::parchel {

struct VideoTrack {
    std::string codec;    // "HEVC", "x264"...
    std::string profile;  // "Main 10@L5.1@High", may be empty
    long long width = 0;
    long long height = 0;
    std::optional<double> framerate;
    std::optional<double> bitrate_kbps;
    std::string hdr;  // "HDR10", "DV"...; empty for SDR
};

struct AudioTrack {
    std::string language;
    std::string codec;
    std::string channels;  // "5.1"
    bool is_atmos = false;
    std::optional<double> bitrate_kbps;
    std::string title;
};

struct SubtitleTrack {
    std::string language;
    std::string format;
    bool is_forced = false;
    std::string title;
};

// One entry per video track, each a list of lines (one line per track here).
std::vector<std::vector<std::string>> video_print(const std::vector<VideoTrack> &tracks);
std::vector<std::string> audio_print(const std::vector<AudioTrack> &tracks);
std::vector<std::string> subtitle_print(const std::vector<SubtitleTrack> &tracks);

// "French" for fr/fre/fra..., the code itself when unknown, "Unknown" when empty.
std::string language_name(const std::string &code);
// "640 kb/s", "15 000 kb/s", "Unknown".
std::string bitrate_text(const std::optional<double> &kbps);

// The template variables in their fixed order.
using TemplateVars = std::vector<std::pair<std::string, std::string>>;

// Each "{name}" replaced by its value, variable after variable in order.
std::string plain_substitute(std::string template_text, const TemplateVars &vars);

// LF line ends, without the lines that carry the file's path.
std::string clean_mediainfo_report(const std::string &report);

// Filled template, heading, report, final line feed.
std::string assemble_nfo(const std::string &filled, const std::string &clean_report);

// Title and year of the release as the NFO shows them.
std::string release_title(const std::string &title_fr, const std::string &release_name);
std::string current_year();

inline constexpr const char *DEFAULT_TEMPLATE = "{nfo_banner}\n\n{release_name}";
inline constexpr const char *DEFAULT_BANNER_TEXT = "STUDIO Orlo";
inline constexpr const char *PLACEHOLDER_IMDB = "tt0000000";

}  // namespace core::parchel
