/*
 * Exposes the release-name builder to Python. An argument list is converted into a NameRequest,
 * the analysis object is wrapped in getters, core::namer assembles the name, and the Python rule
 * checker has the last word on it. Both builders share this path and differ in whether the
 * correction notes are returned with the name. The order of the steps matters, as it settles which
 * error a caller sees when several inputs are bad.
 */
#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"
#include "common/strings.h"
#include "namer/namer.h"

#include <tuple>

namespace py = pybind11;
using namespace pybind11::literals;

// No state and no constructor: both operations are static.
struct VexaNamer {};

namespace {

// A field of the analysis that ends up as a name part must be text.
std::string analysis_text(const py::object &analysis, const char *name) {
    // The type is checked rather than converted, so a None raises here instead of reaching the
    // name as the word "None".
    py::object value = analysis.attr(name);
    if (!PyUnicode_Check(value.ptr()))
        throw core::TypeError(std::string("Analyse : '") + name + "' doit être un texte (reçu " +
                              Py_TYPE(value.ptr())->tp_name + ")");
    return value.cast<std::string>();
}

// A None or empty attribute gives an empty list, for which assemble_release_name has a default
// tag. One item that is not text refuses the whole list.
std::vector<std::string> language_tags(const py::object &analysis) {
    py::object tags = analysis.attr("detected_language_tags");
    std::vector<std::string> out;
    if (!core::truth(tags)) return out;
    for (py::handle tag : tags) {
        if (!PyUnicode_Check(tag.ptr()))
            throw core::TypeError(std::string("Analyse : 'detected_language_tags' doit contenir des textes (reçu ") +
                                  Py_TYPE(tag.ptr())->tp_name + ")");
        out.push_back(tag.cast<std::string>());
    }
    return out;
}

double sort_number(py::handle value) {
    double number = PyFloat_AsDouble(value.ptr());
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and for a failure; the pending Python
    // exception tells them apart.
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return number;
}

// Copies the sort keys of each track into plain values, so that primary_audio_track can compare
// them without calling Python. The codec text stays behind a callback.
std::vector<core::namer::AudioTrack> audio_tracks(const py::object &analysis) {
    py::object tracks = analysis.attr("audio_tracks");
    std::vector<core::namer::AudioTrack> out;
    if (!core::truth(tracks)) return out;
    // Turned into a list first, because the tracks must be counted before they are walked and an
    // iterator could not do both.
    py::list listed(tracks);
    // A lone track is never compared, so its key values need not be numbers.
    bool compared = listed.size() > 1;
    for (py::handle handle : listed) {
        py::object track = py::reinterpret_borrow<py::object>(handle);
        core::namer::AudioTrack entry;
        entry.atmos = core::truth(track.attr("is_atmos"));
        py::object channels = track.attr("channels");
        py::object bitrate = track.attr("bitrate");
        if (compared) {
            entry.channels = sort_number(channels);
            // A missing bitrate (None) has no number to convert and ranks as 0. Channels have no
            // such fallback: with two or more tracks, a None there raises.
            entry.bitrate = core::truth(bitrate) ? sort_number(bitrate) : 0.0;
        }
        // The lambda owns a reference to the track and reads the two attributes when called, so a
        // track that is not chosen never has its codec read. A codec "EAC3" with channels "5.1"
        // gives "EAC3.5.1".
        entry.codec_field = [track] {
            return py::str(track.attr("clean_codec")).cast<std::string>() + "." +
                   py::str(track.attr("channel_str")).cast<std::string>();
        };
        out.push_back(std::move(entry));
    }
    return out;
}

// Each lambda keeps the analysis alive and reads it when called, so a bad attribute raises from
// inside assemble_release_name, and not at all when an override makes it unneeded. The
// initialisers follow the field order of AnalysisView: several getters share one type, so swapping
// two of them would still compile.
core::namer::AnalysisView view_of(const py::object &analysis) {
    return {
        [analysis] { return language_tags(analysis); },
        [analysis] { return analysis_text(analysis, "resolution_tag"); },
        [analysis] {
            // None or an empty value means no tag; any other value must be text, or analysis_text
            // raises.
            py::object hdr = analysis.attr("hdr_color_tag");
            return core::truth(hdr) ? analysis_text(analysis, "hdr_color_tag") : std::string();
        },
        [analysis] { return audio_tracks(analysis); },
        [analysis] { return analysis_text(analysis, "video_codec_tag"); },
    };
}

// The name and the French notes of what was corrected to make it one that
// Vexa admits (empty when nothing was).
struct CheckedName {
    py::object name;
    py::list notes;
};

// Runs in a fixed order: the arguments, the title, the analysis, then the checker. A bad argument
// is thus reported before the analysis is read, and the checker sees nothing but a fully assembled
// name.
CheckedName build_checked_name(py::object title, py::object year, py::object analysis, py::object tv_tag,
                               py::object source, py::object release_type, py::object team, py::object modifiers,
                               py::object language_override, py::object audio_codec_override,
                               py::object video_codec_override, py::object color_profile_override,
                               py::object is_doc) {
    core::namer::NameRequest request;
    // Undecodable file-name bytes (lone surrogates) are carried through and given back in the name.
    core::args::TextCarrier take;
    // Kept apart from the request, which receives the cleaned field later; the refusal message
    // needs the title as it was given.
    const std::string given_title = take.text(title, "title");
    // A flag is no year, though the host counts it among its integers.
    if (PyBool_Check(year.ptr())) core::args::refuse("year", "int", year);
    // None, zero and a negative number all leave request.year empty, and the name then has no
    // year. The comparison and the conversion to digits stay on the Python integer, so a huge
    // value does not overflow a C++ type.
    if (std::optional<py::int_> number =
            year.is_none() ? std::nullopt : std::optional(core::args::integer_object(year, "year"));
        number && *number > py::int_(0))
        request.year = py::str(*number).cast<std::string>();
    request.tv_tag = take.optional_text(tv_tag, "tv_tag");
    request.source = take.text(source, "source");
    request.release_type = take.text(release_type, "release_type");
    request.team = take.text(team, "team");
    std::optional<py::list> listed = core::args::optional_list(modifiers, "modifiers");
    request.language_override = take.optional_text(language_override, "language_override");
    request.audio_codec_override = take.optional_text(audio_codec_override, "audio_codec_override");
    request.video_codec_override = take.optional_text(video_codec_override, "video_codec_override");
    request.color_profile_override = take.optional_text(color_profile_override, "color_profile_override");
    request.is_doc = core::truth(is_doc);
    // The modifiers' items are checked after every argument, when the name reaches them.
    if (listed)
        for (py::handle modifier : *listed) request.modifiers.push_back(take.text(modifier, "modifiers"));

    // A name without a title would name nothing: refused before anything is built from it.
    const core::namer::TitleField field = core::namer::title_field(given_title);
    // A title such as "?!" ends here: both signs become blanks, no word is left, and the field is
    // empty.
    if (field.text.empty())
        throw core::ValueError("Titre inutilisable pour un nom de release : « " +
                                   core::str::visible_controls(given_title) +
                                   " » ne donne aucune lettre ni aucun chiffre, même écrit en lettres latines.",
                               take.carries_surrogates);
    request.title = field.text;
    CheckedName checked;
    // The notes follow the order of the work: first the two about the title, then the one about
    // the other fields, added after the checker has answered.
    if (field.transliterated) checked.notes.append(py::str("titre translittéré en lettres latines"));
    if (field.replaced) checked.notes.append(py::str("caractères non admis du titre remplacés"));

    const std::string name = core::namer::assemble_release_name(request, view_of(analysis));
    py::str assembled = take.give(name);

    // The checker is looked up at call time, so a replaced module attribute is honoured.
    py::object checker = core::module_attr("VexaRuleGuardian").attr("lint_and_fix");
    // The checker gets the source and release type as the caller passed them, not as the name
    // spells them: a source "BDMV" arrives as such although the name says "BluRay".
    py::object answer = checker("release_name"_a = assembled,
                                "detected_res"_a = analysis.attr("resolution_tag"), "source"_a = source,
                                "release_type"_a = release_type);
    // Unpacked as a pair: any iterable of exactly two items. An error raised
    // while it is iterated reaches the caller as it was raised.
    const bool iterable = Py_TYPE(answer.ptr())->tp_iter != nullptr || PySequence_Check(answer.ptr());
    py::object pair;
    if (iterable) {
        // PySequence_Tuple gives a new reference, hence the steal, or null with a Python error
        // set, which is passed on as it is.
        pair = py::reinterpret_steal<py::object>(PySequence_Tuple(answer.ptr()));
        if (!pair) throw py::error_already_set();
    }
    // An answer that is not iterable leaves `pair` null. That is tested first, because
    // PyTuple_GET_SIZE reads the object without any check.
    if (!pair || PyTuple_GET_SIZE(pair.ptr()) != 2)
        throw core::TypeError(std::string("VexaRuleGuardian.lint_and_fix doit rendre une paire (reçu ") +
                              Py_TYPE(answer.ptr())->tp_name + ")");
    checked.name = pair[py::int_(0)];
    if (!PyUnicode_Check(checked.name.ptr()))
        throw core::TypeError(std::string("VexaRuleGuardian.lint_and_fix doit rendre un nom texte (reçu ") +
                              Py_TYPE(checked.name.ptr())->tp_name + ")");
    // Compared by value: a checker that returns a new but equal string adds no note.
    if (!checked.name.equal(assembled)) checked.notes.append(py::str("caractères non admis des étiquettes remplacés"));
    return checked;
}

// The two name builders take the same arguments; they differ only in what
// they give back of the checked name.
template <typename Give>
auto name_builder(Give give) {
    // The thirteen parameters are written out because pybind11 reads the signature from the
    // callable, which it could not do with a generic lambda.
    return [give](py::object title, py::object year, py::object analysis, py::object tv_tag, py::object source,
                  py::object release_type, py::object team, py::object modifiers, py::object language_override,
                  py::object audio_codec_override, py::object video_codec_override,
                  py::object color_profile_override, py::object is_doc) {
        return give(build_checked_name(title, year, analysis, tv_tag, source, release_type, team, modifiers,
                                       language_override, audio_codec_override, video_codec_override,
                                       color_profile_override, is_doc));
    };
}

}  // namespace

CORE_MODULE(namer, m) {
    // Both modules are imported while this one loads, so an error in either makes this import fail
    // too.
    m.attr("MediaAnalysis") = py::module_::import("core.analyzer").attr("MediaAnalysis");
    m.attr("VexaRuleGuardian") = py::module_::import("core.validator").attr("VexaRuleGuardian");

    py::class_<VexaNamer> cls(m, "VexaNamer");
    cls.def_static(
        "clean_title", core::args::text_rule(&core::namer::clean_title, "title"), py::arg("title"));
    cls.def_static(
        "title_field", core::args::text_rule([](std::string_view title) { return core::namer::title_field(title).text; }, "title"),
        py::arg("title"));
    // One list of names and defaults serves both builders, so their signatures cannot drift apart.
    // pybind11 pairs the entries with the lambda's parameters by position: a new argument goes in
    // the same place in both. The first three have no default and must be given.
    auto name_args = [] {
        return std::make_tuple(py::arg("title"), py::arg("year"), py::arg("analysis"), py::arg("tv_tag") = py::none(),
                               py::arg("source") = "UHD.BLURAY", py::arg("release_type") = "REMUX",
                               py::arg("team") = "ZORVAN", py::arg("modifiers") = py::none(),
                               py::arg("language_override") = py::none(), py::arg("audio_codec_override") = py::none(),
                               py::arg("video_codec_override") = py::none(),
                               py::arg("color_profile_override") = py::none(), py::arg("is_doc") = false);
    };
    // Spreads the tuple into separate arguments, the form in which def_static takes its py::arg
    // entries.
    std::apply(
        [&](auto &&...args) {
            cls.def_static("build_release_name", name_builder([](CheckedName checked) { return checked.name; }),
                           args...);
            cls.def_static(
                "build_checked_release_name",
                name_builder([](CheckedName checked) { return py::make_tuple(checked.name, checked.notes); }),
                args...);
        },
        name_args());
}
