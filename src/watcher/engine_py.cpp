/*
 * Gives Python the engine that sorts arrived videos into clusters. Arguments are checked and
 * converted here, each video becomes a FileProfile with the help of two Python functions, and the
 * C++ clustering code decides on those profiles; its answers come back as indices, which are
 * turned into the caller's own objects again. Text that held undecodable file-name bytes carries a
 * flag along this path, so that it can be restored in the same form. bind_engine must run before
 * clusters are built, because it creates the type they are made of. The watcher's delegates look
 * the engine class up in the module at each call instead of calling the C++ functions directly.
 */
#include <climits>
#include <optional>
#include <set>
#include <vector>

#include "common/args.h"
#include "common/dataclass.h"
#include "common/errors.h"
#include "common/binding.h"
#include "watcher/clustering.h"
#include "watcher/folder_watcher.h"
#include "watcher/members.h"
#include "watcher/tree.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;

// Set by bind_engine from a released reference, so no destructor touches the Python object when
// the process ends.
py::handle media_cluster_type;

// The episode identity of the release processor and the title normaliser of
// the metadata client, looked up at every call: the watcher never loads
// either module when it is itself loaded.
struct Neighbours {
    // Called with a video and, where one is given, a `root` keyword; items 0, 1 and 2 of its
    // result are read as title, season and episode.
    py::object identity;
    py::object normalize;
};

// Both functions are taken from the classes, not from instances. A failed import or a missing
// attribute leaves as the Python exception it raised.
Neighbours bind_neighbours() {
    Neighbours n;
    n.identity = py::module_::import("core.processor").attr("ReleaseProcessor").attr("_extract_episode_info");
    n.normalize = py::module_::import("core.cinezo").attr("CinezoClient").attr("_normalize");
    return n;
}

// An episode or season number of the identity; numbers beyond 64 bits are
// held at the edge, where no real season lies.
long long identity_number(py::handle value, const char *what) {
    py::int_ number = args::integer_object(value, what);
    int overflow = 0;
    long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // Overflow is told by the flag's sign, not by an exception: 2**70 becomes LLONG_MAX and -2**70
    // becomes LLONG_MIN.
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return result;
}

struct Profiled {
    FileProfile profile;
    // Kept as a Python object beside the clamped number in the profile, so that matches_series can
    // look it up in a Python set by Python's own equality.
    py::object season;      // the identity's own season value
    bool carries = false;   // the text held undecodable file-name bytes
};

// The returned function holds `n` by reference, so the Neighbours must outlive it.
Normalizer normalizer(const Neighbours &n) {
    return [&n](const std::string &text) {
        return args::carried_text(n.normalize(args::restore_str(text, true)), "title").utf8;
    };
}

// `root`: only the folders below it speak where a name is silent (titles::folder_fill).
Profiled profile_of(const Neighbours &n, py::handle video, py::handle root = py::none()) {
    // The path alone where no root bounds the folders: the identity's own call.
    py::tuple identity = root.is_none() ? n.identity(video) : n.identity(video, "root"_a = root);
    py::object title = identity[0];
    Profiled p;
    p.season = identity[1];
    // A file without an identity title is known by its stem.
    py::object text = truth(title)
                          ? title
                          : py::module_::import("pathlib").attr("PurePath")(video).attr("stem");
    // One conversion yields both the UTF-8 text for the profile and the flag that later decides
    // how strings derived from it are restored.
    const args::CarriedText carried = args::carried_text(text, "title");
    p.carries = carried.carries_surrogates;
    p.profile = profile_from(paths::native(video), carried.utf8, identity_number(identity[1], "season"),
                             identity_number(identity[2], "episode"), normalizer(n),
                             root.is_none() ? std::string() : paths::native(root));
    return p;
}

py::set token_set(const Tokens &tokens, bool carries) {
    py::set result;
    for (const std::string &token : tokens) result.add(args::restore_str(token, carries));
    return result;
}

// A set argument (a frozen set refused) whose members must be text.
Tokens text_set(py::handle value, const char *param) {
    if (!PySet_Check(value.ptr())) args::refuse(param, "set", value);
    Tokens members;
    for (py::handle item : value) members.insert(args::carried_text(item, param).utf8);
    return members;
}

// Only the container is checked: the members stay Python objects and are compared as such, unlike
// those that text_set converts.
void require_set(py::handle value, const char *param) {
    if (!PySet_Check(value.ptr())) args::refuse(param, "set", value);
}

// The unnamed first parameter is the class, passed because this is bound as a class method.
// Cluster members are indices into `videos`, so `profiled` and `profiles` must each gain exactly
// one entry per video, in list order.
py::object build_clusters_of(py::object, py::object videos_arg, py::object root) {
    py::list videos = args::list(videos_arg, "videos");
    const Neighbours n = bind_neighbours();
    std::vector<Profiled> profiled;
    std::vector<FileProfile> profiles;
    for (py::handle video : videos) {
        profiled.push_back(profile_of(n, video, root));
        profiles.push_back(profiled.back().profile);
    }
    py::list result;
    for (const Cluster &cluster : build_clusters(profiles)) {
        // A cluster has one title and one token set for all its files, so a single member with
        // undecodable bytes is enough to have both restored in that form.
        bool carries = false;
        py::list files;
        for (size_t member : cluster.members) {
            carries = carries || profiled[member].carries;
            files.append(videos[member]);
        }
        result.append(media_cluster_type("raw_title"_a = args::restore_str(cluster.raw_title, carries),
                                         "season_num"_a = cluster.season_num,
                                         "is_series"_a = cluster.is_series,
                                         "tokens"_a = token_set(cluster.tokens, carries),
                                         "files"_a = files));
    }
    return result;
}

py::object matches_series(py::object, py::object cand_path, py::object ref_tokens_arg,
                          py::object ref_norm_titles_arg, py::object ref_seasons) {
    // The tokens are checked but decide nothing: the titles name the show.
    text_set(ref_tokens_arg, "ref_tokens");
    const Tokens titles = text_set(ref_norm_titles_arg, "ref_norm_titles");
    require_set(ref_seasons, "ref_seasons");
    const Neighbours n = bind_neighbours();
    // No root is passed, so the identity function gets the path alone and profile_from an empty
    // root.
    const Profiled candidate = profile_of(n, cand_path);
    const std::vector<std::string> ref_norm_titles(titles.begin(), titles.end());
    // Season membership is handed over as a function, so Python is asked only if series_match
    // calls it. It uses the original season object, not the clamped number.
    return py::bool_(series_match(
        candidate.profile, py::len(ref_seasons) == 0,
        [&] { return py::reinterpret_borrow<py::set>(ref_seasons).contains(candidate.season); }, ref_norm_titles));
}

// A folder argument that exists, resolved; none otherwise.
std::optional<py::object> existing_folder(py::handle folder) {
    // None, a missing path and a path that is not a folder all give the same empty answer, so the
    // caller needs a single test before it turns to another folder.
    if (folder.is_none()) return std::nullopt;
    py::object path = paths::path_class()(folder);
    if (!truth(path.attr("exists")()) || !truth(path.attr("is_dir")())) return std::nullopt;
    return path.attr("resolve")();
}

py::object find_scattered_episodes(py::object, py::object target_files_arg, py::object search_root,
                                   py::object workspace_dir) {
    py::list targets = args::list(target_files_arg, "target_files");
    // Must come before targets[0] is read below; it also spares an empty call the import of the
    // neighbours.
    if (targets.empty()) return py::make_tuple(py::list(), py::list());
    const Neighbours n = bind_neighbours();

    // The choices go in as functions: the workspace folder, the search root, then the folder two
    // levels above the first target. For /in/Show/S01/e1.mkv that last one is /in/Show.
    const py::object root = widening_root<py::object>(
        [&] { return existing_folder(workspace_dir); }, [&] { return existing_folder(search_root); },
        [&] { return py::object(paths::resolved(targets[0]).attr("parent").attr("parent")); });

    // Filled by candidate_profiles as a side effect, in step with the profiles it returns, so that
    // an index into those profiles also finds the path here.
    std::vector<py::object> candidates;
    const auto target_profiles = [&] {
        std::vector<FileProfile> profiles;
        // Bounded by search_root as the caller gave it, not by the root chosen above; the
        // candidates use the same bound, so both sides are profiled alike.
        for (py::handle target : targets) profiles.push_back(profile_of(n, target, search_root).profile);
        return profiles;
    };
    const auto candidate_profiles = [&] {
        std::set<std::string> target_paths;
        std::set<folders::FileId> target_ids;
        for (py::handle target : targets) {
            target_paths.insert(paths::resolved_native(target));
            // A target whose file identity cannot be read is still represented by its resolved
            // path.
            if (const std::optional<folders::FileId> id = folders::file_id(paths::native(target)))
                target_ids.insert(*id);
        }
        std::vector<FileProfile> profiles;
        for (const std::string &candidate : candidate_videos(paths::native(root), target_paths, target_ids)) {
            candidates.push_back(paths::make_path(candidate));
            profiles.push_back(profile_of(n, candidates.back(), search_root).profile);
        }
        return profiles;
    };
    const std::optional<std::vector<size_t>> members =
        widening(truth(root.attr("exists")()), target_profiles, candidate_profiles);
    if (!members) return py::make_tuple(targets, py::list());

    // The copy keeps the appends below from growing the list that `targets` refers to. With one
    // target and members 0 and 2, the merged list has three entries and the orphans two.
    py::list all_merged(targets.attr("copy")());
    py::list orphans;
    for (size_t member : *members) {
        orphans.append(candidates[member]);
        all_merged.append(candidates[member]);
    }
    return py::make_tuple(all_merged, orphans);
}

py::object is_in_finalized_release(py::object path, py::object root_dir) {
    std::optional<std::string> stop;
    if (!root_dir.is_none()) stop = paths::resolved_native(root_dir);
    const std::string file = paths::native(path);
    bool finished;
    {
        // Only C++ strings are used while the lock is released. The path conversions above and the
        // Python bool below need it, hence the narrow block.
        py::gil_scoped_release release;
        finished = in_finished_release(file, stop);
    }
    return py::bool_(finished);
}

py::object extract_tokens(py::object title) {
    args::CarriedText text = args::carried_text(title, "title");
    return token_set(extract_meaningful_tokens(text.utf8), text.carries_surrogates);
}

// FolderWatcher's doors to the engine, which a host may replace on its instance.
py::object delegate_finished(py::object self, py::object path) {
    return module_attr("GlobalVisionEngine").attr("is_in_finalized_release")(path, self.attr("watch_dir"));
}

// A delegate's result of the declared kind, or none.
py::object checked_result(py::object result, bool of_kind, const char *expected) {
    // None passes whatever the expected kind, so a replaced engine may answer with nothing;
    // another wrong type raises TypeError with its type name.
    if (!result.is_none() && !of_kind)
        throw core::TypeError(std::string("Expected ") + expected + ", got " + Py_TYPE(result.ptr())->tp_name);
    return result;
}

py::object delegate_tokens(py::object, py::object title) {
    // Checked before the engine is looked up, so a wrong title is refused in the same way
    // whichever engine is in place.
    py::str checked = args::text_object(title, "title");
    py::object tokens = module_attr("GlobalVisionEngine").attr("extract_meaningful_tokens")(checked);
    return checked_result(tokens, PySet_Check(tokens.ptr()), "set");
}

py::object delegate_clusters(py::object self, py::object videos) {
    py::list checked = args::list(videos, "videos");
    py::object clusters =
        module_attr("GlobalVisionEngine").attr("build_clusters")(checked, "root"_a = self.attr("watch_dir"));
    return checked_result(clusters, PyList_Check(clusters.ptr()), "list");
}

}  // namespace

bool downloads_pending(const py::list &files, py::handle watch_dir) {
    // The neighbours are bound only when a download lies beside the files.
    std::optional<Neighbours> bound;
    // Returns a reference into `bound`, which outlives both callbacks below; this is what the
    // reference held by normalizer relies on.
    auto neighbours = [&]() -> const Neighbours & {
        if (!bound) bound = bind_neighbours();
        return *bound;
    };
    return waits_for_downloads(
        paths::natives(files), paths::native(watch_dir),
        [&](const std::string &path) { return profile_of(neighbours(), paths::make_path(path), watch_dir).profile; },
        [&](const std::string &text) { return normalizer(neighbours())(text); });
}

void add_engine_delegates(WatcherClass &cls) {
    cls.method("_is_in_finalized_release", &delegate_finished, py::arg("path"));
    cls.method("_extract_meaningful_tokens", &delegate_tokens, py::arg("title"));
    cls.method("_build_clusters", &delegate_clusters, py::arg("videos"));
}

void bind_engine(py::module_ &m) {
    py::set noise;
    // A string_view need not end in a null byte, so the length is passed along with the pointer.
    for (std::string_view token : tech_noise_tokens()) noise.add(py::str(token.data(), token.size()));
    m.attr("TECH_NOISE_TOKENS") = noise;
    m.attr("DOWNLOAD_TEMP_SUFFIXES") = text_tuple(download_temp_suffixes());

    // Given as a factory, not as a ready set: a mutable default would be shared by clusters
    // created without tokens.
    py::object set_type = py::module_::import("builtins").attr("set");
    media_cluster_type = dc::make(m, "MediaCluster",
                                  {dc::required("raw_title", "str"),
                                   dc::with_default("season_num", "int", py::int_(1)),
                                   dc::with_default("is_series", "bool", py::bool_(false)),
                                   dc::factory("tokens", "Set[str]", set_type),
                                   dc::fresh_list("files", "List[Path]")})
                             .release();

    PlainClass engine(m, "GlobalVisionEngine",
                      "Groups the videos of the arrival folder into releases: films and season packs.");
    // Static methods receive only the listed arguments; the class methods below also receive
    // `cls`, which their functions leave unnamed.
    engine.static_method("extract_meaningful_tokens", &extract_tokens, py::arg("title"));
    engine.static_method("is_in_finalized_release", &is_in_finalized_release, py::arg("path"),
                         py::arg("root_dir") = py::none());
    engine.class_method("matches_series", &matches_series, py::arg("cls"), py::arg("cand_path"),
                        py::arg("ref_tokens"), py::arg("ref_norm_titles"), py::arg("ref_seasons"));
    engine.class_method("build_clusters", &build_clusters_of, py::arg("cls"), py::arg("videos"),
                        py::arg("root") = py::none());
    engine.class_method("find_scattered_episodes", &find_scattered_episodes, py::arg("cls"),
                        py::arg("target_files"), py::arg("search_root") = py::none(),
                        py::arg("workspace_dir") = py::none());
    engine.finish();
}

}  // namespace core::watcher
