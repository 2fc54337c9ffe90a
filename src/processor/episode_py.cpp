/*
 * Exposes the episode rules to Python as two class methods, one for a bare text and one for a file
 * path. Each call passes its Python texts through one TextCarrier, runs the C++ rules, then turns
 * the results back with that same carrier. For a file, container titles are supplied through a
 * callback, so media analysis waits until the rules ask for them.
 */
#include "common/args.h"
#include "common/binding.h"
#include "common/py_paths.h"
#include "processor/episode.h"
#include "processor/processor.h"

namespace core::processor {

namespace {

// Texts holding undecodable file-name bytes (lone surrogates) are carried
// through the rules and given back as they came.
py::tuple extract_from_string(py::object /*cls*/, py::object name) {
    core::args::TextCarrier carried;
    EpisodeName parsed = parse_episode_name(carried.text(name, "name"));
    return py::make_tuple(carried.give(parsed.title), parsed.season, parsed.episode);
}

py::tuple extract(py::object /*cls*/, py::object file_path, py::object analysis, py::object root) {
    py::object path = core::paths::path_class()(file_path);
    core::args::TextCarrier carried;
    // The returned text is dropped; the call lets the carrier see the path before give() handles a
    // title and stem read from it.
    carried.text(py::str(path), "file_path");
    const std::filesystem::path file(core::paths::native(path));

    EpisodeSources sources;
    // Captures locals by reference, so it must not outlive this call. A successful analysis is
    // stored in `analysis` and reused if the callback runs again.
    sources.container_titles = [&](const std::function<bool(const std::string &)> &take) {
        std::error_code unknown;
        // With the error_code overload, a path whose status cannot be read counts as absent
        // instead of throwing.
        if (analysis.is_none() && std::filesystem::exists(file, unknown)) {
            // The titles are a hint: a file the analyser cannot read still has a name.
            if (core::ordinary_error_of([&] { analysis = module_attr("MediaAnalyzer").attr("analyze")(path); }))
                analysis = py::none();
        }
        if (analysis.is_none()) return;
        py::object internal_title = analysis.attr("internal_title");
        if (core::truth(internal_title) && take(carried.text(internal_title, "name"))) return;
        for (const char *tracks : {"audio_tracks", "subtitle_tracks"}) {
            for (py::handle track : analysis.attr(tracks)) {
                py::object title = track.attr("title");
                if (core::truth(title) && take(carried.text(title, "name"))) return;
            }
        }
    };

    // With None, `sources.root` stays an empty path.
    if (!root.is_none()) sources.root = std::filesystem::path(core::paths::native(core::paths::path_class()(root)));
    EpisodeIdentity identity = episode_identity(file, sources);
    return py::make_tuple(carried.give(identity.title), identity.season, identity.episode,
                          carried.give(identity.stem));
}

}  // namespace

void add_episode_identity(py::object release_processor_class) {
    core::PlainClass(release_processor_class)
        .class_method("_extract_episode_info_from_string", &extract_from_string, py::arg("cls"),
                      py::arg("name"))
        .class_method("_extract_episode_info", &extract, py::arg("cls"), py::arg("file_path"),
                      py::arg("analysis") = py::none(), py::arg("root") = py::none());
}

}  // namespace core::processor
