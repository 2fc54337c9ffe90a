/*
 * Turns track records into the comma-separated lines of the NFO and puts the final text together.
 * The print functions map each track to one line through the helpers above them, which share
 * language_name and bitrate_text. The other functions work on whole texts: plain_substitute fills
 * a template, clean_mediainfo_report prepares the report and assemble_nfo joins the two. None of
 * them keeps state between calls, apart from constant tables and patterns built on first use.
 */
#include "parchel/nfo.h"

#include "common/regex.h"
#include "common/strings.h"
#include "common/unicode.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>

namespace core::parchel {

using core::str::join;
using core::str::replace_all;

namespace {

// Prints with a fixed number of decimals, then trims: with three decimals, 23.976 stays "23.976"
// and 25 goes from "25.000" to "25".
std::string number_text(double value, int max_decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", max_decimals, value);
    std::string text = buffer;
    // Zeros are trimmed only after a decimal point; without this test, "100" printed with no
    // decimals would shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

// "15000" -> "15 000", as MediaInfo writes large numbers.
std::string grouped(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes in wherever the digits still to come are a multiple of three: for "15000"
        // that is at i = 2, with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

// Codec, bit rate and dynamic range are present in every line, with "Unknown" or "SDR" standing
// in; size and frame rate are left out when missing or not positive. Example: "HEVC (Main 10),
// 3840x2160, 23.976 fps, 15 000 kb/s, SDR".
std::string video_line(const VideoTrack &track) {
    std::vector<std::string> parts;
    std::string codec = track.codec.empty() ? "Unknown" : track.codec;
    if (!track.profile.empty()) codec += " (" + track.profile + ")";
    parts.push_back(codec);
    if (track.width > 0 && track.height > 0) {
        parts.push_back(std::to_string(track.width) + "x" + std::to_string(track.height));
    }
    if (track.framerate && *track.framerate > 0) {
        parts.push_back(number_text(*track.framerate, 3) + " fps");
    }
    parts.push_back(bitrate_text(track.bitrate_kbps));
    parts.push_back(track.hdr.empty() ? "SDR" : track.hdr);
    return join(parts, ", ");
}

std::string audio_line(const AudioTrack &track) {
    std::string codec = track.codec.empty() ? "Unknown" : track.codec;
    // The search ignores case, so a codec already called "TrueHD Atmos" does not get the word
    // twice.
    if (track.is_atmos && core::uni::upper(codec).find("ATMOS") == std::string::npos) {
        codec += " Atmos";
    }
    if (!track.channels.empty()) codec += " " + track.channels;
    std::vector<std::string> parts = {language_name(track.language), codec,
                                      bitrate_text(track.bitrate_kbps)};
    if (!track.title.empty()) parts.push_back(track.title);
    return join(parts, ", ");
}

// Only the language is certain to appear; a forced French track in SRT without a title gives
// "French, SRT, Forced".
std::string subtitle_line(const SubtitleTrack &track) {
    std::vector<std::string> parts = {language_name(track.language)};
    if (!track.format.empty()) parts.push_back(track.format);
    if (track.is_forced) parts.push_back("Forced");
    if (!track.title.empty()) parts.push_back(track.title);
    return join(parts, ", ");
}

}  // namespace

std::string language_name(const std::string &code) {
    static const std::unordered_map<std::string, std::string> names = {
        {"fr", "French"},     {"fre", "French"},    {"fra", "French"},
        {"en", "English"},    {"eng", "English"},   {"de", "German"},
        {"ger", "German"},    {"deu", "German"},    {"es", "Spanish"},
        {"spa", "Spanish"},   {"it", "Italian"},    {"ita", "Italian"},
        {"pt", "Portuguese"}, {"por", "Portuguese"}, {"nl", "Dutch"},
        {"dut", "Dutch"},     {"nld", "Dutch"},     {"ja", "Japanese"},
        {"jpn", "Japanese"},  {"ko", "Korean"},     {"kor", "Korean"},
        {"zh", "Chinese"},    {"chi", "Chinese"},   {"zho", "Chinese"},
        {"ru", "Russian"},    {"rus", "Russian"},   {"ar", "Arabic"},
        {"ara", "Arabic"},    {"und", "Undetermined"},
    };
    const std::string trimmed = core::uni::strip(code);
    if (trimmed.empty()) return "Unknown";
    // IETF tags such as fr-CA keep their region: "French (CA)".
    const size_t dash = trimmed.find('-');
    // Without a dash, find returned npos and substr takes the whole code. Only this base is
    // lower-cased for the lookup; the region is later printed as written.
    const std::string base = core::uni::lower(trimmed.substr(0, dash));
    auto found = names.find(base);
    // An unlisted code comes back trimmed but otherwise unchanged, region included.
    if (found == names.end()) return trimmed;
    if (dash == std::string::npos) return found->second;
    return found->second + " (" + trimmed.substr(dash + 1) + ")";
}

std::string bitrate_text(const std::optional<double> &kbps) {
    // Rejecting NaN and infinity here matters because llround has no defined result for them.
    if (!kbps || !std::isfinite(*kbps) || *kbps <= 0) return "Unknown";
    return grouped(std::llround(*kbps)) + " kb/s";
}

// Each inner list holds the lines of one track, which build_nfo joins with line feeds before it
// joins the tracks. No tracks give an empty list.
std::vector<std::vector<std::string>> video_print(const std::vector<VideoTrack> &tracks) {
    std::vector<std::vector<std::string>> entries;
    for (const VideoTrack &track : tracks) entries.push_back({video_line(track)});
    return entries;
}

std::vector<std::string> audio_print(const std::vector<AudioTrack> &tracks) {
    std::vector<std::string> lines;
    for (const AudioTrack &track : tracks) lines.push_back(audio_line(track));
    return lines;
}

std::vector<std::string> subtitle_print(const std::vector<SubtitleTrack> &tracks) {
    std::vector<std::string> lines;
    for (const SubtitleTrack &track : tracks) lines.push_back(subtitle_line(track));
    return lines;
}

std::string plain_substitute(std::string template_text, const TemplateVars &vars) {
    // Order matters: a value already inserted is searched again for the names that follow. Only
    // the exact "{name}" form matches, so unknown placeholders and ones with a format
    // specification stay in the text.
    for (const auto &[name, value] : vars) {
        template_text = replace_all(std::move(template_text), "{" + name + "}", value);
    }
    return template_text;
}

std::string clean_mediainfo_report(const std::string &report) {
    // MULTILINE lets ^ match at every line start, and the pattern takes the line end too, so no
    // blank line remains. That end is optional so that a last line without one also goes.
    static const core::re::Regex complete_name(R"(^Complete name\s*:.*(?:\r?\n)?)",
                                               core::re::MULTILINE);
    static const core::re::Regex nom_complet(R"(^Nom complet\s*:.*(?:\r?\n)?)",
                                             core::re::MULTILINE);
    std::string text = replace_all(report, "\r\n", "\n");
    text = complete_name.sub("", text);
    return nom_complet.sub("", text);
}

std::string assemble_nfo(const std::string &filled, const std::string &clean_report) {
    // Empty fields in the template text collapse here, "a, , b" becoming "a, b"; the report is
    // only stripped at its ends, its commas left alone.
    return core::uni::strip(replace_all(filled, ", ,", ",")) +
           "\n\n[ INFORMATIONS TECHNIQUES (MEDIAINFO) ]\n\n" + core::uni::strip(clean_report) +
           "\n";
}

// The French title wins; otherwise "My.Film.2020" becomes "My Film 2020".
std::string release_title(const std::string &title_fr, const std::string &release_name) {
    if (!title_fr.empty()) return title_fr;
    return replace_all(release_name, ".", " ");
}

std::string current_year() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order to localtime_r.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // tm_year counts from 1900, so 124 stands for 2024.
    return std::to_string(local.tm_year + 1900);
}

}  // namespace core::parchel
