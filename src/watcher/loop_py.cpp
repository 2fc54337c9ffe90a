#include <functional>
#include <optional>
#include <set>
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

void sleep_seconds(double seconds) { py::module_::import("time").attr("sleep")(seconds); }

// The clock of the back-offs, the host's monotonic one (tests replace it along with time.sleep).
double now() { return py::module_::import("time").attr("monotonic")().cast<double>(); }

// A walk of the arrival folder run without the interpreter lock sees a
// Ctrl+C now and then (every few hundred entries).
void check_signals() {
    py::gil_scoped_acquire held;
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

// A processor for this arrival folder: its moves leave the folder in place,
// emptied or not, with its owner and mode.
py::object processor_for(py::handle watcher) {
    py::object processor = release_processor()();
    processor.attr("arrival_dir") = watcher.attr("watch_dir");
    return processor;
}

void make_arrival_folder(py::handle watcher) { folders::make_folders(paths::native(watcher.attr("watch_dir"))); }

// A callback may still remove the arrival folder with the last video it
// held; download tools and the next cycle need it back. A folder that cannot
// be made again (a mount gone) ends nothing: the next reload logs it, and a
// later cycle tries again.
void keep_arrival_folder(py::handle watcher) {
    try {
        make_arrival_folder(watcher);
    } catch (const FileError &) {
    }
}

// The error a message makes, for a log entry about something nothing raised.
py::error_already_set error_of(const py::str &message) {
    return *ordinary_error_of([&] { throw args::error_from<core::ValueError>(message); });
}

std::optional<folders::FileId> id_of(const std::optional<folders::FileFacts> &file) {
    return file ? std::optional(file->id) : std::nullopt;
}

// Whether `file` is another name of a video handed over in an earlier cycle
// or run under a name it had then (released_file_item).
bool released_under_another_name(py::handle processed, const std::optional<folders::FileFacts> &file) {
    return file && processed.contains(py::str(released_file_item(*file)));
}

py::list items_at(py::handle items, const std::vector<size_t> &indexes) {
    py::list taken;
    for (size_t index : indexes) taken.append(items[py::int_(index)]);
    return taken;
}

// The arrival folder as this cycle sees it: a video leading out of it is
// left alone, and written to the log once.
struct Arrivals {
    py::handle watcher;
    LoopState &loop;
    std::string watch = paths::native(watcher.attr("watch_dir"));
    std::string real = real_arrival(watch);
    std::set<std::string> editing{};  // videos whose clean-up runs now

    bool holds(const std::string &path) { return holds(path, folders::real_path(path)); }

    // `resolved` is the path resolved, when the system could resolve it.
    bool holds(const std::string &path, const std::optional<std::string> &resolved) {
        if (editing.count(path)) return false;
        const std::optional<LeadingOut> out = loop.reports.leading_out(path, resolved, real);
        if (out && out->first) {
            py::str message = concat({text("Vidéo laissée de côté, hors du dossier d'arrivée : "),
                                      paths::text(path), text(" -> "), paths::text(out->target)});
            log_while_handling(
                watcher, message, error_of(message),
                "l'autopilot ne prend rien hors de son dossier d'arrivée : la vidéo reste où elle est.");
        }
        return !out;
    }
};

// The new videos under the arrival folder, less those waiting out the
// back-off of their last failure. The walk reads the disk without the
// interpreter lock; the lock is taken to pick the entries the watcher's
// state and its finished-release test leave.
py::list scan(py::handle watcher, Arrivals &arrivals) {
    py::object processed = watcher.attr("processed_files");
    py::object finished = watcher.attr("_is_in_finalized_release");
    const std::set<std::string> extensions = text_members(watcher.attr("valid_extensions"));
    std::vector<ScanEntry> entries;
    {
        py::gil_scoped_release release;
        entries = scan_entries(arrivals.watch, extensions, check_signals);
    }
    std::vector<std::string> found;
    std::vector<std::optional<folders::FileId>> ids;
    for (ScanEntry &entry : entries) {
        if (processed.contains(paths::text(name_of(entry.path)))) continue;
        if (processed.contains(entry.real ? paths::text(*entry.real)
                                          : py::str(paths::resolved(paths::text(entry.path)))))
            continue;
        if (released_under_another_name(processed, entry.file)) continue;
        if (entry.sample) {
            if (std::optional<std::string> name = arrivals.loop.reports.first_sample(entry.path, arrivals.watch))
                print_line(concat({text("  [dim]-> Échantillon (sample) laissé de côté : "),
                                   shown(paths::text(*name)), text("[/dim]")}));
            continue;
        }
        if (!arrivals.holds(entry.path, entry.real) || truth(finished(paths::make_path(entry.path)))) continue;
        found.push_back(std::move(entry.path));
        ids.push_back(id_of(entry.file));
    }
    // Another name of a file already met is left as it is, and said once.
    const OneNamePerFile::Sorted sorted = arrivals.loop.names.sort(found, ids);
    for (const auto &[index, aside] : sorted.aside)
        if (aside.first)
            print_line(concat({text("  [dim]-> Autre nom d'une même vidéo (lien physique), laissé tel quel : "),
                               shown(paths::text(below_arrival(found[index], arrivals.watch))), text(" (même fichier que "),
                               shown(paths::text(below_arrival(aside.stand_in, arrivals.watch))), text(")[/dim]")}));
    std::vector<std::string> kept;
    for (size_t index : sorted.kept) kept.push_back(std::move(found[index]));
    found = std::move(kept);
    // The clock is read only when a failure may hold a video back.
    const double moment = arrivals.loop.failed.empty() ? 0 : now();
    std::vector<size_t> taken;
    {
        py::gil_scoped_release release;
        // Before the clustering reads any of them.
        arrivals.loop.unwritten.look(found);
        taken = arrivals.loop.not_held_back(found, moment);
    }
    py::list videos;
    for (size_t index : taken) videos.append(paths::make_path(found[index]));
    return videos;
}

// Keeps the recap entries of a successful result and marks the paths it
// names beside the cluster's files (result_use).
void keep_result(py::handle watcher, const py::object &result, Handover how, py::list &batch) {
    const ResultUse use = result_use(how, PyList_Check(result.ptr()), [&] { return is_mapping(result); });
    if (use.recap == ResultUse::Recap::Whole) batch.append(result);
    if (use.recap == ResultUse::Recap::EachItem)
        for (py::handle item : result) batch.append(item);
    const auto mark_named = [&](py::handle holder) {
        if (!is_mapping(holder)) return;
        for (const char *key : use.marked_keys) {
            if (!py::reinterpret_borrow<py::object>(holder).contains(key)) continue;
            py::object value = holder[key];
            if (!use.true_values_only || truth(value)) watcher.attr("mark_processed")(as_path(value));
        }
    };
    if (use.marked_keys.empty()) return;
    if (!use.keys_in_items) return mark_named(result);
    for (py::handle item : result) mark_named(item);
}

// A cluster to the processor's pack pipeline (`options` are further keywords
// of it) or to the callback, inside the per-cluster guard.
void hand_over(py::handle watcher, LoopState &loop, Handover how, py::handle name, const py::list &files,
               py::list &batch, const py::dict &options = py::dict()) {
    loop.writers.handed_over();
    // Read before the files move: a further name of one of them is no new video.
    const std::vector<std::string> natives = paths::natives(files);
    std::vector<std::optional<folders::FileFacts>> facts;
    std::vector<std::optional<folders::FileId>> ids;
    for (const std::string &file : natives) {
        facts.push_back(folders::file_facts(file));
        ids.push_back(id_of(facts.back()));
    }
    try {
        py::object result =
            how == Handover::Pack
                ? processor_for(watcher).attr("process_season_pack")("file_paths"_a = files, "dry_run"_a = false,
                                                                     **options)
                : watcher.attr("on_file_detected")(files[0]);
        if (!truth(result)) return;
        // With the files, the other names they leave behind, for the runs to come.
        py::list marked;
        for (py::handle file : files) marked.append(file);
        for (const std::string &item : released_file_items(facts)) marked.append(py::str(item));
        watcher.attr("mark_processed")(*marked);
        loop.names.handed_over(natives, ids);
        keep_result(watcher, result, how, batch);
        loop.failed.succeeded(paths::natives(files));
        print_line(concat({text("  "), bold(C_GREEN, text(texts_of(how).success)), text("\n")}));
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        watcher.attr("unmark_processed")(*files);
        report_failure(watcher, loop, files, how, name, error, now());
    }
}

// The cluster's own lines, said when it is first looked at.
void announce(Handover how, py::handle name, size_t count) {
    if (how == Handover::Pack) {
        print_line(concat({text("\n  "),
                           bold(C_YELLOW, concat({text(">> Détection Pack Saison ("), py::str(py::int_(count)),
                                                  text(" épisodes)")})),
                           text("  "), bold(C_WHITE, shown(name))}));
        print_line(text("  [dim]-> Vérification de la stabilisation globale des fichiers...[/dim]"));
    } else {
        print_line(concat({text("\n  "), bold(C_YELLOW, text(">> Détection Fichier Solo")), text("  "),
                           bold(C_WHITE, shown(name))}));
        print_line(text("  [dim]-> Stabilisation du fichier en cours...[/dim]"));
    }
}

// A path as a POSIX shell reads it back as one word: in single quotes, each
// single quote closed, escaped and opened again.
std::string shell_quoted(const std::string &path) {
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// Says what a file whose structure is whole, with blocks never written, is,
// and what to do: a download missing a piece waits for it; a whole file
// copied sparse must be copied again without holes (under a name ending in
// ".tmp", which holds its season back meanwhile, then put in its place).
void say_unwritten(const UnwrittenFile &file) {
    const std::string copy = file.path + ".tmp";
    const std::string command =
        "cp --sparse=never " + shell_quoted(file.path) + " " + shell_quoted(copy) + " && mv " +
        shell_quoted(copy) + " " + shell_quoted(file.path);
    print_line(concat({text("  "),
                       coloured(C_YELLOW, concat({text("-> Fichier à trous : "), shown(paths::text(name_of(file.path))),
                                                  py::str(" (zones jamais écrites, dès l'octet " +
                                                          std::to_string(file.at) + " sur " +
                                                          std::to_string(file.size) +
                                                          ") : pas pris tant qu'il reste ainsi ; s'il est "
                                                          "complet, recopiez-le sans trous : "),
                                                  shown(paths::text(command))}))}));
}

// A cluster handed over once it has arrived. One still arriving is
// announced once, and each reason it waits for is said once, not at every
// cycle while it settles; it is announced again when it is taken. One that
// is still but cut short or unreadable is a failure: it stays where it is,
// reported once and tried again with the back-off.
void handle_cluster(py::handle watcher, LoopState &loop, py::handle cluster, const py::list &files,
                    py::list &batch) {
    const Handover how = handover_of(files.size());
    py::object name = how == Handover::Pack ? cluster.attr("raw_title") : files[0].attr("name");
    const Verdict verdict = cluster_verdict(
        [&] { return downloads_pending(files, watcher.attr("watch_dir")); },
        [&] { return arrival_of(loop, files, now()); },
        [&] {
            return truth(how == Handover::Pack ? watcher.attr("are_files_ready")(files)
                                               : watcher.attr("is_file_ready")(files[0]));
        });
    const WaitingClusters::Lines lines = loop.waiting.looked_at(paths::natives(files), verdict.wait);
    if (lines.announce) announce(how, name, files.size());
    if (lines.reason && verdict.wait != Wait::Unwritten) print_line(waiting_line(verdict.wait, settle_periods()));
    for (const UnwrittenFile &file : verdict.unwritten)
        if (loop.unwritten_said.first(file.state)) say_unwritten(file);
    if (verdict.wait == Wait::Broken) {
        py::str message = concat({py::str(verdict.fault + " : "), paths::text(name_of(verdict.path)),
                                  py::str(verdict.detail.empty() ? "" : " (" + verdict.detail + ")")});
        report_failure(watcher, loop, files, how, name, error_of(message), now());
    }
    if (verdict.wait == Wait::None) hand_over(watcher, loop, how, name, files, batch);
}

// The widened files the cluster takes (widened_members).
py::list taken_by_widening(py::handle watcher, Arrivals &arrivals, py::handle targets, py::handle widened) {
    py::object finished = watcher.attr("_is_in_finalized_release");
    py::object processed = watcher.attr("processed_files");
    py::list files = py::reinterpret_borrow<py::object>(widened);
    const auto taken = [&](size_t i) {
        const std::string path = paths::native(files[i]);
        const std::optional<folders::FileFacts> file = folders::file_facts(path);
        return !arrivals.loop.names.aside(path, id_of(file)) && !released_under_another_name(processed, file) &&
               arrivals.holds(path);
    };
    return items_at(files, widened_members(
                               py::len(targets), files.size(), taken,
                               [&](size_t i) { return truth(finished(files[i])); }));
}

// The folders that a killed run left unfinished, finished first
// (watcher/resume.h); they were ready when their run took them.
void finish_unfinished(py::handle watcher, LoopState &loop, py::list &batch) {
    py::object processor_class = release_processor();
    if (!core::has_attr(processor_class, "unfinished_releases")) return;
    const std::string arrival = files::resolved(paths::native(watcher.attr("watch_dir"))).native();
    for (py::handle release : processor_class().attr("unfinished_releases")()) {
        const std::optional<Handover> how = handover_of(resumption_of(release, arrival));
        if (!how) continue;
        py::list videos = release["videos"];
        py::object folder_name = release["folder"].attr("name");
        print_line(concat({text("\n  "), bold(C_YELLOW, text(">> Reprise d'une release interrompue")), text("  "),
                           bold(C_WHITE, shown(folder_name))}));
        if (*how == Handover::Pack) {
            py::dict options;
            options["copy_mode"] = release["copy_mode"];
            hand_over(watcher, loop, *how, folder_name, videos, batch, options);
        } else {
            py::list video;
            video.append(videos[0]);
            hand_over(watcher, loop, *how, videos[0].attr("name"), video, batch);
        }
        keep_arrival_folder(watcher);
    }
}

// The batch for the recap (recap_entries).
py::list unique_batch(const py::list &batch) {
    py::dict numbers;
    std::vector<std::optional<size_t>> names;
    for (py::handle entry : batch) {
        if (!truth(entry)) {
            names.emplace_back();
            continue;
        }
        py::object name = entry.attr("get")("release_name");
        if (!truth(name)) name = entry.attr("get")("pack_name");
        if (!numbers.contains(name)) numbers[name] = py::int_(py::len(numbers));
        names.push_back(py::cast<size_t>(numbers[name]));
    }
    return items_at(batch, recap_entries(names));
}

// One pass over the arrival folder; false when the loop must end.
bool run_cycle(py::handle watcher, LoopState &loop, bool continuous, double poll_interval, bool first) {
    keep_arrival_folder(watcher);
    loop.next_cycle();
    watcher.attr("_load_state")();
    py::list batch;
    if (first) finish_unfinished(watcher, loop, batch);
    Arrivals arrivals{watcher, loop};
    py::list videos = scan(watcher, arrivals);
    loop.writers.next_cycle(paths::natives(videos));
    const bool found = !videos.empty() || !batch.empty();
    if (found) {
        release_processor();
        videos = restore_interrupted_cleans(videos, arrivals.editing);
        py::object clusters = watcher.attr("_build_clusters")(videos);
        for (py::handle cluster : clusters) {
            if (!loop.running) break;
            py::object watch_dir = watcher.attr("watch_dir");
            py::sequence widened = module_attr("GlobalVisionEngine")
                                       .attr("find_scattered_episodes")("target_files"_a = cluster.attr("files"),
                                                                        "search_root"_a = watch_dir,
                                                                        "workspace_dir"_a = watch_dir);
            cluster.attr("files") = taken_by_widening(watcher, arrivals, cluster.attr("files"), widened[0]);
            py::list files = cluster.attr("files");
            handle_cluster(watcher, loop, cluster, files, batch);
            keep_arrival_folder(watcher);
        }
        watcher.attr("_cleanup_empty_dirs")();
        if (!batch.empty()) release_processor().attr("display_batch_summary")(unique_batch(batch));
    }
    const CycleEnd end = cycle_end(continuous, found, !batch.empty());
    if (end.no_media_line)
        print_line(concat({text("  "),
                           bold(C_YELLOW, concat({text(">> Aucun nouveau média en attente de traitement dans "),
                                                  shown(watcher.attr("watch_dir").attr("name")), text("/.")})),
                           text("\n")}));
    if (end.watching_line)
        print_line(concat({text("  [dim]Surveillance active. Déposez vos médias ou appuyez sur "),
                           bold(C_PRIMARY, text("Ctrl+C")), text(" pour revenir au menu principal.[/dim]\n")}));
    if (end.sleep == CycleEnd::Sleep::Always || (end.sleep == CycleEnd::Sleep::WhileRunning && loop.running))
        sleep_seconds(poll_interval);
    return end.again;
}

void start(py::object self, py::object poll_interval, py::object continuous_arg) {
    const double poll = args::real(poll_interval, "poll_interval");
    const bool continuous = truth(continuous_arg);
    LoopState &loop = loop_state(self);
    // The state lives as long as this call, whatever happens to the attribute.
    py::object state_holder = py::getattr(self, "__dict__")[kLoopStateKey];
    if (loop.started.exchange(true))
        throw core::RuntimeError("FolderWatcher.start : cette surveillance tourne déjà ; un seul start() à la fois.");
    struct Started {
        std::atomic<bool> &started;
        ~Started() { started = false; }
    } release_on_return{loop.started};
    // From here on an interruption, whenever it comes (a SIGTERM handled
    // while a start line is printed), ends the pass with the stop line.
    try {
        self.attr("interrupted") = false;
        self.attr("failures") = 0;
        self.attr("log_entries") = 0;
        loop.new_start();
        py::object watch_dir = self.attr("watch_dir");
        make_arrival_folder(self);
        loop.running = true;
        print_line(concat({text("\n  "), bold(C_GREEN, text("[+] AUTOPILOT SÉRIES & FILMS ACTIF")),
                           text("  Traitement de "), bold(C_PRIMARY, shown(watch_dir))}));
        // What Ctrl+C does is the caller's to say (class attribute `continuous_line`).
        print_line(continuous ? py::str(self.attr("continuous_line"))
                              : text("  [dim]Analyse et traitement automatique de tous les médias du dossier "
                                     "Workspace...[/dim]\n"));
        for (bool first = true; loop.running; first = false)
            if (!run_cycle(self, loop, continuous, poll, first)) break;
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_KeyboardInterrupt)) throw;
        loop.running = false;
        self.attr("interrupted") = true;
        // Output that nobody reads any more must not hold the stop back.
        give_up_stalled_output();
        // A mark whose save the interruption cut short reaches the disk all the same.
        if (loop.state_unsaved) self.attr("_save_state")();
        // The caller's own line when it does not go back to its menu (class attribute `stop_line`).
        print_line(concat({text("\n  "), bold(C_YELLOW, shown(self.attr("stop_line"))), text("\n")}));
    }
}

void stop(py::object self) { loop_state(self).running = false; }

// Folders left empty by the moves; nothing here may end the loop.
void cleanup_empty_dirs(py::object self) {
    ordinary_error_of([&] {
        const std::string watch = paths::native(self.attr("watch_dir"));
        py::gil_scoped_release release;
        remove_emptied_folders(watch, check_signals);
    });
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
    cls.attr("stop_line") = py::str("Arrêt de la surveillance Autopilot. Retour au menu.");
    cls.attr("continuous_line") = py::str("  [dim]Surveillance continue active. Appuyez sur Ctrl+C pour quitter.[/dim]\n");
}

}  // namespace core::watcher
