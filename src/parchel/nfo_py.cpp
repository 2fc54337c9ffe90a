#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/held_writes.h"
#include "common/strings.h"
#include "common/unicode.h"
#include "parchel/nfo.h"
#include "parchel/parchel.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

std::optional<double> number_attr(py::handle obj, const char *name) {
    py::object value = py::getattr(obj, name, py::none());
    if (value.is_none()) return std::nullopt;
    PyObject *as_float = PyNumber_Float(value.ptr());
    if (as_float == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const double number = PyFloat_AsDouble(as_float);
    Py_DECREF(as_float);
    return number;
}

// A width or height as a whole number; one no picture can have (not finite,
// beyond 64 bits) counts as missing.
long long pixel_count(std::optional<double> number) {
    if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return 0;
    return static_cast<long long>(*number);
}

bool flag_attr(py::handle obj, const char *name) {
    return core::truth(py::getattr(obj, name, py::bool_(false)));
}

// Our own NFO generator: the release's title and year, the source and the
// track lines of the analyser's record of the video.
struct NfoGenerator {
    std::string title;
    std::string year;
    std::string source;
    std::string imdb = core::parchel::PLACEHOLDER_IMDB;
    std::vector<core::parchel::VideoTrack> videos;
    std::vector<core::parchel::AudioTrack> audio;
    std::vector<core::parchel::SubtitleTrack> subtitles;

    // The template filled with the host's str.format rules and the template
    // variables alone, so that any other placeholder ({title} included) raises
    // KeyError and a malformed one ValueError or IndexError. Texts made from a
    // file name take part with their own undecodable bytes.
    std::string run(const std::string &template_text, const core::parchel::TemplateVars &vars,
                    core::args::TextCarrier &texts) const {
        py::dict values;
        for (const auto &[name, value] : vars) values[py::str(name)] = texts.give(value);
        return texts.text(py::str(template_text).attr("format")(**values), "template");
    }
};

NfoGenerator make_generator(py::handle analysis, std::string title, std::string year,
                            std::string source, core::args::TextCarrier &texts) {
    NfoGenerator nfo;
    nfo.title = std::move(title);
    nfo.year = std::move(year);
    nfo.source = std::move(source);
    core::parchel::VideoTrack video;
    video.codec = texts.attr(analysis, "video_format");
    if (video.codec.empty()) video.codec = texts.attr(analysis, "video_codec_tag");
    video.profile = texts.attr(analysis, "video_format_profile");
    video.width = pixel_count(number_attr(analysis, "width"));
    video.height = pixel_count(number_attr(analysis, "height"));
    video.framerate = number_attr(analysis, "framerate");
    video.bitrate_kbps = number_attr(analysis, "video_bitrate");
    video.hdr = texts.attr(analysis, "hdr_color_tag");
    if (!video.codec.empty() || video.width > 0) nfo.videos.push_back(video);

    for (py::handle track : py::getattr(analysis, "audio_tracks", py::list())) {
        core::parchel::AudioTrack audio;
        audio.language = texts.attr(track, "language");
        audio.codec = texts.attr(track, "clean_codec");
        if (audio.codec.empty()) audio.codec = texts.attr(track, "format");
        audio.channels = texts.attr(track, "channel_str");
        audio.is_atmos = flag_attr(track, "is_atmos");
        // The analyser gives audio bit rates in bits per second.
        if (auto bits = number_attr(track, "bitrate")) audio.bitrate_kbps = *bits / 1000.0;
        audio.title = texts.attr(track, "title");
        nfo.audio.push_back(audio);
    }
    for (py::handle track : py::getattr(analysis, "subtitle_tracks", py::list())) {
        nfo.subtitles.push_back({texts.attr(track, "language"), texts.attr(track, "format"),
                                 flag_attr(track, "is_forced"), texts.attr(track, "title")});
    }
    return nfo;
}

py::object as_path(py::handle value) { return py::module_::import("pathlib").attr("Path")(value); }

// Text mode: each line feed becomes the platform's line end. Written whole or
// not at all: a full disk must not leave a truncated NFO, or an empty
// template that every later NFO would use.
void write_text(py::handle path, const core::args::CarriedText &content) {
    py::module_ os = py::module_::import("os");
    const std::string raw_path = os.attr("fsencode")(path).cast<std::string>();
    // In the folder of a release being made, through the folder its run holds.
    const core::paths::PlaceToWrite target = core::paths::place_to_write(raw_path);
    if (target.held.fd < 0) path.attr("parent").attr("mkdir")("parents"_a = true, "exist_ok"_a = true);
    const std::string line_end = os.attr("linesep").cast<std::string>();
    // Undecodable bytes of a release name go back to the file as they were.
    const std::string data = content.derived(line_end == "\n" ? content.utf8
                                                              : core::str::replace_all(content.utf8, "\n", line_end))
                                 .bytes();
    py::gil_scoped_release unlocked;
    core::files::write_over(target.place, data);
}

// Why a template folder cannot be made or written that comes with the
// installation itself: read-only, not ours, or its name taken by a file. A
// full disk or a failing device is no such case and reaches the caller.
bool installation_unwritable(py::handle code) {
    if (code.is_none()) return false;
    const long value = code.cast<long>();
    return value == EACCES || value == EPERM || value == EROFS || value == EEXIST || value == ENOTDIR;
}

py::str build_nfo(py::object self_object, py::object file_path, py::object release_name_arg,
                      py::object source_arg, py::object team_arg, py::object cinezo_info,
                      py::object template_name_arg, py::object synopsis_override_arg,
                      py::object include_ascii_art_arg, py::object banner_text_arg) {
    core::args::TextCarrier texts;
    const std::string release_name = texts.text(release_name_arg, "release_name");
    const std::string source = core::args::text(source_arg, "source");
    const std::string team = core::args::text(team_arg, "team");
    const std::string template_name = core::args::text(template_name_arg, "template_name");
    const std::string synopsis_override = texts.optional_text(synopsis_override_arg, "synopsis_override");
    const std::string banner_text = texts.optional_text(banner_text_arg, "banner_text");
    const bool include_ascii_art = core::truth(include_ascii_art_arg);
    const Parchel &self = self_object.cast<const Parchel &>();

    py::object analyzer = py::module_::import("core.analyzer").attr("MediaAnalyzer");

    const bool has_record = !cinezo_info.is_none();
    std::string title_fr;
    std::string year;
    std::string overview;
    if (has_record) {
        title_fr = texts.attr(cinezo_info, "title_fr");
        py::object record_year = py::getattr(cinezo_info, "year", py::none());
        if (!record_year.is_none() && core::truth(record_year)) {
            year = py::str(record_year).cast<std::string>();
        }
        overview = texts.attr(cinezo_info, "overview");
    }
    if (year.empty()) year = core::parchel::current_year();

    const NfoGenerator nfo =
        make_generator(analyzer.attr("analyze")(file_path),
                       core::parchel::release_title(title_fr, release_name), year, source, texts);

    std::string banner;
    if (include_ascii_art) {
        core::args::CarriedText text{banner_text, texts.carries_surrogates};
        if (text.utf8.empty()) text = self.banner_text;
        if (text.utf8.empty()) text = {core::parchel::DEFAULT_BANNER_TEXT, false};
        banner = self_object.attr("generate_ascii_banner")(text.str()).cast<std::string>();
    }

    std::vector<std::string> video_blocks;
    for (const auto &lines : core::parchel::video_print(nfo.videos)) {
        video_blocks.push_back(core::str::join(lines, "\n"));
    }
    const std::string videos_pretty = core::str::join(video_blocks, "\n");
    const std::string audio_pretty =
        core::str::replace_all(core::str::join(core::parchel::audio_print(nfo.audio), "\n"), ", ,", ",");
    const std::string subtitles_pretty =
        core::str::join(core::parchel::subtitle_print(nfo.subtitles), "\n");

    std::string synopsis = synopsis_override;
    if (synopsis.empty()) synopsis = overview;

    // The template is settled (and written when missing) before the analyser's
    // report is asked for, so a failing analyser still leaves the default template.
    // An installation where it cannot be written (read-only, or "templates"
    // taken by a file) uses the default one as it stands.
    py::object template_path = as_path(self.template_dir).attr("joinpath")(template_name);
    std::optional<std::string> built_in;
    if (!core::truth(template_path.attr("exists")())) {
        const core::args::CarriedText default_template =
            core::args::carried_text(self_object.attr("get_default_pynfogen_template")(), "template");
        try {
            write_text(template_path, default_template);
        } catch (py::error_already_set &error) {
            if (!error.matches(PyExc_OSError) || !installation_unwritable(error.value().attr("errno"))) throw;
            built_in = default_template.utf8;
        } catch (const core::FileError &error) {
            if (!installation_unwritable(py::int_(error.code))) throw;
            built_in = default_template.utf8;
        }
    }
    const std::string template_text =
        built_in ? *built_in : template_path.attr("read_text")("encoding"_a = "utf-8").cast<std::string>();

    // The report of the file without the lines that carry its local path: it
    // serves both the raw_mediainfo variable and the technical section.
    const std::string report = core::parchel::clean_mediainfo_report(
        analyzer.attr("extract_clean_raw_text")(file_path).cast<std::string>());

    const core::parchel::TemplateVars vars = {
        {"nfo_banner", core::uni::strip(banner)},
        {"release_name", release_name},
        {"team", team},
        {"source", source},
        {"synopsis", synopsis},
        {"videos_pretty", videos_pretty},
        {"audio_pretty", audio_pretty},
        {"subtitles_pretty", subtitles_pretty},
        {"raw_mediainfo", report},
    };

    std::string filled;
    try {
        filled = nfo.run(template_text, vars, texts);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_KeyError) && !error.matches(PyExc_ValueError) &&
            !error.matches(PyExc_IndexError)) {
            throw;
        }
        filled = core::parchel::plain_substitute(template_text, vars);
    }
    return texts.give(core::parchel::assemble_nfo(filled, report));
}

py::object save_nfo(py::object, py::object nfo_content, py::object output_path) {
    const core::args::CarriedText content = core::args::carried_text(nfo_content, "nfo_content");
    py::object path = as_path(output_path);
    write_text(path, content);
    return path;
}

}  // namespace

void bind_parchel_nfo(py::module_ &, ParchelClass &cls) {
    cls.def("build_nfo", &build_nfo, py::arg("file_path"), py::arg("release_name"),
            py::arg("source") = "UHD.BLURAY", py::arg("team") = "ZORVAN",
            py::arg("cinezo_info") = py::none(),
            py::arg("template_name") = "pynfogen_template.txt",
            py::arg("synopsis_override") = py::none(), py::arg("include_ascii_art") = true,
            py::arg("banner_text") = py::none())
        .def("get_default_pynfogen_template",
             [](py::object) { return std::string(core::parchel::DEFAULT_TEMPLATE); })
        .def("save_nfo", &save_nfo, py::arg("nfo_content"), py::arg("output_path"));
}
