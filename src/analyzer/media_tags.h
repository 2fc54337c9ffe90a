// Release tags derived from MediaInfo's raw fields. Plain C++: the fields
// come in as MediaInfo parameter names and values (as MediaInfoLib's Get
// gives them), so the same rules serve real probes and hand-made cases.
#pragma once

#include "analyzer/mediainfo_fields.h"

#include <optional>
#include <string>
#include <vector>

namespace core::analyzer {

struct AudioInfo {
    std::string language, title, format, clean_codec, channel_str;
    long long channels = 0;
    std::optional<long long> bitrate;  // bits per second
    bool is_atmos = false;
};

struct SubtitleInfo {
    std::string language, title, format;
    bool is_forced = false;
};

struct Analysis {
    std::string internal_title, container;
    long long width = 0, height = 0, bit_depth = 0;
    double framerate = 0.0, duration = 0.0;  // frames per second, seconds
    long long video_bitrate = 0;             // kb/s, 0 when unknown
    long long file_size = 0;                 // bytes, as MediaInfo read it
    std::string resolution_tag, hdr_color_tag, video_codec_tag, video_format,
        video_format_profile;
    std::vector<std::string> language_tags;
    std::vector<AudioInfo> audio;
    std::vector<SubtitleInfo> subtitles;
};

Analysis derive(const Probe &probe);

std::string resolution_tag(long long width, long long height);
std::string hdr_color_tag(const Fields &video);
std::string video_codec_tag(const Fields &video);
AudioInfo audio_info(const Fields &audio);
SubtitleInfo subtitle_info(const Fields &text);
std::vector<std::string> language_tags(const std::vector<AudioInfo> &audio,
                                       const std::vector<SubtitleInfo> &subtitles);

// Lower-case French language codes and names (membership of a lower-cased,
// stripped track language).
const std::vector<std::string> &french_codes();
const std::vector<std::string> &video_extensions();

}  // namespace core::analyzer
