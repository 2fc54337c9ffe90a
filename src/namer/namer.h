// Vexa release names: the dotted title field and the whole name in Vexa's
// field order. Plain C++; the analysis is read through getters so that only
// the attributes a name needs are ever asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::namer {

struct AudioTrack {
    bool atmos = false;
    double channels = 0;
    double bitrate = 0;  // none or 0 already counted as 0
    std::function<std::string()> codec_field;  // "<clean_codec>.<channel_str>", read for the primary track only
};

// Each getter is called only when its value decides a field.
struct AnalysisView {
    std::function<std::vector<std::string>()> detected_language_tags;
    std::function<std::string()> resolution_tag;
    std::function<std::string()> hdr_color_tag;  // "" when the analysis has none
    std::function<std::vector<AudioTrack>()> audio_tracks;
    std::function<std::string()> video_codec_tag;
};

struct NameRequest {
    std::string title;  // the title field, as title_field gives it
    std::string year;  // decimal digits of a year greater than 0, else empty
    std::string tv_tag;
    std::string source = "UHD.BLURAY";
    std::string release_type = "REMUX";
    std::string team = "ZORVAN";
    std::vector<std::string> modifiers;
    std::string language_override;  // an empty override counts as absent
    std::string audio_codec_override;
    std::string video_codec_override;
    std::string color_profile_override;
    bool is_doc = false;
};

std::string clean_title(std::string_view title);

// The title as it stands in a name: other scripts in Latin letters, every
// character that is neither a letter nor a digit a word break, the words of
// clean_title, and then only what Vexa admits (letters without an ASCII form
// dropped). Empty when nothing of the title can be written.
struct TitleField {
    std::string text;
    bool transliterated = false;  // letters of another script were written in Latin
    bool replaced = false;        // characters the plain title rules keep had to go
};
TitleField title_field(std::string_view title);

// The primary audio track: greatest (Atmos, channels, bitrate), first listed on a tie.
const AudioTrack *primary_audio_track(const std::vector<AudioTrack> &tracks);

// The name handed to the rule checker: the title field, the other fields
// joined with ".", "-" and the team tag, runs of dots collapsed.
std::string assemble_release_name(const NameRequest &request, const AnalysisView &analysis);

}  // namespace core::namer
