#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/binding.h"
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

// A walk of the arrival folder run without the interpreter lock sees a
// Ctrl+C now and then (every few hundred entries).
void check_signals() { core::throw_if_signalled_unlocked(); }


// The error a message makes, for a log entry about something nothing raised.
py::error_already_set error_of(const py::str &message) {
    return *ordinary_error_of([&] { throw args::error_from<core::ValueError>(message); });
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
    ArrivalFolder folder{paths::native(watcher.attr("watch_dir")), real_arrival(folder.watch), {}};

    void log_outside(const std::string &path, const LeadingOut &out) {
        py::str message = concat({text("Vidéo laissée de côté, hors du dossier d'arrivée : "), paths::text(path),
                                  text(" -> "), paths::text(out.target)});
        log_while_handling(watcher, message, error_of(message),
                           "l'autopilot ne prend rien hors de son dossier d'arrivée : la vidéo reste où elle est.");
    }

    bool holds(const std::string &path) {
        std::optional<LeadingOut> out;
        const bool taken = may_take(loop, folder, path, folders::real_path(path), out);
        if (out) log_outside(path, *out);
        return taken;
    }
};

// The new videos under the arrival folder, less those waiting out the
// back-off of their last failure (pick_new). The walk lists the folder the
// run holds, not whatever its path leads to by then, and reads the disk
// without the interpreter lock; the lock is taken to ask the watcher's
// state and its finished-release test.
py::list scan(py::handle watcher, Arrivals &arrivals) {
    py::object processed = watcher.attr("processed_files");
    py::object finished = watcher.attr("_is_in_finalized_release");
    const std::set<std::string> extensions = text_members(watcher.attr("valid_extensions"));
    const std::string &watch = arrivals.folder.watch;
    std::vector<ScanEntry> entries;
    {
        py::gil_scoped_release release;
        entries = scan_entries(arrivals.loop.arrival.fd(), watch, extensions, check_signals);
    }
    // The walk listed the held folder; its paths name it only while the path still leads there.
    keep_arrival_folder(arrivals.loop);
    ScanPick pick = pick_new(
        std::move(entries), arrivals.loop, arrivals.folder,
        [&](const ScanEntry &entry) {
            return processed.contains(paths::text(name_of(entry.path))) ||
                   processed.contains(entry.real ? paths::text(*entry.real)
                                                 : py::str(paths::resolved(paths::text(entry.path)))) ||
                   released_under_another_name(processed, entry.file);
        },
        [&](const std::string &path) { return truth(finished(paths::make_path(path))); });
    for (const std::string &name : pick.samples)
        print_line(concat({text("  [dim]-> Échantillon (sample) laissé de côté : "), shown(paths::text(name)),
                           text("[/dim]")}));
    for (const auto &[path, out] : pick.outside) arrivals.log_outside(path, out);
    for (const auto &[path, aside] : pick.aside)
        print_line(concat({text("  [dim]-> Autre nom d'une même vidéo ("),
                           text(aside.symbolic ? "lien symbolique" : "lien physique"), text("), laissé tel quel : "),
                           shown(paths::text(below_arrival(path, watch))), text(" (même fichier que "),
                           shown(paths::text(below_arrival(aside.stand_in, watch))), text(")[/dim]")}));
    // The clock is read only when a failure may hold a video back.
    const double moment = arrivals.loop.failed.empty() ? 0 : now();
    {
        py::gil_scoped_release release;
        take_unheld(pick, arrivals.loop, moment);
    }
    py::list videos;
    for (const std::string &video : pick.videos) videos.append(paths::make_path(video));
    return videos;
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
    keep_arrival_folder(loop);
    loop.next_cycle();
    watcher.attr("_load_state")();
    py::list batch;
    if (first) finish_unfinished(watcher, loop, batch);
    keep_arrival_folder(loop);
    Arrivals arrivals{watcher, loop};
    py::list videos = scan(watcher, arrivals);
    loop.writers.next_cycle(paths::natives(videos));
    const bool found = !videos.empty() || !batch.empty();
    if (found) {
        release_processor();
        videos = restore_interrupted_cleans(videos, arrivals.folder.editing);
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
            keep_arrival_folder(loop);
            handle_cluster(watcher, loop, cluster, files, batch);
            keep_arrival_folder(loop);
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
        loop.arrival.hold(paths::native(watch_dir), "Le dossier d'arrivée");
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

double now() { return py::module_::import("time").attr("monotonic")().cast<double>(); }

void keep_arrival_folder(LoopState &loop) { loop.arrival.keep(); }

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
