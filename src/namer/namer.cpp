/*
 * Builds a release name out of a request and the getters of an analysis. title_field reduces a raw
 * title to dotted ASCII words; assemble_release_name then lays the fields down in a fixed order,
 * using an override where there is one and asking the analysis where there is none. It copies the
 * title as it stands, so title_field must have run before. The other fields are not held to the
 * admitted characters here, which leaves that to the rule checker.
 */
#include "namer/namer.h"

#include <tuple>

#include "common/regex.h"
#include "common/strings.h"
#include "common/unicode.h"
#include "common/vexa_names.h"

namespace core::namer {

namespace re = core::re;
namespace uni = core::uni;

namespace {

// Only the characters Vexa admits, in ASCII: letters without an ASCII form
// and controls dropped, other ASCII characters a dot; dots collapsed and
// trimmed.
std::string admitted_dotted(const std::string &text) {
    std::string out;
    for (char32_t cp : core::vexa::admitted_only(core::vexa::latin_ascii(uni::to_u32(text)))) {
        // A dot is skipped at the start and after another dot, so at most one can trail and a
        // single pop_back is enough: "_A__B_" gives "A.B". The cast below loses nothing, as
        // admitted_only returns ASCII.
        if (cp == U'.' && (out.empty() || out.back() == '.')) continue;
        out += static_cast<char>(cp);
    }
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// Whether text in ASCII still holds a printable character Vexa does not admit.
bool holds_refused_ascii(const std::string &text) {
    std::u32string refused;
    // Called for its list of refused characters alone; the converted text is thrown away.
    core::vexa::admitted_only(core::vexa::latin_ascii(uni::to_u32(text)), &refused);
    return !refused.empty();
}

// Folds the known disc spellings into one, whatever their case: " blu-ray " becomes "BluRay". Any
// other source is trimmed and keeps its own case.
std::string source_field(std::string_view source) {
    std::string trimmed = uni::strip(source);
    std::string key = uni::upper(trimmed);
    if (key == "UHD.BLURAY" || key == "UHD.BLU-RAY" || key == "UHD-BLURAY" || key == "UHDBLURAY")
        return "UHD.BLURAY";
    if (key == "BLURAY" || key == "BLU-RAY" || key == "BDMV") return "BluRay";
    return trimmed;
}

bool is_web_source(std::string_view source) {
    std::string key = uni::upper(source);
    return key == "WEB" || key == "WEBRIP" || key == "WEB-DL" || key == "WEBDL";
}

// Leading dashes go because assemble_release_name puts its own before the tag. A team that is
// blank or made of dashes becomes "NOTAG".
std::string team_tag(std::string_view team) {
    std::string tag = uni::strip(team);
    size_t first = tag.find_first_not_of('-');
    return first == std::string::npos ? std::string("NOTAG") : tag.substr(first);
}

}  // namespace

// NFKD splits an accented letter into its base and combining marks, and the marks are then
// dropped. Punctuation turns into blanks, so runs of it vanish when the words are split: "L'été :
// fin" becomes "L.Ete.Fin".
std::string clean_title(std::string_view title) {
    static const re::Regex punctuation(R"([.'’`\-_:;,!?+*~/\\|()[\]{}])");
    std::u32string bare;
    for (char32_t c : uni::to_u32(uni::nfkd(title)))
        if (uni::combining_class(c) == 0) bare += c;
    std::string spaced = punctuation.sub(" ", core::str::replace_all(uni::to_utf8(bare), "&", "And"));
    std::vector<std::string> words = uni::split_ws(spaced);
    for (std::string &word : words) word = uni::capitalize(word);
    return core::str::join(words, ".");
}

TitleField title_field(std::string_view title) {
    TitleField field;
    const std::u32string given = uni::to_u32(title);
    const std::u32string latin = core::vexa::latin_letters(given);
    field.transliterated = latin != given;
    // words_only comes before clean_title, whose own punctuation list is shorter: "Rock #1" loses
    // its "#" here and gives "Rock.1".
    field.text = admitted_dotted(clean_title(uni::to_utf8(core::vexa::words_only(latin))));
    // Judged on the title as given, under the plain rules alone. A "?" or ":" that clean_title
    // already turns into a break is not reported, whereas a "#" is.
    field.replaced = holds_refused_ascii(clean_title(title));
    return field;
}

// Atmos outweighs the rest: an Atmos track with 6 channels beats a plain one with 8. The result
// points into `tracks`, so it lasts no longer than that vector, and is null when the vector is
// empty.
const AudioTrack *primary_audio_track(const std::vector<AudioTrack> &tracks) {
    const AudioTrack *best = nullptr;
    for (const AudioTrack &track : tracks) {
        if (best == nullptr || std::tuple(int(track.atmos), track.channels, track.bitrate) >
                                   std::tuple(int(best->atmos), best->channels, best->bitrate))
            best = &track;
    }
    return best;
}

std::string assemble_release_name(const NameRequest &request, const AnalysisView &analysis) {
    std::vector<std::string> parts{request.title};

    if (!request.tv_tag.empty()) {
        std::string tv_field = core::str::replace_all(core::str::replace_all(uni::upper(request.tv_tag), " ", "."), "-", ".");
        bool complete_series = tv_field == "INTEGRALE";
        // A complete series or a complete first season takes the year, placed before its tag:
        // "Integrale S01" gives the year, then "S01.INTEGRALE". Other tags, such as
        // "S02.INTEGRALE" or "S01E02", go in without it.
        bool complete_first_season = !complete_series && tv_field.find("INTEGRALE") != std::string::npos &&
                                     tv_field.find("S01") != std::string::npos;
        if (complete_series || complete_first_season) {
            if (!request.year.empty()) parts.push_back(request.year);
            parts.push_back(complete_series ? "INTEGRALE" : "S01.INTEGRALE");
        } else {
            parts.push_back(tv_field);
        }
    } else {
        if (!request.year.empty()) parts.push_back(request.year);
        bool doc = request.is_doc;
        // DOC may come from the flag or from a modifier and is written once, right after the year;
        // the loop below therefore skips it.
        for (const std::string &modifier : request.modifiers) doc = doc || uni::upper(modifier) == "DOC";
        if (doc) parts.push_back("DOC");
    }

    for (const std::string &modifier : request.modifiers) {
        if (modifier.empty()) continue;
        std::string key = uni::upper(modifier);
        if (key == "DOC") continue;
        bool seen = false;
        // Compared, whatever the case, with each part so far, so a modifier given twice or already
        // present as a field is not repeated.
        for (const std::string &part : parts) seen = seen || uni::upper(part) == key;
        if (!seen) parts.push_back(modifier);
    }

    if (!request.language_override.empty()) {
        parts.push_back(request.language_override);
    } else {
        std::vector<std::string> languages = analysis.detected_language_tags();
        parts.push_back(languages.empty() ? std::string("VFF") : core::str::join(languages, "."));
    }

    parts.push_back(analysis.resolution_tag());
    parts.push_back(source_field(request.source));

    if (!request.release_type.empty() && uni::upper(request.release_type) != "NONE")
        parts.push_back(request.release_type);

    if (!request.color_profile_override.empty()) {
        // An "SDR" override writes nothing, yet it still counts as set, so the analysis is not
        // asked for its tag.
        if (uni::upper(request.color_profile_override) != "SDR") parts.push_back(request.color_profile_override);
    } else {
        std::string hdr = analysis.hdr_color_tag();
        if (!hdr.empty() && hdr != "SDR") parts.push_back(hdr);
    }

    if (!request.audio_codec_override.empty()) {
        parts.push_back(request.audio_codec_override);
    } else {
        std::vector<AudioTrack> tracks = analysis.audio_tracks();
        const AudioTrack *primary = primary_audio_track(tracks);
        // `primary` points into `tracks`, which must still be alive for this call. Without any
        // track the name gets a default codec.
        parts.push_back(primary ? primary->codec_field() : std::string("EAC3.5.1"));
    }

    if (!request.video_codec_override.empty()) {
        parts.push_back(request.video_codec_override);
    } else {
        std::string codec = analysis.video_codec_tag();
        bool remux = !request.release_type.empty() && uni::upper(request.release_type) == "REMUX";
        // For a web source that is not a remux, "HEVC" is written "H265" and "x264" is written
        // "H264". A video codec override does not pass through here.
        if (!remux && is_web_source(request.source)) {
            if (codec == "HEVC") codec = "H265";
            else if (codec == "x264") codec = "H264";
        }
        parts.push_back(codec);
    }

    // An empty part, such as an empty resolution tag, leaves two dots side by side after the join;
    // this brings them back to one.
    static const re::Regex dot_runs(R"(\.+)");
    std::string name = core::str::join(parts, ".") + "-" + team_tag(request.team);
    // Only a run of two or more dots changes; most names have none.
    return name.find("..") == std::string::npos ? name : dot_runs.sub(".", name);
}

}  // namespace core::namer
