// The mkvpropedit argument list of one clean-up: segment title cleared, one
// default audio track, French and English audio names, French subtitle flags
// and noisy subtitle names rewritten.
#pragma once

#include <string>
#include <vector>

namespace core::trimora {

struct AudioTrack {
    std::string language;
    std::string title;
};

struct SubtitleTrack {
    std::string language;
    std::string title;
    bool is_forced = false;
};

struct TrackChoice {
    long fr_audio_index = -1;
    long forced_sub_index = -1;
    long full_sub_index = -1;
};

TrackChoice choose_tracks(const std::vector<AudioTrack> &audio,
                          const std::vector<SubtitleTrack> &subtitles);

// "name=..." for an audio track, or "" when the track keeps its own name.
std::string audio_name(const AudioTrack &track);
// "name=..." for a subtitle track, or nothing when it keeps its own name.
bool subtitle_name(const SubtitleTrack &track, std::string &name_arg);

// One "--edit" group of the list: its selector ("info", "track:a1"...) and
// its "--set" values ("flag-default=1", "name=VFF"...).
struct HeaderEdit {
    std::string selector;
    std::vector<std::string> settings;
};
std::vector<HeaderEdit> build_edits(const std::vector<AudioTrack> &audio, const std::vector<SubtitleTrack> &subtitles);

std::vector<std::string> build_arguments(const std::string &tool, const std::string &file,
                                         const std::vector<AudioTrack> &audio,
                                         const std::vector<SubtitleTrack> &subtitles);

// Whether the headers of the Matroska file `video` already hold every value
// of `edits`: its segment title, and each track's flags and name, the
// format's defaults standing for absent elements. A clean-up of such a file
// is not run again: mkvpropedit rewrites some bytes at every run (the
// SeekHead), so a second run would give another file and another torrent.
// False when the headers cannot be read.
bool edits_already_hold(const std::string &video, const std::vector<HeaderEdit> &edits);

// What a failure report of mkvpropedit says: its "Error:" lines, which it
// writes after its progress lines; the whole report when it has none.
std::string error_lines(const std::string &report);

// The fixed install places, tried in this order after the PATH.
extern const std::vector<std::string> MKVPROPEDIT_CANDIDATES;

}  // namespace core::trimora
