// process_season_pack: episodes collected, grouped by season and numbered,
// then each season assembled into its pack folder with one NFO and one torrent.
#include <functional>
#include <set>

#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/py_paths.h"
#include "common/seal.h"
#include "common/title_cascade.h"
#include "processor/artefacts_py.h"
#include "processor/bindings.h"
#include "processor/episode.h"
#include "processor/identity.h"
#include "processor/input.h"
#include "processor/pack_screens_py.h"
#include "processor/paths_py.h"
#include "processor/placement.h"
#include "processor/processor.h"
#include "processor/recap.h"
#include "processor/release_run.h"
#include "processor/season_pack.h"
#include "processor/unfinished_py.h"

namespace core::processor {

namespace fs = std::filesystem;
using namespace pybind11::literals;

namespace {

// The episodes of a call (collect_pack_files), the samples told as they stay.
std::vector<fs::path> collect_episodes(const std::optional<py::list> &file_paths, const py::object &folder_path,
                                       bool folder_given, const fs::path &arrival) {
    // This stays empty for no list as well as for an empty list, and collect_pack_files then turns
    // to the folder.
    std::vector<fs::path> listed;
    if (file_paths)
        for (py::handle entry : *file_paths) listed.push_back(fs_path_of(path_class()(entry)));
    std::optional<fs::path> root;
    // Resolved here because the sample message below shows paths relative to it, and
    // lexically_relative compares path text without following links.
    if (folder_given) root = core::paths::resolved_native(folder_path);
    return collect_pack_files(
        listed, root, arrival,
        [](const fs::path &folder) { check_input_folder(folder, core::args::display_text(py::str(path_of(folder)))); },
        [&](const fs::path &sample) {
            // Dereferencing `root` holds because samples are reported only while a given folder is
            // walked; a call with listed files never gets here.
            print_line(concat({py::str("  [dim]-> Échantillon (sample) laissé de côté : "),
                               shown(py::str(path_of(sample.lexically_relative(*root)))), py::str("[/dim]")}));
        });
}

// The one call that reads a file for the plan: its episode identity.
EpisodeReader episode_reader(const py::object &processor, const fs::path &root) {
    // An empty root reaches the Python method as None, so that "no folder rules" is not mistaken
    // for a path.
    const py::object root_path = root.empty() ? py::object(py::none()) : path_of(root);
    // The closure owns its Python objects by value, so it can outlive this function, but calling,
    // copying or destroying it needs the interpreter lock.
    return [processor, root_path](const fs::path &file) {
        const py::tuple identity(processor.attr("_extract_episode_info")(path_of(file), "root"_a = root_path));
        // The season and episode are items 1 and 2 of the returned tuple; args::integer checks
        // each before it becomes a C++ number.
        return EpisodeReading{core::args::integer(identity[1], "season"), core::args::integer(identity[2], "episode")};
    };
}

// What one episode needs from planning to recap. The Python objects serve the display and the
// records, while `plan` goes to the release sequence, which runs without the interpreter lock.
struct PlannedEpisode {
    py::object name;    // the episode's release name
    py::object target;  // <pack folder>/<name><suffix>
    EpisodePlan plan;
};

// What the seasons of one call share. It is filled in stages: `cleaner` first holds the class and
// later its instance, `team` is None until the first checks have passed, and `root` is set just
// before grouping. assemble_season relies on all three being final, and adds one record to
// `results` for each season it completes.
struct PackCall {
    py::object self;
    py::object classifier;
    py::object cleaner;
    py::object synopsis_override;
    bool dry_run;
    CopyMode mode;
    py::object team;
    bool interactive;
    py::list results;
    py::object copy_mode;  // its word, for the marker of an unfinished pack
    fs::path root;         // of the folder rules (folder_rules_root)
};

// Runs MediaAnalyzer on one path; the attribute is looked up again at each call.
py::object analyze(const py::object &path) { return module_attr("MediaAnalyzer").attr("analyze")(path); }

// One season: identification, audit, names, placement and cleaning, NFO,
// torrent, recap and record.
void assemble_season(PackCall &call, const SeasonGroup &group, const NumberedSeason &season_numbers) {
    // The group must hold at least one episode, since front() is taken below. From here on
    // `numbered`, `episodes`, `analyses` and `planned` share one index, in ascending episode
    // number, and the release steps rely on it.
    const long long season = group.season;
    const std::vector<NumberedEpisode> &numbered = season_numbers.episodes;
    std::vector<py::object> episodes;
    for (const NumberedEpisode &episode : numbered) episodes.push_back(path_of(episode.file));
    const py::object &first_ep = episodes.front();
    // The lowest-numbered episode stands for the whole pack: its analysis feeds the
    // classification, the pack name, the summary and the record.
    py::object base_analysis = analyze(first_ep);
    // An episode that a killed run already placed is read under the name it came with, as that run read it.
    const std::optional<UnfinishedVideo> first_placed = placed_before(fs_path_of(first_ep));
    // The target name of a placed episode is one this program built, so classifying it could give
    // other tags than the source name did, and the resumed run would then aim at a different pack
    // folder.
    py::object first_name = first_placed ? path_of(first_placed->source).attr("name") : first_ep.attr("name");
    py::object classification = call.classifier.attr("auto_classify")(base_analysis, first_name);
    // Names without a title are looked up by the show their folders give.
    const std::string folders_show = pack_show(group, season_numbers, call.root);
    // The first value that Python finds true wins. When the file names give the show, folders_show
    // is empty, becomes None, and the classified title is used.
    const py::object query = first_given<py::object>(
        {text_or_none(folders_show), classification.attr("title")},
        [](const py::object &value) { return core::truth(value); });
    Identity identity = identify(call.self, query, classification.attr("year"), true, call.interactive);
    const py::object show_title = usable_title(identity.title, call.interactive);
    const py::object &show_year = identity.year;

    // The first analysis is reused and the loop starts at 1, so that no file is analysed twice.
    std::vector<py::object> analyses{base_analysis};
    for (size_t i = 1; i < episodes.size(); ++i) analyses.push_back(analyze(episodes[i]));
    for (size_t i = 0; i < episodes.size(); ++i) require_video_track(analyses[i], episodes[i], call.dry_run);
    print_season_screen(season, episodes.size(), show_title, show_year, classification, analyses);

    const std::string pack_tv_tag = season_tag(season);
    // These tags come from the first episode and go into every name of the season; only the
    // analysis passed beside them differs from one episode to the next.
    const NameTags tags{classification.attr("source"), classification.attr("release_type"),
                        classification.attr("modifiers"), classification.attr("language_tag"),
                        classification.attr("color_profile")};
    const CheckedName checked_pack_name =
        build_release_name(show_title, show_year, base_analysis, py::str(pack_tv_tag), tags, call.team);
    const py::object &pack_name = checked_pack_name.name;
    // Corrections are remembered for the pack name alone; the episode names built below keep just
    // their `.name`.
    recap::remember_corrections(call.self, pack_name, checked_pack_name.corrections);
    py::object workspace = call.self.attr("workspace_dir");
    const PackPlan pack = plan_pack_folder(core::paths::encoded(pack_name), fs_path_of(workspace), call.mode);
    py::object pack_folder = path_of(pack.folder);

    // Every episode's name and target, checked before the first change.
    std::vector<PlannedEpisode> planned;
    // A name refused here stops this season before it touches the disk. Seasons assembled earlier
    // in the same call are already in place and stay there.
    for (size_t i = 0; i < episodes.size(); ++i) {
        // The tag covers every episode the file holds, not just its number, so a double episode is
        // named as one.
        const py::str tag(core::titles::episode_tag(season, episodes_held(numbered[i].file, numbered[i].number)));
        py::object name = build_release_name(show_title, show_year, analyses[i], tag, tags, call.team).name;
        // Lower-cased so that "Episode.MKV" is placed with the suffix ".mkv".
        const std::string suffix = core::paths::encoded(episodes[i].attr("suffix").attr("lower")());
        EpisodePlan plan = plan_pack_episode(pack, core::paths::encoded(name), suffix, numbered[i].file);
        // Braced initialisers are evaluated left to right, so plan.target is read before `plan` is
        // moved from. Putting `plan` ahead of `target` in PlannedEpisode would break this.
        planned.push_back({name, path_of(plan.target), std::move(plan)});
    }
    py::list processed;
    py::int_ total_size(0);
    py::object target_nfo = path_of(pack.nfo);
    py::object target_torrent = path_of(pack.torrent);
    // The forge display around the episodes, advanced as each one is done.
    py::object forge, task;
    // Sets `forge` and `task` before it calls `work`. episode_done uses both, so it may run only
    // inside this wrapper.
    const auto within_forge = [&](const std::function<void()> &work) {
        py::list columns;
        columns.append(text_column("  [dim]│[/dim]   [bold white]{task.description}[/bold white]"));
        columns.append(bar_column(28));
        columns.append(text_column(std::string("[bold ") + C_YELLOW + "]{task.percentage:>5.1f}%[/bold " + C_YELLOW + "]"));
        columns.append(text_column("[dim white]| {task.completed}/{task.total} épisodes[/dim white]"));
        columns.append(module_attr("TimeElapsedColumn")());
        forge = progress_display(columns);
        within_display(forge, [&] {
            task = forge.attr("add_task")("Forge des épisodes...", "total"_a = episodes.size());
            work();
        });
    };
    const auto episode_done = [&](size_t i) {
        // Adds the size found by the analysis, which was made before placement and cleaning, so a
        // dry run and a real run count alike. The sum is kept as a Python integer and cannot
        // overflow.
        total_size = py::int_(total_size + analyses[i].attr("file_size_bytes"));
        py::dict entry;
        entry["episode_num"] = py::int_(numbered[i].number);
        entry["release_name"] = planned[i].name;
        entry["mkv"] = planned[i].target;
        entry["analysis"] = analyses[i];
        // `processed` grows in the order episodes are finished; the NFO step reads its first
        // entry, and the summary and the record take the whole list.
        processed.append(entry);
        forge.attr("advance")(task);
    };
    const auto print_hashing_title = [] {
        print_line(py::str("  [dim]│[/dim]"));
        print_line(concat({py::str("  "), bold(C_PRIMARY, py::str("└── [4/4] HACHAGE MASTER TORRENT Vexa"))}));
    };

    ReleaseRun release{"pack", fs_path_of(workspace), pack.folder, arrival_dir_of(call.self), pack.place, true,
                       {}, {}, {}};
    // Pushed in the order of `planned`, so the index the release sequence hands to its steps also
    // fits `planned`, `analyses` and `numbered`.
    for (const PlannedEpisode &episode : planned) release.videos.push_back(episode.plan);
    if (call.dry_run) {
        // The refusals a real run would make before any change.
        const MarkerText marker = marker_text(pack.folder, call.copy_mode);
        {
            // The marker text is made before this line because it reads a Python object; the
            // checks themselves need no interpreter and let other Python threads run.
            py::gil_scoped_release unlocked;
            require_run_possible(release, marker);
        }
        within_forge([&] {
            // Nothing is placed, yet each episode is counted as done so that the summary and the
            // record of a dry run are filled like those of a real one.
            for (size_t i = 0; i < episodes.size(); ++i) episode_done(i);
        });
        print_hashing_title();
    } else {
        // The real run: the release sequence, given what needs the interpreter.
        py::list copy_sources;
        // Gives no path in move mode, where the sources are not merely read.
        for (const fs::path &source : read_only_sources(pack, release.videos)) copy_sources.append(path_of(source));
        ReleaseSteps steps = release_steps(pack.folder, call.copy_mode, pack_folder, copy_sources, call.cleaner);
        steps.copies_ahead = true;
        steps.clean_again = [&](const fs::path &restored) {
            py::gil_scoped_acquire held;
            py::object video = path_of(restored);
            // The restored file is analysed afresh, because the analyses above are indexed by
            // episode and this step receives only a path.
            call.cleaner.attr("clean_mkv")(video, analyze(video));
        };
        steps.around_videos = [&](const std::function<void()> &work) {
            // run_release is called without the interpreter lock, so each step that touches Python
            // takes it back first. A new step must do the same.
            py::gil_scoped_acquire held;
            within_forge([&] {
                // The lock is needed to open and close the display but not while the episodes are
                // worked on; holding it throughout would block every other Python thread during
                // long copies.
                py::gil_scoped_release unlocked;
                work();
            });
        };
        steps.clean = [&](size_t i) {
            py::gil_scoped_acquire held;
            return core::truth(call.cleaner.attr("clean_mkv")(planned[i].target, analyses[i]));
        };
        steps.video_done = [&](size_t i) {
            py::gil_scoped_acquire held;
            episode_done(i);
        };
        steps.nfo = [&] {
            py::gil_scoped_acquire held;
            // Reads the first finished episode at its target, so at least one video_done must have
            // come before; on an empty list the index would raise.
            write_nfo(call.self, processed[0]["mkv"], pack_name, classification.attr("source"), call.team,
                      identity.media, call.synopsis_override, target_nfo);
        };
        steps.torrent = [&] {
            py::gil_scoped_acquire held;
            print_hashing_title();
            py::str comment = concat({py::str("Season Pack "), pack_name, py::str(" par "), call.team, py::str(" pour Vexa")});
            HashingDisplay display{
                "      [bold white]{task.description}[/bold white]",
                28,
                std::string("[bold ") + C_YELLOW + "]{task.percentage:>5.1f}%[/bold " + C_YELLOW + "]",
                "[dim white]| {task.completed}/{task.total} pièces[/dim white]",
                "Hachage (" + std::to_string(episodes.size()) + " épisodes)",
                "_pack_tor_cb",
            };
            create_torrent_with_progress(call.self, pack_folder, target_torrent, comment, display);
        };
        // Declared outside the try block so that the handler can still read how far the run got.
        RunProgress progress;
        try {
            // Leaving the try block by an exception destroys this guard first, so the lock is held
            // again when the handler below uses the Python error.
            py::gil_scoped_release unlocked;
            run_release(release, steps, progress);
        } catch (py::error_already_set &error) {
            // An interruption during preparation has no placed episode to report. The last
            // argument turns true only once the step is past Nfo: stopped at Nfo with 8 of 8
            // episodes placed, the pack still counts as lacking its NFO. The comparison depends on
            // the order of the Step values.
            if (progress.step != Step::Preparation && error.matches(PyExc_KeyboardInterrupt))
                report_pack_interruption(pack_folder, progress.placed, episodes.size(), progress.step > Step::Nfo);
            // Passed on after the report, which also ends the season loop: later seasons are not
            // begun and the source folder is not cleared.
            throw;
        }
    }

    call.self.attr("display_pack_summary")(
        "pack_name"_a = pack_name, "pack_folder"_a = pack_folder, "torrent_path"_a = target_torrent,
        "episodes"_a = processed, "base_analysis"_a = base_analysis, "cinezo"_a = identity.media,
        "total_size_bytes"_a = total_size, "dry_run"_a = call.dry_run);

    py::dict record;
    // process_season_pack reads "pack_folder" back from this record to protect the folder when the
    // emptied source goes, so the key must match there.
    record["pack_name"] = pack_name;
    record["pack_folder"] = pack_folder;
    record["torrent"] = target_torrent;
    record["episodes"] = processed;
    record["cinezo"] = identity.media;
    record["analysis"] = base_analysis;
    call.results.append(record);
}

void print_assigned_number(const NumberedEpisode &episode) {
    print_line(concat({py::str("  "), bold(C_PRIMARY, py::str("[i] Rapprochement IA Contextuel :")),
                       py::str(" [white]"), shown(path_of(episode.file).attr("name")), py::str("[/white] -> "),
                       bold(C_YELLOW, py::str("Assigné Épisode E" + core::titles::two_digits(episode.number)))}));
}

// Runs in three stages: arguments and files are checked, all seasons are grouped and checked
// together, then each season is numbered and assembled in turn. Refusals that can be known early
// belong before the loop, because a season once assembled is not undone when a later one fails.
py::list process_season_pack(py::object self, py::object folder_path, py::object file_paths,
                             py::object synopsis_override, py::object dry_run, py::object copy_mode,
                             py::object team_tag, py::object interactive) {
    std::optional<py::list> listed = core::args::optional_list(file_paths, "file_paths");
    core::args::optional_text(synopsis_override, "synopsis_override");
    const CopyMode mode = parse_copy_mode(core::args::text(copy_mode, "copy_mode"));
    core::args::optional_text(team_tag, "team_tag");

    PackCall call{self,
                  py::module_::import("core.classifier").attr("MediaClassifier"),
                  trimora_class(),
                  synopsis_override,
                  core::truth(dry_run),
                  mode,
                  py::none(),
                  core::truth(interactive),
                  py::list(),
                  copy_mode,
                  {}};
    // Keeps the class at hand, since call.cleaner is overwritten with an instance further down.
    py::object trimora = call.cleaner;

    // None and an empty string both count as no folder; without the truth test, an empty string
    // would become the current directory.
    const bool folder_given = !folder_path.is_none() && core::truth(folder_path);
    std::optional<fs::path> folder;
    if (folder_given) folder = fs_path_of(path_class()(folder_path));
    std::vector<fs::path> collected = collect_episodes(listed, folder_path, folder_given, arrival_dir_of(self));
    // A pack that a killed run began is described whole: the episodes it placed join the run.
    const std::set<fs::path> placed_before = join_placed(
        collected, [&] { return placed_by_a_killed_pack(fs_path_of(self.attr("workspace_dir")), collected); });
    require_episodes(collected);
    // A real run ends in a torrent: without the announce URL it stops before any change on disk.
    if (!call.dry_run) {
        // A dry run skips these checks and can preview a pack without an announce URL.
        require_announce_url(self);
        core::seal::require_secret();
        // The sources of a copy are only read.
        for (const fs::path &file : collected) recover_interrupted_clean(path_of(file), mode == CopyMode::Copy);
    }
    call.team = release_team(self, team_tag);

    // The plan reads each file's season now, before anything moves, and its
    // episode: two shows in one season, or one episode claimed twice, stop
    // the call before any change.
    call.root = folder_rules_root(arrival_dir_of(self), folder);
    const EpisodeReader read = episode_reader(self, call.root);
    // The whole list is grouped before the loop starts, so a conflict in the last season stops the
    // call while the first is still untouched.
    const std::vector<SeasonGroup> groups = group_seasons(
        collected, read,
        [&](const fs::path &file) {
            // A file counts as placed if it joined from a killed run or was itself listed and is
            // known as placed. The function needs its full qualification because the local set of
            // the same name hides it.
            return placed_before.count(file) > 0 || core::processor::placed_before(file).has_value();
        },
        call.root);

    // One instance serves every season, and it is made only once the plan stands.
    call.cleaner = trimora();
    for (const SeasonGroup &group : groups) {
        // Numbered inside the loop, not ahead of it, because the reader may look at neighbouring
        // files that an earlier season has moved away. With claims 1, 0, 3, 0 the two waiting
        // files take 2, the free gap, and then 4.
        const NumberedSeason numbered = number_group(group, read);
        for (const NumberedEpisode &episode : numbered.assigned) print_assigned_number(episode);
        assemble_season(call, group, numbered);
    }

    // Reached only when every season succeeded, since an error leaves the function earlier and the
    // source folder then stays as it is.
    if (const auto root = emptied_source_root(call.dry_run, mode, folder, fs_path_of(self.attr("workspace_dir")))) {
        std::vector<fs::path> pack_folders;
        for (py::handle record : call.results) pack_folders.push_back(fs_path_of(record["pack_folder"]));
        remove_emptied_source_root(*root, fs_path_of(self.attr("workspace_dir")), pack_folders);
    }
    // One record per season pack, in the order of `groups`; a dry run returns them too, with the
    // paths a real run would use.
    return call.results;
}

}  // namespace

void add_season_pack(core::PlainClass &release_processor) {
    // The py::arg entries bind by position, so their order must follow the parameters of
    // process_season_pack. Every argument has a default, but a call with neither files nor folder
    // is refused by collect_pack_files.
    release_processor.method("process_season_pack", &process_season_pack, py::arg("folder_path") = py::none(),
                             py::arg("file_paths") = py::none(), py::arg("synopsis_override") = py::none(),
                             py::arg("dry_run") = false, py::arg("copy_mode") = kPackCopyModeDefault,
                             py::arg("team_tag") = py::none(), py::arg("interactive") = true);
}

}  // namespace core::processor
