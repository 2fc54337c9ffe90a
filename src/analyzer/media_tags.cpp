/*
 * Turns the raw text fields of a probe into numbers, track descriptions and the short tags that
 * make up a release name. derive leads the way: general fields first, then audio and subtitle
 * tracks, then the first video stream, and the language tags last because they weigh both track
 * lists. Audio has to come before video, as its summed bitrate serves to estimate a missing video
 * bitrate. Missing or unusable values end as zero, an empty string or no value, not as an error.
 */
#include "analyzer/media_tags.h"

#include "common/strings.h"
#include "common/unicode.h"
#include "common/videos.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace core::analyzer {

namespace {

// A missing field reads as an empty string, so the callers test for emptiness alone.
std::string get(const Fields &fields, std::string_view name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// The match is case-sensitive: text whose case may vary has to be folded to the case of the
// literals before it comes here.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (contains(text, p)) return true;
    return false;
}

using core::str::ascii_upper;

// Every number in a MediaInfo value; multi-layer values read "8 / 6". A
// number too large for a double ("1e999") is no number at all.
std::vector<double> numbers(std::string_view value) {
    std::vector<double> out;
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    std::string text(value);
    const char *p = text.c_str();
    while (*p) {
        // Starting only at a digit, or at a point with a digit after it, makes sure that strtod
        // consumes something and the loop moves on. Signs are skipped, so "-5" reads as 5, and
        // digit groups are not joined: "1 920" gives 1 and 920.
        if ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')) {
            char *end = nullptr;
            const double n = std::strtod(p, &end);
            if (std::isfinite(n)) out.push_back(n);
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

std::optional<double> first_number(std::string_view value) {
    auto all = numbers(value);
    if (all.empty()) return std::nullopt;
    return all.front();
}

// A count beyond what a 64-bit integer holds comes from a corrupt tag (a
// 26-digit BPS, a width of 1e30): it is missing, not a wrapped-round value.
std::optional<long long> whole(double n) {
    // 2^63 is exact as a double, while the largest long long is not, so the strict bound keeps out
    // what the cast could not represent. NaN fails both comparisons and is refused as well. The
    // cast drops the fraction: 5.9 gives 5.
    if (!(n > -0x1p63 && n < 0x1p63)) return std::nullopt;
    return static_cast<long long>(n);
}

// No number and a number out of range both give 0, which the callers treat as unknown.
long long first_integer(std::string_view value) {
    auto n = first_number(value);
    return n ? whole(*n).value_or(0) : 0;
}

// The language tests below compare with lower-case literals, so a raw language field must pass
// through here first.
std::string clean_language(std::string_view language) {
    return uni::lower(uni::strip(language));
}

bool is_french_language(const std::string &code) {
    const auto &codes = french_codes();
    // The "fr-" prefix catches regions the list lacks, such as "fr-lu". It includes the hyphen so
    // that other codes beginning with the same letters, like "fry", are not taken for French.
    return std::find(codes.begin(), codes.end(), code) != codes.end() ||
           code.rfind("fr-", 0) == 0 || contains_any(code, {"français", "francais"});
}

// "und" and friends say nothing about the spoken language.
bool is_known_language(const std::string &code) {
    return !code.empty() && code != "und" && code != "zxx" && code != "mis" && code != "mul";
}

enum class FrenchVersion { None, VFF, VFQ, VFB };

// Gives one version per track. The language or the title alone is enough to make a track French,
// so one marked "und" but titled "VFF" counts. Canadian signs are tested first, Belgian ones next,
// and French without either is VFF; "vfi" and "truefrench" end there too.
FrenchVersion french_version(const AudioInfo &track) {
    const std::string lang = clean_language(track.language);
    const std::string title = uni::lower(track.title);
    const bool french =
        is_french_language(lang) ||
        contains_any(title, {"vff", "vfq", "vfb", "vfi", "truefrench", "français", "francais"});
    if (!french) return FrenchVersion::None;
    // "canad" and "belg" refine a track already found to be French; they do not make one French.
    // An English track titled "Canada" has left above with None.
    if (lang == "fr-ca" || contains_any(title, {"vfq", "québec", "quebec", "canad"}))
        return FrenchVersion::VFQ;
    if (lang == "fr-be" || contains_any(title, {"vfb", "belg"})) return FrenchVersion::VFB;
    return FrenchVersion::VFF;
}

// Expects its arguments in upper case. The tests go from the most specific to the most general,
// and their order matters.
std::string audio_codec(const std::string &format, const std::string &commercial,
                        const std::string &features, const std::string &profile) {
    if (format == "MLP FBA" || contains(commercial, "TRUEHD")) return "TRUEHD";
    if (format == "DTS") {
        // "XLL X" also contains "XLL", so DTS-X has to be ruled out before DTS-HD.MA; plain DTS is
        // what remains when no extension shows.
        if (contains(features, "XLL X") || contains(commercial, "DTS:X")) return "DTS-X";
        if (contains(features, "XLL") || contains(commercial, "MASTER AUDIO")) return "DTS-HD.MA";
        if (contains(features, "XBR") || contains(commercial, "HIGH RESOLUTION"))
            return "DTS-HD.HRA";
        if (contains(commercial, "DTS-ES")) return "DTS-ES";
        return "DTS";
    }
    if (format == "E-AC-3") return "EAC3";
    if (format == "AC-3") return "AC3";
    if (format == "AAC") return "AAC";
    if (format == "FLAC") return "FLAC";
    if (format == "PCM") return "LPCM";
    if (format == "OPUS") return "OPUS";
    if (format == "VORBIS") return "VORBIS";
    if (format == "MLP") return "MLP";
    if (format == "MPEG AUDIO") {
        if (contains(profile, "LAYER 3")) return "MP3";
        if (contains(profile, "LAYER 2")) return "MP2";
        return "MPA";
    }
    // An unlisted format becomes its own tag, less spaces and punctuation other than the hyphen:
    // "WMA PRO" would give "WMAPRO". An empty format gives an empty tag.
    std::string tag;
    for (char c : format)
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') tag += c;
    return tag;
}

std::string channel_text(long long channels, const std::string &layout) {
    if (channels <= 0) return "";
    // Without a layout, six and eight channels are the usual 5.1 and 7.1.
    const bool lfe = layout.empty() ? channels >= 6 : contains(layout, "LFE");
    // The LFE channel is counted in the total and moved behind the point: 8 channels with LFE give
    // "7.1". A known layout without LFE gives "6.0" for six channels, and a single channel stays
    // "1.0" rather than becoming "0.1".
    if (lfe && channels >= 2) return std::to_string(channels - 1) + ".1";
    return std::to_string(channels) + ".0";
}

// A release name splits its fields on "." and its team on "-": a codec tag
// is one word of ASCII letters and digits.
std::string one_word(std::string_view text) {
    // The characters left out are not replaced: "VC-1" becomes "VC1".
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
    return out;
}

}  // namespace

const std::vector<std::string> &french_codes() {
    // Entries are in lower case because is_french_language compares them with cleaned codes. The
    // list is built on the first call, and the reference stays valid until the program ends.
    static const std::vector<std::string> codes = {
        "fr", "fre", "fra", "french", "français", "francais", "fr-fr", "fr-ca", "fr-be", "fr-ch"};
    return codes;
}

const std::vector<std::string> &video_extensions() {
    static const std::vector<std::string> ext(core::videos::supported_extensions().ordered().begin(),
                                              core::videos::supported_extensions().ordered().end());
    return ext;
}

// Classes are judged on width or height, so that a scope film cropped to
// 1920x800 stays 1080p and a 1440x1080 anamorphic picture too.
std::string resolution_tag(long long width, long long height) {
    // With one dimension missing, the other still decides; the tag is empty only when neither is
    // known.
    if (width <= 0 && height <= 0) return "";
    // The tests run from the largest class down and one dimension is enough, so the first match
    // wins: 1280x536 fails the first two lines and becomes 720p on its width.
    if (width >= 3200 || height >= 1800) return "2160p";
    if (width >= 1600 || height >= 900) return "1080p";
    if (width >= 1100 || height >= 650) return "720p";
    // The height limit lies between the two standard-definition sizes: 720x576 gives 576p, while
    // 720x480 falls through to 480p.
    if (width >= 1000 || height > 490) return "576p";
    return "480p";
}

std::string hdr_color_tag(const Fields &video) {
    const std::string format = get(video, "HDR_Format");
    const std::string compat = get(video, "HDR_Format_Compatibility");
    const std::string transfer = get(video, "transfer_characteristics");
    const bool dv = contains(format, "Dolby Vision");
    const bool hdr10plus = contains(format, "SMPTE ST 2094 App 4") ||
                           contains(format, "HDR10+") || contains(compat, "HDR10+");
    const bool hdr10 = contains(format, "SMPTE ST 2086") || contains(compat, "HDR10");
    const bool hlg = contains(transfer, "HLG");
    // "HDR10+" contains "HDR10", so a compatibility value of HDR10+ sets both flags; testing
    // hdr10plus first keeps the richer name.
    const std::string base = hdr10plus ? "HDR10+" : hdr10 ? "HDR10" : hlg ? "HLG" : "";
    // Dolby Vision is named together with the base it can fall back on: with "HDR10" as
    // compatibility the tag is "DV.HDR10", and without a known base just "DV".
    if (dv) return base.empty() ? "DV" : "DV." + base;
    if (!base.empty()) return base;
    // PQ without a recognised HDR format is still HDR, of no nameable kind. SDR is the remainder,
    // so it also covers a stream that gives no colour fields.
    if (transfer == "PQ") return "HDR";
    return "SDR";
}

std::string video_codec_tag(const Fields &video) {
    const std::string format = ascii_upper(get(video, "Format"));
    std::string library = uni::lower(get(video, "Encoded_Library_Name"));
    // The full library string stands in when the separate name is missing; a text such as "x264 -
    // core 164" still contains what is searched for below.
    if (library.empty()) library = uni::lower(get(video, "Encoded_Library"));
    if (format.empty()) return "";
    if (format == "AVC") return contains(library, "x264") ? "x264" : "AVC";
    if (format == "HEVC") return contains(library, "x265") ? "x265" : "HEVC";
    // An AVI gives the four-character code alone ("XVID"), a Matroska file
    // after its own codec id ("V_MS/VFW/FOURCC / XVID").
    std::string codec_id = ascii_upper(get(video, "CodecID"));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole id is kept. The
    // Matroska example leaves " XVID" after its last slash, and strip removes the space.
    codec_id = uni::strip(codec_id.substr(codec_id.rfind('/') + 1));
    if (format == "MPEG VIDEO") {
        const std::string version = get(video, "Format_Version");
        // "Version 1" gives MPEG1. The codec id is consulted only when no version is given, and
        // whatever is still undecided counts as MPEG2.
        return contains(version, "1") || (version.empty() && codec_id == "MPG1") ? "MPEG1" : "MPEG2";
    }
    if (format == "MPEG-4 VISUAL") {
        // The four-character code says which encoder wrote the stream, as
        // does the library name it carries.
        if (codec_id == "XVID" || contains(library, "xvid")) return "XviD";
        if (codec_id == "DIVX" || codec_id == "DX50" || contains(library, "divx")) return "DivX";
        return "MPEG4";
    }
    // Reads the field again because `format` was put in upper case, while the tag keeps the
    // spelling of the source.
    return one_word(get(video, "Format"));
}

// Keeps two views of the codec: track.format holds a name as MediaInfo spells it, for display, and
// clean_codec the tag worked out from the upper-case copies.
AudioInfo audio_info(const Fields &audio) {
    AudioInfo track;
    track.language = get(audio, "Language");
    track.title = get(audio, "Title");
    const std::string format = get(audio, "Format");
    const std::string commercial = get(audio, "Format_Commercial_IfAny");
    // The commercial name carries what the codec name hides (TrueHD behind
    // "MLP FBA", DTS-HD Master Audio behind "DTS").
    track.format = commercial.empty() ? format : commercial;
    const std::string upper_format = ascii_upper(format);
    const std::string upper_commercial = ascii_upper(commercial);
    const std::string features = ascii_upper(get(audio, "Format_AdditionalFeatures"));
    track.clean_codec = audio_codec(upper_format, upper_commercial, features,
                                    ascii_upper(get(audio, "Format_Profile")));
    // Atmos may show in the commercial name or only in the features: JOC marks it by itself,
    // whereas "16-CH" counts only for a TrueHD track. clean_codec must therefore be set before
    // this line.
    track.is_atmos = contains(upper_commercial, "ATMOS") || contains(features, "JOC") ||
                     (track.clean_codec == "TRUEHD" && contains(features, "16-CH"));
    // A track with several layers lists a count for each; "8 / 6" gives 8, the fullest one.
    auto counts = numbers(get(audio, "Channel(s)"));
    if (!counts.empty())
        track.channels = whole(*std::max_element(counts.begin(), counts.end())).value_or(0);
    track.channel_str = channel_text(track.channels, get(audio, "ChannelLayout"));
    // The bitrate stays without a value when it is missing, zero or out of range, which keeps
    // "unknown" apart from a real figure.
    if (auto rate = first_number(get(audio, "BitRate")); rate && *rate > 0)
        track.bitrate = whole(*rate);
    return track;
}

SubtitleInfo subtitle_info(const Fields &text) {
    SubtitleInfo track;
    track.language = get(text, "Language");
    track.title = get(text, "Title");
    track.format = get(text, "Format");
    // A missing Forced field reads as not forced.
    track.is_forced = uni::lower(get(text, "Forced")) == "yes";
    return track;
}

// Describes the whole file from its tracks. VFF with English gives MULTI and VFF; VFF with VFQ
// gives VF2 alone; English audio with French subtitles gives VOSTFR, and without them VO.
std::vector<std::string> language_tags(const std::vector<AudioInfo> &audio,
                                       const std::vector<SubtitleInfo> &subtitles) {
    bool vff = false, vfq = false, vfb = false, other = false;
    for (const AudioInfo &track : audio) {
        switch (french_version(track)) {
            case FrenchVersion::VFF: vff = true; break;
            case FrenchVersion::VFQ: vfq = true; break;
            case FrenchVersion::VFB: vfb = true; break;
            case FrenchVersion::None:
                // A track of undetermined language does not count as another language, so it
                // cannot bring about MULTI or VO by itself.
                if (is_known_language(clean_language(track.language))) other = true;
                break;
        }
    }
    // Counts distinct versions, not tracks: two VFF tracks make one.
    const int versions = int(vff) + int(vfq) + int(vfb);
    if (versions == 0) {
        // French subtitles settle the tag before `other` is looked at, so VOSTFR is given even
        // when no audio language is known.
        for (const SubtitleInfo &sub : subtitles)
            if (is_french_language(clean_language(sub.language))) return {"VOSTFR"};
        if (other) return {"VO"};
        return {};
    }
    std::vector<std::string> tags;
    if (other) tags.push_back("MULTI");
    // Two or three versions both give VF2; below that exactly one flag is set, and the chain finds
    // it.
    tags.push_back(versions >= 2 ? "VF2" : vfq ? "VFQ" : vfb ? "VFB" : "VFF");
    return tags;
}

Analysis derive(const Probe &probe) {
    Analysis a;
    a.container = get(probe.general, "Format");
    a.internal_title = get(probe.general, "Title");
    if (a.internal_title.empty()) a.internal_title = get(probe.general, "Movie");
    // MediaInfo gives durations in milliseconds: "5400000" becomes 5400 seconds.
    a.duration = first_number(get(probe.general, "Duration")).value_or(0.0) / 1000.0;
    a.file_size = first_integer(get(probe.general, "FileSize"));

    double audio_bits = 0;
    for (const Fields &f : probe.audio) {
        a.audio.push_back(audio_info(f));
        // A track without a bitrate adds nothing, so the video estimate below then includes that
        // track's share.
        audio_bits += static_cast<double>(a.audio.back().bitrate.value_or(0));
    }
    for (const Fields &f : probe.text) a.subtitles.push_back(subtitle_info(f));

    // Only the first video stream is described; without one, the picture fields keep their
    // defaults.
    if (!probe.video.empty()) {
        const Fields &v = probe.video.front();
        a.width = first_integer(get(v, "Width"));
        a.height = first_integer(get(v, "Height"));
        a.bit_depth = first_integer(get(v, "BitDepth"));
        // The first positive rate wins, and a zero is passed over like a missing one. FrameRate
        // leads, which is also where the probe puts a rate read from a transport stream.
        for (const char *name : {"FrameRate", "FrameRate_Original", "FrameRate_Nominal"}) {
            if (auto rate = first_number(get(v, name)); rate && *rate > 0) {
                a.framerate = *rate;
                break;
            }
        }
        double bits = first_number(get(v, "BitRate")).value_or(0.0);
        if (bits <= 0) bits = first_number(get(v, "BitRate_Nominal")).value_or(0.0);
        if (bits <= 0) {
            // No stream figure: the overall rate less the audio is the best guess.
            double overall = first_number(get(probe.general, "OverallBitRate")).value_or(0.0);
            // With 8000000 overall and audio tracks of 640000 and 384000, the video is put at
            // 6976000 bits per second, stored below as 6976. The floor of 0 covers an audio sum
            // above the overall rate or no overall rate at all.
            bits = std::max(0.0, overall - audio_bits);
        }
        a.video_bitrate = whole(std::round(bits / 1000.0)).value_or(0);
        // Some files give a duration on the video stream but none in the general fields.
        if (a.duration <= 0)
            a.duration = first_number(get(v, "Duration")).value_or(0.0) / 1000.0;
        a.video_format = get(v, "Format");
        a.video_format_profile = get(v, "Format_Profile");
        a.resolution_tag = resolution_tag(a.width, a.height);
        a.hdr_color_tag = hdr_color_tag(v);
        a.video_codec_tag = video_codec_tag(v);
    }
    // Stands outside the video block, so a file without video still gets its language tags.
    a.language_tags = language_tags(a.audio, a.subtitles);
    return a;
}

}  // namespace core::analyzer
