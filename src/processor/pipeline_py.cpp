// process: one video file to a finished release.
#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/py_paths.h"
#include "common/seal.h"
#include "common/strings.h"
#include "processor/artefacts_py.h"
#include "processor/bindings.h"
#include "processor/identity.h"
#include "processor/input_py.h"
#include "processor/paths_py.h"
#include "processor/placement.h"
#include "processor/processor.h"
#include "processor/recap.h"
#include "processor/release_run.h"
#include "processor/season_pack.h"
#include "processor/unfinished_py.h"

namespace core::processor {

using namespace pybind11::literals;
using core::truth;

namespace {

// The two tests differ on purpose: an empty text or a zero is not given, yet it is not absent
// either, since only None is. The lookup rule receives both and so needs to know nothing of
// Python.
bool given(const py::object &value) { return truth(value); }
bool absent(const py::object &value) { return value.is_none(); }


// Exactly `count` items of a result that the pipeline unpacks.
py::tuple unpack(const py::object &result, size_t count, const char *what) {
    // Any iterable is accepted and turned into a tuple, then the count is checked, so that the
    // indexes used afterwards are sure to exist.
    py::tuple items = py::tuple(result);
    if (items.size() != count)
        throw core::ValueError(std::string(what) + " : " + std::to_string(count) +
                               " valeurs attendues, " + std::to_string(items.size()) + " reçues.");
    return items;
}

// An integer or None; another number truncated; a plain int (not True) out.
py::object optional_int(py::handle value, const char *param) {
    if (value.is_none()) return py::none();
    PyObject *number = PyNumber_Long(core::args::integer_object(value, param).ptr());
    // A null result means that Python has already set its error, which is carried on as it is.
    // Otherwise the call gave a new reference, which the next line takes over without adding one.
    if (number == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(number);
}

py::object optional_text(py::handle value, const char *param) {
    if (value.is_none()) return py::none();
    return core::args::text_object(value, param);
}

// The copy mode's word; text that no file name could hold is no mode's word.
CopyMode mode_of(const py::object &copy_mode) {
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(copy_mode.ptr(), &size);
    if (utf8 == nullptr) {
        // The failed conversion leaves an error pending in Python; unless it is cleared, it would
        // come up later in some unrelated call.
        PyErr_Clear();
        return CopyMode::Other;
    }
    // The view points into the Python string, which the caller keeps alive for the length of the
    // call.
    return parse_copy_mode(std::string_view(utf8, static_cast<size_t>(size)));
}

// The arguments of process after conversion, so run can rely on their types. The optional ones
// hold None when they were not given.
struct Arguments {
    py::object input_file, cinezo_id, search_query, year_hint, source, release_type, tv_tag;
    bool is_tv;
    py::object modifiers, language_tag, color_profile, team_tag, copy_mode;
    bool dry_run;
    py::object pre_analysis, synopsis_override;
    bool show_summary, interactive;
};

// One French line: what an interruption left unfinished and where the video
// now is, so that running the command again on that path finishes it.
void report_interruption(Step step, const ReleasePlan &plan, const py::object &input, const py::object &video) {
    // The tests below compare steps by their order in the enum: placement, cleaning, NFO, torrent.
    // Stopped during placement, a copied video that needs cleaning lists all four; stopped at the
    // NFO, it lists only the NFO and the torrent.
    if (step == Step::Preparation || step == Step::Done) return;
    core::give_up_stalled_output();
    std::vector<std::string> missing;
    if (step == Step::Placement && plan.placed)
        missing.push_back(plan.place == PlaceMode::Copy ? "la copie de la vidéo" : "le placement de la vidéo");
    if (step <= Step::Cleaning && plan.cleaned) missing.push_back("le nettoyage MKV");
    if (step <= Step::Nfo) missing.push_back("le NFO");
    missing.push_back("le torrent");
    const std::string listed = core::str::french_enumeration(missing);
    // During placement the video is still to be found at its input path; from the next step on it
    // is at its target.
    const py::object &where = step == Step::Placement ? input : video;
    print_line(concat({py::str("  [bold #ff5555][!] Release inachevée, il manque " + listed + ". Vidéo : "),
                       shown(py::str(where)),
                       py::str(" : relancez la commande sur ce chemin pour la terminer.[/bold #ff5555]")}));
}

// Takes one video through the checks, the analysis, the identification, the name and the plan,
// then either stops for a dry run or runs the release. The order matters: what can be refused is
// refused before the placement starts.
py::dict run(py::object self, const Arguments &a) {
    // The input.
    // Below the autopilot's arrival folder, the input is the file found there, not where a link leads.
    py::object input = checked_input(a.input_file, "input_file", arrival_dir_of(self));
    py::object suffix = input.attr("suffix").attr("lower")();
    // The source of a copy is only read.
    const bool copying = mode_of(a.copy_mode) == CopyMode::Copy;
    // A real run needs the announce address and the seal secret later on, so it asks for them
    // before the long analysis. The recovery comes before the analysis too, so that the video is
    // read in its recovered state.
    if (!a.dry_run) {
        require_announce_url(self);
        core::seal::require_secret();
        recover_interrupted_clean(input, copying);
    }

    // The team.
    py::str team = release_team(self, a.team_tag);

    // The health check, then the analysis.
    py::object analyzer = module_attr("MediaAnalyzer");
    py::tuple health = unpack(analyzer.attr("check_mkv_health")(input), 2, "check_mkv_health");
    // A failed health check only warns: the run goes on with the same file.
    if (!truth(health[0]))
        print_line(concat({py::str("  [bold #ff5555][!] Alerte Bitstream : "), shown(health[1]),
                           py::str("[/bold #ff5555]")}));
    // An analysis made beforehand is used as it is and spares a second one; the health check above
    // runs in both cases.
    py::object analysis = a.pre_analysis.is_none() ? py::object(analyzer.attr("analyze")(input))
                                                   : a.pre_analysis;
    // Only a video is released, dry run or not.
    require_video_track(analysis, input, a.dry_run);

    // What the file name says, and what the release is looked up with.
    py::object cinezo = self.attr("cinezo");
    py::tuple parsed =
        unpack(cinezo.attr("extract_clean_title_and_year")(input.attr("name")), 3,
               "extract_clean_title_and_year");
    // Where the name is silent, its folders speak (the episode number then read as the pack reads it).
    const std::filesystem::path root = arrival_dir_of(self);
    const core::titles::FolderFill folders = core::titles::folder_fill(fs_path_of(input), root);
    // The episode number is passed as a function, so the name is searched for it only if
    // folder_tv_tag asks. The third item of the tuple is the episode.
    const std::optional<std::string> folder_tag = folder_tv_tag(folders, [&] {
        const py::object root_path = root.empty() ? py::object(py::none()) : path_of(root);
        return core::args::integer(
            py::tuple(self.attr("_extract_episode_info")(input, analysis, "root"_a = root_path))[2], "episode");
    });
    const ReleaseLookup<py::object> lookup = release_lookup<py::object>(
        a.search_query, a.year_hint, a.tv_tag, a.is_tv, text_or_none(folders.show), text_or_none(folder_tag),
        parsed[0], parsed[1], parsed[2], given, absent);
    const py::object &clean_title = lookup.title;
    const py::object &tv_tag = lookup.tv_tag;

    // Identification: by the id given, else by a search.
    Identity identity = truth(a.cinezo_id)
                            ? identity_of_record(cinezo.attr("get_details")(a.cinezo_id, "is_tv"_a = lookup.series,
                                                                            "fallback_title"_a = clean_title),
                                                 clean_title, lookup.year)
                            : identify(self, lookup.query, lookup.year, lookup.series, a.interactive);
    // These are references into identity, which must therefore outlive them; the title is a copy
    // because it may be replaced below.
    const py::object &media = identity.media;
    py::object title = identity.title;
    const py::object &year = identity.year;

    // The name.
    title = usable_title(title, a.interactive);
    CheckedName checked = build_release_name(
        title, year, analysis, tv_tag,
        {a.source, a.release_type, a.modifiers, a.language_tag, a.color_profile}, team);
    const py::object &name = checked.name;
    // Kept on the processor under the release name, which is how a recap that is given only the
    // name finds them again.
    recap::remember_corrections(self, name, checked.corrections);

    // The plan.
    const std::string name_bytes = core::paths::encoded(name), suffix_bytes = core::paths::encoded(suffix);
    // The length is counted on encoded bytes because file systems limit those and not characters:
    // in UTF-8 an é takes two.
    require_name_fits(name_bytes, suffix_bytes);
    const ReleasePlan plan = plan_release(name_bytes, suffix_bytes, fs_path_of(input),
                                          fs_path_of(self.attr("workspace_dir")),
                                          mode_of(a.copy_mode));
    py::object release_folder = path_of(plan.folder);
    py::object target = path_of(plan.video);
    py::object nfo_path = path_of(plan.nfo);
    py::object torrent_path = path_of(plan.torrent);

    // The release record, keys in the order callers read them.
    auto release_record = [&] {
        // Each call builds a new dictionary, so the release_folder key added for a dry run never
        // appears in the record of a real one.
        py::dict record;
        record["mkv"] = target;
        record["nfo"] = nfo_path;
        record["torrent"] = torrent_path;
        record["release_name"] = name;
        record["analysis"] = analysis;
        record["cinezo"] = media;
        return record;
    };

    const py::object copy_sources = copying ? py::make_tuple(input) : py::tuple();
    // One video is a run with a single entry: its source, its destination and whether it is to be
    // cleaned.
    ReleaseRun release{"single", fs_path_of(self.attr("workspace_dir")), plan.folder, arrival_dir_of(self), plan.place,
                       plan.placed,
                       {{fs_path_of(input), plan.video, plan.cleaned}}, plan.nfo, plan.torrent};

    // A dry run stops here, after the refusals a real run would make before any change.
    if (a.dry_run) {
        {
            // The marker is made from a Python object and so needs the GIL, while the check that
            // uses it runs without. The block ends before display_summary, which needs the GIL
            // again.
            const MarkerText marker = marker_text(plan.folder, a.copy_mode);
            py::gil_scoped_release unlocked;
            require_run_possible(release, marker);
        }
        if (a.show_summary)
            self.attr("display_summary")(name, analysis, media, target, nfo_path, torrent_path,
                                         "dry_run"_a = true);
        py::dict record = release_record();
        record["release_folder"] = release_folder;
        return record;
    }
    // The real run: the release sequence, given what needs the interpreter.
    py::object cleaner = trimora_class()();
    // The same cleaner object serves these steps and the cleaning below.
    ReleaseSteps steps = release_steps(plan.folder, a.copy_mode, release_folder, copy_sources, cleaner);
    // The three functions hold references to the locals of run, so they must not be called after
    // it returns. Each takes the GIL because run_release is called without it. The index is
    // ignored, as there is one video.
    steps.clean = [&](size_t) {
        py::gil_scoped_acquire held;
        return truth(cleaner.attr("clean_mkv")(target, analysis));
    };
    steps.nfo = [&] {
        py::gil_scoped_acquire held;
        write_nfo(self, target, name, a.source, team, media, a.synopsis_override, nfo_path);
    };
    // The hashes cover the bytes of the placed video, so it must be hashed after the cleaning: a
    // later change to the file would make the torrent wrong.
    steps.torrent = [&] {
        py::gil_scoped_acquire held;
        create_torrent_with_progress(
            self, target, torrent_path, concat({py::str("Release par "), team, py::str(" pour Vexa")}),
            {"  [bold bright_white]{task.description}[/bold bright_white]", 32,
             "[bold bright_yellow]{task.percentage:>5.1f}%[/bold bright_yellow]",
             "[dim white]| {task.completed}/{task.total} pièces[/dim white]",
             "Hachage SHA-1 Torrent Vexa", "_tor_cb"});
    };
    // Declared outside the try so that the handler can still read the step reached.
    RunProgress progress;
    try {
        // This object is destroyed as the exception leaves the try, so the GIL is held again when
        // the handler compares the error and prints.
        py::gil_scoped_release unlocked;
        run_release(release, steps, progress);
    } catch (py::error_already_set &error) {
        // Only Ctrl+C gets the line about unfinished work; it is then thrown on like the other
        // errors.
        if (error.matches(PyExc_KeyboardInterrupt)) report_interruption(progress.step, plan, input, target);
        throw;
    }

    // The recap, then the record.
    if (a.show_summary)
        self.attr("display_summary")(name, analysis, media, target, nfo_path, torrent_path,
                                     "dry_run"_a = false);
    return release_record();
}

py::dict process(py::object self, py::object input_file, py::object cinezo_id,
                 py::object search_query, py::object year_hint, py::object source,
                 py::object release_type, py::object tv_tag, py::object is_tv,
                 py::object modifiers, py::object language_tag, py::object color_profile,
                 py::object team_tag, py::object copy_mode, py::object dry_run,
                 py::object pre_analysis, py::object synopsis_override, py::object show_summary,
                 py::object interactive) {
    // The arguments are converted one by one before run starts, so a wrong type is refused before
    // the disk is touched. The input path and the analysis are passed on as given, the path being
    // converted by checked_input.
    Arguments a;
    a.input_file = input_file;
    a.cinezo_id = optional_int(cinezo_id, "cinezo_id");
    a.search_query = optional_text(search_query, "search_query");
    a.year_hint = optional_int(year_hint, "year_hint");
    a.source = core::args::text_object(source, "source");
    a.release_type = core::args::text_object(release_type, "release_type");
    a.tv_tag = optional_text(tv_tag, "tv_tag");
    a.is_tv = core::truth(is_tv);
    // None stays None and does not become an empty list, so the naming can tell modifiers that
    // were not given from a list with none in it.
    a.modifiers = modifiers.is_none() ? py::object(py::none())
                                      : py::object(core::args::list(modifiers, "modifiers"));
    a.language_tag = optional_text(language_tag, "language_tag");
    a.color_profile = optional_text(color_profile, "color_profile");
    a.team_tag = optional_text(team_tag, "team_tag");
    a.copy_mode = core::args::text_object(copy_mode, "copy_mode");
    a.dry_run = core::truth(dry_run);
    a.pre_analysis = pre_analysis;
    a.synopsis_override = optional_text(synopsis_override, "synopsis_override");
    a.show_summary = core::truth(show_summary);
    a.interactive = core::truth(interactive);
    return run(std::move(self), a);
}

}  // namespace

void add_pipeline(core::PlainClass &release_processor) {
    // Names are paired with the parameters of process by position, self left out, so a parameter
    // moved there must be moved here too.
    release_processor.method(
        "process", &process, py::arg("input_file"), py::arg("cinezo_id") = py::none(),
        py::arg("search_query") = py::none(), py::arg("year_hint") = py::none(),
        py::arg("source") = "UHD.BLURAY", py::arg("release_type") = "REMUX",
        py::arg("tv_tag") = py::none(), py::arg("is_tv") = false, py::arg("modifiers") = py::none(),
        py::arg("language_tag") = py::none(), py::arg("color_profile") = py::none(),
        py::arg("team_tag") = py::none(), py::arg("copy_mode") = kReleaseCopyModeDefault,
        py::arg("dry_run") = false, py::arg("pre_analysis") = py::none(),
        py::arg("synopsis_override") = py::none(), py::arg("show_summary") = true,
        py::arg("interactive") = true);
}

}  // namespace core::processor
