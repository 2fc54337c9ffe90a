#include "common/args.h"
#include "common/module_init.h"
#include "namer/namer.h"

namespace py = pybind11;
using namespace pybind11::literals;

// No state and no constructor: both operations are static.
struct VexaNamer {};

namespace {

// A field of the analysis that ends up as a name part must be text.
std::string analysis_text(const py::object &analysis, const char *attribute) {
    py::object value = analysis.attr(attribute);
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string("Analyse : '") + attribute + "' doit être un texte (reçu " +
                             Py_TYPE(value.ptr())->tp_name + ")");
    return value.cast<std::string>();
}

std::vector<std::string> language_tags(const py::object &analysis) {
    py::object tags = analysis.attr("detected_language_tags");
    std::vector<std::string> out;
    if (!core::args::flag(tags)) return out;
    for (py::handle tag : tags) {
        if (!PyUnicode_Check(tag.ptr()))
            throw py::type_error(std::string("Analyse : 'detected_language_tags' doit contenir des textes (reçu ") +
                                 Py_TYPE(tag.ptr())->tp_name + ")");
        out.push_back(tag.cast<std::string>());
    }
    return out;
}

double sort_number(py::handle value) {
    double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return number;
}

std::vector<namer::AudioTrack> audio_tracks(const py::object &analysis) {
    py::object tracks = analysis.attr("audio_tracks");
    std::vector<namer::AudioTrack> out;
    if (!core::args::flag(tracks)) return out;
    py::list listed(tracks);
    // A lone track is never compared, so its key values need not be numbers.
    bool compared = listed.size() > 1;
    for (py::handle handle : listed) {
        py::object track = py::reinterpret_borrow<py::object>(handle);
        namer::AudioTrack entry;
        entry.atmos = core::args::flag(track.attr("is_atmos"));
        py::object channels = track.attr("channels");
        py::object bitrate = track.attr("bitrate");
        if (compared) {
            entry.channels = sort_number(channels);
            entry.bitrate = core::args::flag(bitrate) ? sort_number(bitrate) : 0.0;
        }
        entry.codec_field = [track] {
            return py::str(track.attr("clean_codec")).cast<std::string>() + "." +
                   py::str(track.attr("channel_str")).cast<std::string>();
        };
        out.push_back(std::move(entry));
    }
    return out;
}

namer::AnalysisView view_of(const py::object &analysis) {
    return {
        [analysis] { return language_tags(analysis); },
        [analysis] { return analysis_text(analysis, "resolution_tag"); },
        [analysis] {
            py::object hdr = analysis.attr("hdr_color_tag");
            return core::args::flag(hdr) ? analysis_text(analysis, "hdr_color_tag") : std::string();
        },
        [analysis] { return audio_tracks(analysis); },
        [analysis] { return analysis_text(analysis, "video_codec_tag"); },
    };
}

std::string optional_text(const py::object &value, const char *param) {
    return core::args::optional_text(value, param).value_or(std::string());
}

py::object build_release_name(py::handle module, py::object title, py::object year, py::object analysis,
                              py::object tv_tag, py::object source, py::object release_type, py::object team,
                              py::object modifiers, py::object language_override,
                              py::object audio_codec_override, py::object video_codec_override,
                              py::object color_profile_override, py::object is_doc) {
    namer::NameRequest request;
    request.title = core::args::text(title, "title");
    if (std::optional<py::int_> number =
            year.is_none() ? std::nullopt : std::optional(core::args::integer_object(year, "year"));
        number && *number > py::int_(0))
        request.year = py::str(*number).cast<std::string>();
    request.tv_tag = optional_text(tv_tag, "tv_tag");
    request.source = core::args::text(source, "source");
    request.release_type = core::args::text(release_type, "release_type");
    request.team = core::args::text(team, "team");
    if (std::optional<py::list> listed = core::args::optional_list(modifiers, "modifiers"))
        for (py::handle modifier : *listed) request.modifiers.push_back(core::args::text(modifier, "modifiers"));
    request.language_override = optional_text(language_override, "language_override");
    request.audio_codec_override = optional_text(audio_codec_override, "audio_codec_override");
    request.video_codec_override = optional_text(video_codec_override, "video_codec_override");
    request.color_profile_override = optional_text(color_profile_override, "color_profile_override");
    request.is_doc = core::args::flag(is_doc);

    std::string name = namer::assemble_release_name(request, view_of(analysis));

    // The checker is looked up at call time, so a replaced module attribute is honoured.
    py::object answer = py::reinterpret_borrow<py::object>(module)
                            .attr("VexaRuleGuardian")
                            .attr("lint_and_fix")("release_name"_a = name,
                                                  "detected_res"_a = analysis.attr("resolution_tag"),
                                                  "source"_a = source, "release_type"_a = release_type);
    // Unpacked as a pair: any iterable of exactly two items.
    PyObject *items = PySequence_Tuple(answer.ptr());
    if (items == nullptr) PyErr_Clear();
    py::object pair = py::reinterpret_steal<py::object>(items);
    if (!pair || PyTuple_GET_SIZE(pair.ptr()) != 2)
        throw py::type_error(std::string("VexaRuleGuardian.lint_and_fix doit rendre une paire (reçu ") +
                             Py_TYPE(answer.ptr())->tp_name + ")");
    py::object final_name = pair[py::int_(0)];
    if (!PyUnicode_Check(final_name.ptr()))
        throw py::type_error(std::string("VexaRuleGuardian.lint_and_fix doit rendre un nom texte (reçu ") +
                             Py_TYPE(final_name.ptr())->tp_name + ")");
    return final_name;
}

}  // namespace

CORE_MODULE(namer, m) {
    m.attr("MediaAnalysis") = py::module_::import("core.analyzer").attr("MediaAnalysis");
    m.attr("VexaRuleGuardian") = py::module_::import("core.validator").attr("VexaRuleGuardian");

    py::handle module = m;  // the module host keeps the module alive
    py::class_<VexaNamer> cls(m, "VexaNamer");
    cls.def_static(
        "clean_title",
        [](py::object title) { return namer::clean_title(core::args::text(title, "title")); }, py::arg("title"));
    cls.def_static(
        "build_release_name",
        [module](py::object title, py::object year, py::object analysis, py::object tv_tag, py::object source,
                 py::object release_type, py::object team, py::object modifiers, py::object language_override,
                 py::object audio_codec_override, py::object video_codec_override,
                 py::object color_profile_override, py::object is_doc) {
            return build_release_name(module, title, year, analysis, tv_tag, source, release_type, team, modifiers,
                                      language_override, audio_codec_override, video_codec_override,
                                      color_profile_override, is_doc);
        },
        py::arg("title"), py::arg("year"), py::arg("analysis"), py::arg("tv_tag") = py::none(),
        py::arg("source") = "UHD.BLURAY", py::arg("release_type") = "REMUX", py::arg("team") = "ZORVAN",
        py::arg("modifiers") = py::none(), py::arg("language_override") = py::none(),
        py::arg("audio_codec_override") = py::none(), py::arg("video_codec_override") = py::none(),
        py::arg("color_profile_override") = py::none(), py::arg("is_doc") = false);
}
