#include "analyzer/media_tags.h"
#include "analyzer/mediainfo_helper.h"
#include "analyzer/mkv_health.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/dataclass.h"
#include "common/errors.h"
#include "common/module_init.h"
#include "common/py_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <list>
#include <string>
#include <unordered_map>

namespace py = pybind11;
using namespace pybind11::literals;
namespace dc = core::dc;
namespace an = core::analyzer;

namespace {

// The record classes as the module body made them.
const py::object &audio_record() { return core::kept([] { return core::module_attr("AudioTrack"); }); }
const py::object &subtitle_record() { return core::kept([] { return core::module_attr("SubtitleTrack"); }); }
const py::object &analysis_record() { return core::kept([] { return core::module_attr("MediaAnalysis"); }); }

// Analyses by file, least recently used first out, within a memory budget:
// an arrival folder of thousands of videos stays cached, and a watcher
// running for months meets an endless stream of files. Touched only under
// the GIL.
class AnalysisCache {
public:
    py::object find(const std::string &key, long long size, long long mtime_ns) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return py::object();
        if (it->second.size != size || it->second.mtime_ns != mtime_ns) {
            erase(key);
            return py::object();
        }
        order_.splice(order_.end(), order_, it->second.position);
        return it->second.record;
    }

    void put(const std::string &key, long long size, long long mtime_ns, py::object record,
             size_t cost, size_t budget) {
        erase(key);
        if (cost > budget) return;
        while (!order_.empty() && bytes_ + cost > budget) erase(order_.front());
        order_.push_back(key);
        entries_.emplace(key, Entry{size, mtime_ns, std::move(record), cost, std::prev(order_.end())});
        bytes_ += cost;
    }

    void erase(const std::string &key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        bytes_ -= it->second.cost;
        order_.erase(it->second.position);
        entries_.erase(it);
    }

    size_t count() const { return entries_.size(); }
    size_t bytes() const { return bytes_; }

private:
    struct Entry {
        long long size;
        long long mtime_ns;
        py::object record;
        size_t cost;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // least recently used first
    size_t bytes_ = 0;
};

// Never destroyed: releasing Python objects after finalisation would crash.
AnalysisCache &cache() {
    static auto *entries = new AnalysisCache();
    return *entries;
}

size_t cache_budget() {
    const long long n = core::args::integer(core::module_attr("ANALYSIS_CACHE_BYTES"),
                                            "ANALYSIS_CACHE_BYTES");
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// What one cached analysis holds in memory, counted high: the record with
// its attribute table, its path object, each text and track object, and
// the key in the cache's own tables.
size_t entry_cost(const an::Analysis &a, const std::string &key) {
    constexpr size_t kRecord = 2048, kTrack = 1024, kText = 80;
    size_t cost = kRecord + 4 * key.size();
    for (const std::string *text : {&a.internal_title, &a.container, &a.resolution_tag,
                                    &a.hdr_color_tag, &a.video_codec_tag, &a.video_format,
                                    &a.video_format_profile})
        cost += kText + text->size();
    for (const std::string &tag : a.language_tags) cost += kText + tag.size();
    for (const an::AudioInfo &t : a.audio)
        cost += kTrack + 5 * kText + t.language.size() + t.title.size() + t.format.size() +
                t.clean_codec.size() + t.channel_str.size();
    for (const an::SubtitleInfo &t : a.subtitles)
        cost += kTrack + 3 * kText + t.language.size() + t.title.size() + t.format.size();
    return cost;
}

// The path of a str or os.PathLike argument, as text.
py::str path_text(py::handle value, const char *param) {
    return core::paths::text(core::paths::native(core::args::fs_path(value, param)));
}

struct Target {
    py::object path;     // resolved pathlib.Path, surrogate-escaped where the name is not UTF-8
    std::string fs;      // its bytes in the file system's encoding: opens the file, keys the cache
    std::string shown;   // its text for messages and the report, undecodable bytes as U+FFFD
    std::string name;    // the last component, shown the same way
    bool shown_is_exact;  // false when `shown` would name another file
};

// File-system bytes as readable text: os.fsdecode would keep lone surrogates,
// which no message can carry.
std::string shown_text(const py::bytes &fs) {
    py::object encoding = py::module_::import("sys").attr("getfilesystemencoding")();
    return py::str(fs.attr("decode")(encoding, "replace")).cast<std::string>();
}

Target resolve(py::handle value) {
    py::str text = path_text(value, "path");
    py::module_ os = py::module_::import("os");
    Target t;
    t.path = py::module_::import("pathlib").attr("Path")(text).attr("resolve")();
    py::bytes fs = os.attr("fsencode")(t.path);
    t.fs = fs.cast<std::string>();
    t.shown = shown_text(fs);
    t.name = shown_text(os.attr("fsencode")(t.path.attr("name")));
    t.shown_is_exact = py::str(t.shown).equal(core::paths::text(t.fs));
    return t;
}

struct stat stat_or_raise(const Target &t) {
    struct stat st {};
    if (::stat(t.fs.c_str(), &st) != 0) throw core::FileError(ENOENT, t.fs, "Fichier introuvable : " + t.shown);
    if (!S_ISREG(st.st_mode)) throw core::FileError(EISDIR, t.fs, "Ce n'est pas un fichier : " + t.shown);
    return st;
}

an::HelperTarget helper_target(const Target &t) { return {t.fs, t.shown, t.shown_is_exact}; }

py::list text_list(const std::vector<std::string> &items) {
    py::list out;
    for (const auto &s : items) out.append(py::str(s));
    return out;
}

py::object optional_int(const std::optional<long long> &v) {
    return v ? py::object(py::int_(*v)) : py::object(py::none());
}

py::object make_record(const an::Analysis &a, py::object file_path, long long file_size) {
    py::list audio, subtitles;
    for (const an::AudioInfo &t : a.audio)
        audio.append(audio_record()("language"_a = t.language, "title"_a = t.title,
                                    "format"_a = t.format, "clean_codec"_a = t.clean_codec,
                                    "channels"_a = t.channels, "channel_str"_a = t.channel_str,
                                    "bitrate"_a = optional_int(t.bitrate),
                                    "is_atmos"_a = t.is_atmos));
    for (const an::SubtitleInfo &t : a.subtitles)
        subtitles.append(subtitle_record()("language"_a = t.language, "title"_a = t.title,
                                           "is_forced"_a = t.is_forced, "format"_a = t.format));
    return analysis_record()(
        "file_path"_a = file_path, "internal_title"_a = a.internal_title,
        "file_size_bytes"_a = file_size, "width"_a = a.width, "height"_a = a.height,
        "framerate"_a = a.framerate, "video_bitrate"_a = a.video_bitrate,
        "resolution_tag"_a = a.resolution_tag, "hdr_color_tag"_a = a.hdr_color_tag,
        "video_codec_tag"_a = a.video_codec_tag,
        "detected_language_tags"_a = text_list(a.language_tags), "audio_tracks"_a = audio,
        "subtitle_tracks"_a = subtitles, "container"_a = a.container,
        "video_format"_a = a.video_format, "video_format_profile"_a = a.video_format_profile,
        "bit_depth"_a = a.bit_depth, "duration"_a = a.duration);
}

long long mtime_ns(const struct stat &st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The cache's key of a path argument that names an existing file, found
// without Python's path objects: a watcher asks for the same files over and
// over. The C library resolves such a path as os.path.realpath does.
std::optional<std::string> existing_key(py::handle value) {
    py::object given = core::args::fs_path(value, "path");
    py::object raw = PyBytes_Check(given.ptr())
                         ? given
                         : py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(given.ptr()));
    if (!raw) {
        PyErr_Clear();  // the full path below says what is wrong with it
        return std::nullopt;
    }
    const std::string bytes = raw.cast<std::string>();
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(bytes.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

py::object analyze(py::handle path) {
    if (std::optional<std::string> key = existing_key(path)) {
        struct stat st {};
        if (::stat(key->c_str(), &st) == 0 && S_ISREG(st.st_mode))
            if (py::object cached = cache().find(*key, st.st_size, mtime_ns(st))) return cached;
    }
    Target t = resolve(path);
    struct stat st = stat_or_raise(t);
    const long long size = st.st_size, mtime = mtime_ns(st);
    if (py::object cached = cache().find(t.fs, size, mtime)) return cached;
    an::HelperAnswer answer = an::ask_mediainfo("probe", helper_target(t));
    an::Analysis analysis = an::derive(answer.probe);
    // An unknown or empty file would otherwise pass as a video without tracks.
    if (analysis.container.empty())
        throw core::ValueError("Format de fichier non reconnu par MediaInfo : " + t.shown);
    py::object record = make_record(analysis, t.path, size);
    cache().put(t.fs, size, mtime, record, entry_cost(analysis, t.fs), cache_budget());
    return record;
}

void invalidate(py::handle path) {
    Target t = resolve(path);
    cache().erase(t.fs);
}

py::tuple check_mkv_health(py::handle path) {
    Target t = resolve(path);
    struct stat st {};
    if (::stat(t.fs.c_str(), &st) != 0)
        return py::make_tuple(false, "Fichier introuvable : " + t.shown);
    an::Health health;
    {
        py::gil_scoped_release unlocked;
        health = an::check_mkv(t.fs, t.name);
    }
    return py::make_tuple(health.healthy, health.message);
}

std::string extract_clean_raw_text(py::handle path) {
    Target t = resolve(path);
    stat_or_raise(t);
    return an::ask_mediainfo("report", helper_target(t)).text;
}

// Reads one stream's fields from a mapping of MediaInfo parameter -> value.
an::Fields fields_of(py::handle mapping, const char *param) {
    an::Fields out;
    for (auto item : core::args::mapping(mapping, param))
        out.emplace(core::args::text(item.first, param), core::args::text(item.second, param));
    return out;
}

std::vector<an::Fields> streams_of(py::handle list, const char *param) {
    std::vector<an::Fields> out;
    for (py::handle item : core::args::list(list, param)) out.push_back(fields_of(item, param));
    return out;
}

// The analysis of hand-written MediaInfo fields, without reading a file:
// lets the tag rules be checked on streams no fixture can hold.
py::object from_fields(py::handle file_path, py::handle general, py::handle video,
                       py::handle audio, py::handle text) {
    an::Probe probe;
    probe.general = fields_of(general, "general");
    probe.video = streams_of(video, "video");
    probe.audio = streams_of(audio, "audio");
    probe.text = streams_of(text, "text");
    an::Analysis analysis = an::derive(probe);
    py::object path = py::module_::import("pathlib").attr("Path")(path_text(file_path, "file_path"));
    return make_record(analysis, path, analysis.file_size);
}

py::frozenset frozen(const std::vector<std::string> &items) {
    py::set s;
    for (const auto &i : items) s.add(py::str(i));
    return py::frozenset(s);
}

struct MediaAnalyzerClass {};

}  // namespace

CORE_MODULE(analyzer, m) {
    using dc::fresh_list;
    using dc::with_default;
    m.attr("LANG_FR") = frozen(an::french_codes());
    m.attr("SUPPORTED_VIDEO_EXTENSIONS") = frozen(an::video_extensions());
    // MediaInfo runs in this helper, built and installed beside the module.
    py::module_ os_path = py::module_::import("os.path");
    m.attr("_MEDIAINFO_HELPER") =
        os_path.attr("join")(os_path.attr("dirname")(m.attr("__file__")), "mediainfo_helper");
    // Seconds a file may take MediaInfo before it counts as unreadable.
    m.attr("MEDIAINFO_TIMEOUT_SEC") = 30.0;
    // Memory the cached analyses may take: some thousands of them.
    m.attr("ANALYSIS_CACHE_BYTES") = 32 * 1024 * 1024;

    // Audio `bitrate` is in bits per second, None when MediaInfo gives none.
    dc::make(
        m, "AudioTrack",
        {with_default("language", "str", py::str("")), with_default("title", "str", py::str("")),
         with_default("format", "str", py::str("")),
         with_default("clean_codec", "str", py::str("")), with_default("channels", "int", py::int_(0)),
         with_default("channel_str", "str", py::str("")),
         with_default("bitrate", "Optional[int]", py::none()),
         with_default("is_atmos", "bool", py::bool_(false))});
    dc::make(
        m, "SubtitleTrack",
        {with_default("language", "str", py::str("")), with_default("title", "str", py::str("")),
         with_default("is_forced", "bool", py::bool_(false)),
         with_default("format", "str", py::str(""))});
    // `video_bitrate` is in kb/s (0 when unknown), `framerate` in frames per
    // second, `duration` in seconds, `file_size_bytes` in bytes.
    dc::make(
        m, "MediaAnalysis",
        {with_default("file_path", "Optional[pathlib.Path]", py::none()),
         with_default("internal_title", "str", py::str("")),
         with_default("file_size_bytes", "int", py::int_(0)),
         with_default("width", "int", py::int_(0)), with_default("height", "int", py::int_(0)),
         with_default("framerate", "float", py::float_(0.0)),
         with_default("video_bitrate", "int", py::int_(0)),
         with_default("resolution_tag", "str", py::str("")),
         with_default("hdr_color_tag", "str", py::str("")),
         with_default("video_codec_tag", "str", py::str("")),
         fresh_list("detected_language_tags", "List[str]"),
         fresh_list("audio_tracks", "List[AudioTrack]"),
         fresh_list("subtitle_tracks", "List[SubtitleTrack]"),
         with_default("container", "str", py::str("")),
         with_default("video_format", "str", py::str("")),
         with_default("video_format_profile", "str", py::str("")),
         with_default("bit_depth", "int", py::int_(0)),
         with_default("duration", "float", py::float_(0.0))});

    py::class_<MediaAnalyzerClass>(m, "MediaAnalyzer",
                                   "Probes video files with MediaInfo; class-level only.")
        .def_static("analyze", [](py::object path) { return analyze(path); }, py::arg("path"))
        .def_static("invalidate", [](py::object path) { invalidate(path); }, py::arg("path"))
        .def_static("check_mkv_health", [](py::object path) { return check_mkv_health(path); },
                    py::arg("path"))
        .def_static("extract_clean_raw_text",
                    [](py::object path) { return extract_clean_raw_text(path); }, py::arg("path"))
        .def_static("_from_fields",
                    [](py::object file_path, py::object general, py::object video,
                       py::object audio, py::object text) {
                        return from_fields(file_path, general, video, audio, text);
                    },
                    py::arg("file_path"), py::arg("general") = py::dict(),
                    py::arg("video") = py::list(), py::arg("audio") = py::list(),
                    py::arg("text") = py::list());
    // For the tests: the cache's size, and the helper process serving this one.
    m.def("_analysis_cache_usage",
          [] { return py::make_tuple(cache().count(), cache().bytes()); });
    m.def("_mediainfo_helper_pid", [] { return an::mediainfo_helper_pid(); });
}
