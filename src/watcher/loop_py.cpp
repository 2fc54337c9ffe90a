#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/palette.h"
#include "watcher/clustering.h"
#include "watcher/folder_watcher.h"
#include "watcher/tree.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;
using namespace core::palette;

py::str text(const char *utf8) { return py::str(utf8); }

// ---- Moments of the loop -----------------------------------------------------

void sleep_seconds(double seconds) { py::module_::import("time").attr("sleep")(seconds); }

// The clock of the back-offs, the host's monotonic one (tests replace it along with time.sleep).
double now() { return py::module_::import("time").attr("monotonic")().cast<double>(); }

// Between two slices of a long walk: Ctrl+C is seen, and other threads (a
// stop() from the launcher) get their turn.
void let_others_run() {
    { py::gil_scoped_release release; }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

bool is_mapping(py::handle value) {
    const py::object &mapping = kept([] { return py::module_::import("collections.abc").attr("Mapping"); });
    const int answer = PyObject_IsInstance(value.ptr(), mapping.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
}

py::object as_path(py::handle value) { return paths::path_class()(value); }

py::object release_processor() { return py::module_::import("core.processor").attr("ReleaseProcessor"); }

// A video that a killed clean-up left half-edited is put back before the
// clustering reads its titles. One that cannot be put back fails later, in
// the processing of its own cluster, where the failure is reported.
void restore_interrupted_cleans(const py::list &videos) {
    py::object recover = py::module_::import("core.trimora").attr("recover_interrupted");
    for (py::handle video : videos) ordinary_error_of([&] { recover(video); });
}

void make_arrival_folder(py::handle watcher) { folders::make_folders(paths::native(watcher.attr("watch_dir"))); }

// A move can remove the arrival folder with the last video it held (the
// processor's rule for emptied source folders); download tools and the next
// cycle need it back. A folder that cannot be made again (a mount gone) ends
// nothing: the next reload logs it, and a later cycle tries again.
void keep_arrival_folder(py::handle watcher) {
    try {
        make_arrival_folder(watcher);
    } catch (const FileError &) {
    }
}

// The launcher reads the count after start() to choose its exit status.
void count_failure(py::handle watcher) {
    watcher.attr("failures") = py::int_(watcher.attr("failures").cast<long long>() + 1);
}

// Read at each failure, so that a change of the module attributes applies at once.
RetryDelays retry_delays() {
    return {args::real(module_attr("FAILURE_RETRY_SECONDS"), "FAILURE_RETRY_SECONDS"),
            args::real(module_attr("FAILURE_RETRY_MAX_SECONDS"), "FAILURE_RETRY_MAX_SECONDS")};
}

// How a cluster's failure is written: its log entry and the start of its red line.
struct FailureTexts {
    py::str log_message;
    const char *screen_start;
};

FailureTexts pack_failure(py::handle raw_title) {
    return {concat({text("Erreur lors du traitement du pack "), py::str(raw_title)}),
            "[X] Erreur lors du traitement du Season Pack : "};
}

FailureTexts single_failure(py::handle name) {
    return {concat({text("Erreur lors du traitement du fichier "), py::str(name)}), "[X] Erreur lors du traitement : "};
}

// A failure is logged, printed and counted once for each state of its files;
// the same failure again only says when the next try comes.
void report_failure(py::handle watcher, LoopState &flag, const py::list &files, const FailureTexts &texts,
                    const py::error_already_set &error) {
    const FailureNews news = flag.failed.failed(paths::natives(files), now(), retry_delays());
    if (!news.new_state) {
        print_line(same_failure_line(news, files.size() > 1));
        return;
    }
    count_failure(watcher);
    log_while_handling(watcher, texts.log_message, error);
    print_line(concat({text("  "), bold(C_RED, concat({text(texts.screen_start), shown(error.value())})), text("\n")}));
}

// The scan's videos less those waiting out the back-off of their last failure.
py::list not_held_back(const py::list &videos, LoopState &flag) {
    if (flag.failed.empty()) return videos;
    const double moment = now();
    const std::vector<std::string> natives = paths::natives(videos);
    std::vector<bool> held(natives.size());
    {
        py::gil_scoped_release release;
        for (size_t i = 0; i < natives.size(); ++i) {
            held[i] = flag.failed.holds_back(natives[i], moment);
            if (held[i]) flag.settle.keep(natives[i]);
        }
    }
    py::list taken;
    for (size_t i = 0; i < natives.size(); ++i)
        if (!held[i]) taken.append(videos[i]);
    return taken;
}

// ---- The scan ------------------------------------------------------------------

// The watcher takes no file from outside its arrival folder: a link that
// leads out of it is left alone, and written to the log once.
struct Arrivals {
    py::handle watcher;
    LoopState &flag;
    std::string real;

    Arrivals(py::handle w, LoopState &f) : watcher(w), flag(f) {
        const std::string watch = paths::native(watcher.attr("watch_dir"));
        real = folders::real_path(watch).value_or(watch);
    }

    bool holds(const std::string &path) {
        const std::optional<std::string> resolved = target_outside(path, real);
        if (!resolved) return true;
        if (flag.reported_outside.insert(path).second) {
            py::str message = concat({text("Vidéo laissée de côté, hors du dossier d'arrivée : "),
                                      paths::text(path), text(" -> "), paths::text(*resolved)});
            // The entry holds the ValueError this message makes, though nothing raises it.
            std::optional<py::error_already_set> error =
                ordinary_error_of([&] { throw args::error_from<core::ValueError>(message); });
            log_while_handling(watcher, message, *error);
        }
        return false;
    }
};

// New videos under the arrival folder, in sorted walk order: not processed
// (by name or by resolved path), no side file, inside the arrival folder,
// not inside a finished release.
py::list scan(py::handle watcher, Arrivals &arrivals) {
    py::object processed = watcher.attr("processed_files");
    py::object finished = watcher.attr("_is_in_finalized_release");
    ScanRules rules;
    rules.extensions = text_members(watcher.attr("valid_extensions"));
    rules.processed_name = [&](std::string_view name) { return processed.contains(paths::text(name)); };
    rules.processed_path = [&](const std::string &path, const std::optional<std::string> &real) {
        return processed.contains(real ? paths::text(*real) : py::str(paths::resolved(paths::text(path))));
    };
    rules.outside = [&](const std::string &path) { return !arrivals.holds(path); };
    rules.finished = [&](const std::string &path) { return truth(finished(paths::make_path(path))); };
    const std::string watch = paths::native(watcher.attr("watch_dir"));
    rules.sample = [&](const std::string &path) {
        if (!arrivals.flag.reported_samples.insert(path).second) return;
        // Named from the arrival folder, where it stays.
        std::string_view below = path;
        if (lies_below(path, watch)) below.remove_prefix(watch.size() + (watch.ends_with('/') ? 0 : 1));
        print_line(concat({text("  [dim]-> Échantillon (sample) laissé de côté : "), shown(paths::text(below)),
                           text("[/dim]")}));
    };
    rules.tick = let_others_run;
    py::list videos;
    for (const std::string &path : new_videos(watch, rules))
        videos.append(paths::make_path(path));
    return videos;
}

// ---- One cluster -------------------------------------------------------------------

void dispatch_pack(py::handle watcher, LoopState &flag, py::handle raw_title, const py::list &files, py::list &batch,
                   const py::dict &options);
void dispatch_single(py::handle watcher, LoopState &flag, py::object file, py::list &batch);

// Whether a cluster has arrived. One still arriving is announced once, and
// each reason it waits for is said once, not at every cycle while it
// settles; it is announced again when it is taken. One that is still but cut
// short or unreadable is a failure: it stays where it is, reported once and
// tried again with the back-off.
bool arrived(py::handle watcher, LoopState &flag, const py::list &files, const std::function<void()> &announce,
             const FailureTexts &failure) {
    const bool pack = files.size() > 1;
    Verdict verdict;
    // An episode still downloading beside the others would be left out of
    // the pack, or leave a lone episode released alone.
    if (downloads_pending(files))
        verdict.wait = Wait::Download;
    else
        verdict = arrival_of(flag, files, now());
    if (verdict.wait == Wait::None &&
        !truth(pack ? watcher.attr("are_files_ready")(files) : watcher.attr("is_file_ready")(files[0])))
        verdict.wait = Wait::Moving;
    const WaitingClusters::Lines lines = flag.waiting.looked_at(paths::natives(files), verdict.wait);
    if (lines.announce) announce();
    if (lines.reason) print_line(waiting_line(verdict.wait, settle_periods()));
    if (verdict.wait == Wait::Broken) {
        py::str message = concat({py::str(verdict.fault + " : "), paths::text(name_of(verdict.path)),
                                  py::str(verdict.detail.empty() ? "" : " (" + verdict.detail + ")")});
        // The entry holds the ValueError this message makes, though nothing raises it.
        std::optional<py::error_already_set> error =
            ordinary_error_of([&] { throw args::error_from<core::ValueError>(message); });
        report_failure(watcher, flag, files, failure, *error);
    }
    return verdict.wait == Wait::None;
}

void handle_pack(py::handle watcher, LoopState &flag, py::handle cluster, const py::list &files, py::list &batch) {
    py::object raw_title = cluster.attr("raw_title");
    const auto announce = [&] {
        print_line(concat({text("\n  "),
                    bold(C_YELLOW, concat({text(">> Détection Pack Saison ("), py::str(py::int_(files.size())),
                                           text(" épisodes)")})),
                    text("  "), bold(C_WHITE, shown(raw_title))}));
        print_line(text("  [dim]-> Vérification de la stabilisation globale des fichiers...[/dim]"));
    };
    if (!arrived(watcher, flag, files, announce, pack_failure(raw_title))) return;
    dispatch_pack(watcher, flag, raw_title, files, batch, py::dict());
}

// A pack to the processor inside the per-cluster guard; `options` are further keywords of its pipeline.
void dispatch_pack(py::handle watcher, LoopState &flag, py::handle raw_title, const py::list &files, py::list &batch,
                   const py::dict &options) {
    flag.writers.handed_over();
    try {
        py::object processor = release_processor()();
        py::object result =
            processor.attr("process_season_pack")("file_paths"_a = files, "dry_run"_a = false, **options);
        if (!truth(result)) return;
        watcher.attr("mark_processed")(*files);
        if (PyList_Check(result.ptr())) {
            py::list records = py::reinterpret_borrow<py::list>(result);
            for (py::handle record : records) batch.append(record);
            for (py::handle record : records)
                if (is_mapping(record) && py::reinterpret_borrow<py::object>(record).contains("pack_folder"))
                    watcher.attr("mark_processed")(as_path(record["pack_folder"]));
        } else {
            batch.append(result);
        }
        flag.failed.succeeded(paths::natives(files));
        print_line(concat({text("  "), bold(C_GREEN, text("[ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS")), text("\n")}));
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        watcher.attr("unmark_processed")(*files);
        report_failure(watcher, flag, files, pack_failure(raw_title), error);
    }
}

void handle_single(py::handle watcher, LoopState &flag, py::object file, py::list &batch) {
    py::object name = file.attr("name");
    const auto announce = [&] {
        print_line(concat({text("\n  "), bold(C_YELLOW, text(">> Détection Fichier Solo")), text("  "),
                    bold(C_WHITE, shown(name))}));
        print_line(text("  [dim]-> Stabilisation du fichier en cours...[/dim]"));
    };
    py::list alone;
    alone.append(file);
    if (!arrived(watcher, flag, alone, announce, single_failure(name))) return;
    dispatch_single(watcher, flag, file, batch);
}

// A single file to the callback inside the per-cluster guard.
void dispatch_single(py::handle watcher, LoopState &flag, py::object file, py::list &batch) {
    py::object name = file.attr("name");
    flag.writers.handed_over();
    try {
        py::object result = watcher.attr("on_file_detected")(file);
        if (!truth(result)) return;
        watcher.attr("mark_processed")(file);
        if (PyList_Check(result.ptr())) {
            for (py::handle record : result) batch.append(record);
        } else if (is_mapping(result)) {
            batch.append(result);
            for (const char *key : {"mkv", "release_folder"}) {
                if (!result.contains(key)) continue;
                py::object value = result[key];
                if (truth(value)) watcher.attr("mark_processed")(as_path(value));
            }
        }
        flag.failed.succeeded({paths::native(file)});
        print_line(concat({text("  "), bold(C_GREEN, text("[ OK ] FICHIER TRAITÉ AVEC SUCCÈS")), text("\n")}));
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        watcher.attr("unmark_processed")(file);
        py::list files;
        files.append(file);
        report_failure(watcher, flag, files, single_failure(name), error);
    }
}

// The widened files less those it must not take: a file leading out of the
// arrival folder, or one of a finished release (taking it would leave that
// release with its NFO and torrent but without its video).
py::list taken_by_widening(py::handle watcher, Arrivals &arrivals, py::handle targets, py::handle widened) {
    const size_t own = py::len(targets);
    py::object finished = watcher.attr("_is_in_finalized_release");
    py::list taken;
    size_t index = 0;
    for (py::handle file : widened) {
        if (index++ < own || (arrivals.holds(paths::native(file)) && !truth(finished(file)))) taken.append(file);
    }
    return taken;
}

// The folders that a killed run left unfinished, finished first
// (watcher/resume.h); they were ready when their run took them.
void finish_unfinished(py::handle watcher, LoopState &flag, py::list &batch) {
    py::object processor_class = release_processor();
    if (!core::has_attr(processor_class, "unfinished_releases")) return;
    const std::string arrival = files::resolved(paths::native(watcher.attr("watch_dir"))).native();
    for (py::handle release : processor_class().attr("unfinished_releases")()) {
        const Resumption how = resumption_of(release, arrival);
        if (how != Resumption::Pack && how != Resumption::Single) continue;
        py::list videos = release["videos"];
        py::object name = release["folder"].attr("name");
        print_line(concat({text("\n  "), bold(C_YELLOW, text(">> Reprise d'une release interrompue")), text("  "),
                           bold(C_WHITE, shown(name))}));
        if (how == Resumption::Pack) {
            py::dict options;
            options["copy_mode"] = release["copy_mode"];
            dispatch_pack(watcher, flag, name, videos, batch, options);
        } else {
            dispatch_single(watcher, flag, videos[0], batch);
        }
        keep_arrival_folder(watcher);
    }
}

// The batch for the recap: no empty entry, and one entry per release name
// (else pack name), the first one.
py::list unique_batch(const py::list &batch) {
    py::list unique;
    py::set seen_names;
    for (py::handle entry : batch) {
        if (!truth(entry)) continue;
        py::object name = entry.attr("get")("release_name");
        if (!truth(name)) name = entry.attr("get")("pack_name");
        if (seen_names.contains(name)) continue;
        seen_names.add(name);
        unique.append(entry);
    }
    return unique;
}

// One pass over the arrival folder; false when the loop must end.
bool run_cycle(py::handle watcher, LoopState &flag, bool continuous, double poll_interval, bool first) {
    keep_arrival_folder(watcher);
    flag.settle.next_cycle();
    flag.waiting.next_cycle();
    watcher.attr("_load_state")();
    py::list batch;
    if (first) finish_unfinished(watcher, flag, batch);
    Arrivals arrivals(watcher, flag);
    py::list videos = not_held_back(scan(watcher, arrivals), flag);
    flag.writers.next_cycle(paths::natives(videos));
    if (videos.empty() && batch.empty()) {
        if (continuous) {
            sleep_seconds(poll_interval);
            return true;
        }
        py::object watch_dir = watcher.attr("watch_dir");
        print_line(concat({text("  "),
                    bold(C_YELLOW, concat({text(">> Aucun nouveau média en attente de traitement dans "),
                                           shown(watch_dir.attr("name")), text("/.")})),
                    text("\n")}));
        return false;
    }
    release_processor();
    restore_interrupted_cleans(videos);
    py::object clusters = watcher.attr("_build_clusters")(videos);
    for (py::handle cluster : clusters) {
        if (!flag.running) break;
        py::object watch_dir = watcher.attr("watch_dir");
        py::sequence widened = module_attr("GlobalVisionEngine")
                                .attr("find_scattered_episodes")("target_files"_a = cluster.attr("files"),
                                                                 "search_root"_a = watch_dir,
                                                                 "workspace_dir"_a = watch_dir);
        cluster.attr("files") = taken_by_widening(watcher, arrivals, cluster.attr("files"), widened[0]);
        py::list files = cluster.attr("files");
        if (files.size() > 1)
            handle_pack(watcher, flag, cluster, files, batch);
        else
            handle_single(watcher, flag, files[0], batch);
        keep_arrival_folder(watcher);
    }
    watcher.attr("_cleanup_empty_dirs")();
    if (!batch.empty()) release_processor().attr("display_batch_summary")(unique_batch(batch));
    if (!continuous) return false;
    if (!batch.empty())
        print_line(concat({text("  [dim]Surveillance active. Déposez vos médias ou appuyez sur "),
                    bold(C_PRIMARY, text("Ctrl+C")), text(" pour revenir au menu principal.[/dim]\n")}));
    if (flag.running) sleep_seconds(poll_interval);
    return true;
}

void start(py::object self, py::object poll_interval, py::object continuous_arg) {
    const double poll = args::real(poll_interval, "poll_interval");
    const bool continuous = truth(continuous_arg);
    LoopState &flag = loop_state(self);
    // The state lives as long as this call, whatever happens to the attribute.
    py::object state_holder = py::getattr(self, "__dict__")["_running"];
    if (flag.started.exchange(true))
        throw core::RuntimeError("FolderWatcher.start : cette surveillance tourne déjà ; un seul start() à la fois.");
    struct Started {
        std::atomic<bool> &started;
        ~Started() { started = false; }
    } release_on_return{flag.started};
    self.attr("interrupted") = false;
    self.attr("failures") = 0;
    // A new start tries once more what failed before.
    flag.failed.clear();
    flag.waiting.clear();
    py::object watch_dir = self.attr("watch_dir");
    make_arrival_folder(self);
    flag.running = true;
    print_line(concat({text("\n  "), bold(C_GREEN, text("[+] AUTOPILOT SÉRIES & FILMS ACTIF")), text("  Traitement de "),
                bold(C_PRIMARY, shown(watch_dir))}));
    print_line(text(continuous ? "  [dim]Surveillance continue active. Appuyez sur Ctrl+C pour quitter.[/dim]\n"
                        : "  [dim]Analyse et traitement automatique de tous les médias du dossier "
                          "Workspace...[/dim]\n"));
    try {
        for (bool first = true; flag.running; first = false)
            if (!run_cycle(self, flag, continuous, poll, first)) break;
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_KeyboardInterrupt)) throw;
        flag.running = false;
        self.attr("interrupted") = true;
        print_line(concat({text("\n  "), bold(C_YELLOW, text("Arrêt de la surveillance Autopilot. Retour au menu.")),
                    text("\n")}));
    }
}

void stop(py::object self) { loop_state(self).running = false; }

// Folders left empty by the moves; nothing here may end the loop.
void cleanup_empty_dirs(py::object self) {
    ordinary_error_of([&] { remove_emptied_folders(paths::native(self.attr("watch_dir")), let_others_run); });
}

py::object delegate_finished(py::object self, py::object path) {
    return module_attr("GlobalVisionEngine").attr("is_in_finalized_release")(path, self.attr("watch_dir"));
}

// A delegate's result of the declared kind, or none.
py::object checked_result(py::object result, bool of_kind, const char *expected) {
    if (!result.is_none() && !of_kind)
        throw core::TypeError(std::string("Expected ") + expected + ", got " + Py_TYPE(result.ptr())->tp_name);
    return result;
}

py::object delegate_tokens(py::object, py::object title) {
    py::str checked = args::text_object(title, "title");
    py::object tokens = module_attr("GlobalVisionEngine").attr("extract_meaningful_tokens")(checked);
    return checked_result(tokens, PySet_Check(tokens.ptr()), "set");
}

py::object delegate_clusters(py::object, py::object videos) {
    py::list checked = args::list(videos, "videos");
    py::object clusters = module_attr("GlobalVisionEngine").attr("build_clusters")(checked);
    return checked_result(clusters, PyList_Check(clusters.ptr()), "list");
}

}  // namespace

void add_loop_operations(WatcherClass &cls) {
    cls.method("start", &start, py::arg("poll_interval") = 1.0, py::arg("continuous") = false);
    cls.method("stop", &stop);
    py::cpp_function running([](py::object self) { return loop_state(self).running.load(); });
    py::cpp_function set_running(
        [](py::object self, py::object value) { loop_state(self).running = truth(value); });
    cls.attr("_running") = py::module_::import("builtins").attr("property")(running, set_running);
    cls.method("_cleanup_empty_dirs", &cleanup_empty_dirs);
    cls.method("_is_in_finalized_release", &delegate_finished, py::arg("path"));
    cls.method("_extract_meaningful_tokens", &delegate_tokens, py::arg("title"));
    cls.method("_build_clusters", &delegate_clusters, py::arg("videos"));
}

}  // namespace core::watcher
