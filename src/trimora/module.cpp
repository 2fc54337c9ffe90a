#include "common/args.h"
#include "common/binding.h"
#include "common/console.h"
#include "common/module_init.h"
#include "common/py_paths.h"
#include "common/errors.h"
#include "common/folder_walk.h"
#include "common/run_marker.h"
#include "trimora/cleaner.h"
#include "trimora/journal.h"

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

struct Trimora {
    py::object mkvpropedit_path = py::none();
    // The marker of the release run this cleaner works for, set by that run:
    // each journal names it, so that it applies to that run only.
    py::object unfinished_marker = py::none();
};

// The console and the analyser are read when used, so a test may swap them.
using core::print_line;

// File names and tool output are shown as written, never read as markup;
// undecodable file-name bytes show as U+FFFD.
std::string shown(py::handle text) { return core::args::display_text(core::shown(text)); }

// An error message as text; file names in it may hold undecodable bytes.
std::string shown_message(const std::exception &e) {
    const std::string_view what = e.what();
    return shown(py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(what.data(), Py_ssize_t(what.size()), "replace")));
}

bool path_exists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

py::object resolve_mkvpropedit(py::object custom_path) {
    std::optional<std::string> custom = core::args::optional_text(custom_path, "custom_path");
    if (custom && !custom->empty() && path_exists(*custom)) {
        return py::str(py::module_::import("pathlib").attr("Path")(*custom).attr("resolve")());
    }
    py::object which = py::module_::import("shutil").attr("which");
    for (const char *name : {"mkvpropedit", "mkvpropedit.exe"}) {
        py::object hit = which(name);
        if (!hit.is_none()) return hit;
    }
    for (const std::string &candidate : core::trimora::MKVPROPEDIT_CANDIDATES) {
        if (path_exists(candidate)) return py::str(candidate);
    }
    return py::none();
}

// What became of a journal found beside a video.
enum class Recovery { None, Restored, Refused };

// Whether this refusal of this journal, as it lies now, is new to the run:
// the launcher and the processor both read a video before its clean-up, and
// the autopilot looks at a waiting video again at every cycle.
bool first_refusal(const std::string &journal_file, const std::string &reason) {
    static std::mutex lock;
    static std::set<std::string> refused;
    std::string key = journal_file + '\0' + reason;
    struct stat st {};
    if (lstat(journal_file.c_str(), &st) == 0)
        for (const auto field : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                                 uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec),
                                 uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)})
            key += '\0' + std::to_string(field);
    const std::lock_guard<std::mutex> held(lock);
    return refused.insert(std::move(key)).second;
}

// One line naming a journal that is not applied, once for as long as it
// stays as it is: the video stays as it lies, and the journal's name is
// taken over by the next clean-up of the video.
void report_refused(const std::string &journal_file, const std::string &name, const core::ValueError &why) {
    if (!first_refusal(journal_file, why.what())) return;
    print_line("[bold yellow]  [!] Journal de nettoyage refusé : " + shown(core::paths::text(journal_file)) + " (" +
               shown_message(why) + ") ; " + name + " est laissé tel quel.[/bold yellow]");
}

bool has_journal(const std::string &video) {
    struct stat st {};
    return lstat(core::trimora::journal_path(video).c_str(), &st) == 0;
}

// A journal that this installation left beside the file, in a clean-up that
// was killed, puts the file back first. Any other file of that name is
// refused with one line, and the file is left as it lies.
Recovery recover_interrupted(py::handle resolved, const std::string &video, const std::string &name) {
    const std::string journal_file = core::trimora::journal_path(video);
    if (!has_journal(video)) return Recovery::None;
    try {
        py::gil_scoped_release unlocked;
        core::trimora::restore(video, core::trimora::read_journal(journal_file), true);
    } catch (const core::ValueError &e) {
        report_refused(journal_file, name, e);
        return Recovery::Refused;
    }
    core::trimora::remove_journal(journal_file);
    core::module_attr("MediaAnalyzer").attr("invalidate")(resolved);
    print_line("[bold yellow]  [!] Nettoyage interrompu de " + name +
               " : fichier remis dans son état d'avant.[/bold yellow]");
    return Recovery::Restored;
}

// Whether the journal beside `video` would be applied, read without writing
// anything; a refused one gets its line.
bool would_recover(const std::string &video, const std::string &name) {
    const std::string journal_file = core::trimora::journal_path(video);
    try {
        py::gil_scoped_release unlocked;
        core::trimora::check_fits(video, core::trimora::read_journal(journal_file));
    } catch (const core::ValueError &e) {
        report_refused(journal_file, name, e);
        return false;
    }
    return true;
}

// The file a call names: resolved, and its shown name and bytes when it exists.
struct Target {
    py::object resolved;
    bool exists = false;
    std::string name, video;
};

Target target_of(py::object file_path) {
    Target target;
    target.resolved = core::paths::resolved(file_path);
    target.exists = core::truth(target.resolved.attr("exists")());
    if (target.exists) {
        target.name = shown(target.resolved.attr("name"));
        target.video = core::paths::native(target.resolved);
    }
    return target;
}

// A dry run writes nothing: it reads the file as a killed clean-up left it, and says so.
void warn_left_unrestored(const Target &target) {
    print_line("[bold yellow]  [!] Nettoyage interrompu de " + target.name +
               " : la simulation lit le fichier tel quel ; un traitement réel le remettra d'abord "
               "dans son état d'avant.[/bold yellow]");
}

// For a caller that reads the file before cleaning it: the file as it was
// before a killed clean-up. The source of a copy is never written: one that
// a killed clean-up of this installation left half-edited is refused
// (core::ValueError) before any change, since read as it lies it would give
// its damage to the release. False only when a journal is refused.
bool recover_before_reading(py::object file_path, py::object dry_run, py::object copy_source) {
    const Target target = target_of(file_path);
    if (!target.exists) return true;
    if (!core::truth(dry_run) && !core::truth(copy_source))
        return recover_interrupted(target.resolved, target.video, target.name) != Recovery::Refused;
    if (!has_journal(target.video)) return true;
    if (!would_recover(target.video, target.name)) return false;
    if (core::truth(dry_run)) {
        warn_left_unrestored(target);
        return true;
    }
    throw core::args::error_from<core::ValueError>(core::concat(
        {py::str("Nettoyage interrompu de "), target.resolved.attr("name"),
         py::str(" : le mode copie ne modifie jamais sa source, et lue telle quelle elle donnerait une release "
                 "abîmée. Relancez en mode move ou rename_in_place pour la remettre d'abord dans son état "
                 "d'avant.")}));
}

// For a run about to write into a release or pack folder: every video of the
// folder that a killed clean-up left half-edited, put back, but the sources of
// a copy (`sources`), which are only read. Gives the videos put back, which
// the caller cleans again; a dry run only warns.
py::list recover_folder(py::object folder_path, py::object dry_run_arg, py::object sources_arg) {
    const bool dry_run = core::truth(dry_run_arg);
    const std::string folder = core::paths::resolved_native(folder_path);
    std::set<std::string> sources;
    for (py::handle source : sources_arg) sources.insert(core::paths::resolved_native(source));
    py::list restored;
    if (!core::folders::is_folder(folder)) return restored;
    for (const core::folders::Entry &entry : core::folders::list(folder)) {
        const std::optional<std::string> video_name = core::trimora::journaled_name(entry.name);
        if (!video_name) continue;
        const std::string video = core::folders::join(folder, *video_name);
        struct stat st {};
        if (lstat(video.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || sources.count(video)) continue;
        const Target target = target_of(core::paths::make_path(video));
        if (dry_run) {
            if (would_recover(target.video, target.name)) warn_left_unrestored(target);
        } else if (recover_interrupted(target.resolved, target.video, target.name) == Recovery::Restored) {
            restored.append(target.resolved);
        }
    }
    return restored;
}

// The error text of a failed run: standard error, else the "Error:" lines of
// standard output, else the failure's own description.
std::string failure_text(py::handle completed, py::handle returncode, py::module_ &subprocess) {
    py::object stderr_text = completed.attr("stderr");
    py::object stdout_text = completed.attr("stdout");
    py::object message =
        core::truth(stderr_text)   ? stderr_text
        : core::truth(stdout_text) ? py::str(core::trimora::error_lines(stdout_text.cast<std::string>()))
                                   : py::str(subprocess.attr("CalledProcessError")(
                                         returncode, completed.attr("args"), stdout_text, stderr_text));
    return shown(message.attr("strip")());
}

bool clean_mkv(const Trimora &self, py::object file_path, py::object analysis,
               py::object timeout_arg) {
    // The host's own number: subprocess takes any integer as a time limit.
    const py::int_ timeout_sec = core::args::integer_object(timeout_arg, "timeout_sec");
    const Target target = target_of(file_path);
    const py::object &resolved = target.resolved;
    const bool exists = target.exists;
    const std::string &name = target.name;
    const std::string &video = target.video;
    // A refused journal blocks nothing: the edit's own journal takes its name.
    if (exists) recover_interrupted(resolved, video, name);
    if (self.mkvpropedit_path.is_none() || !core::truth(self.mkvpropedit_path)) {
        print_line("[dim yellow]  [!] mkvpropedit introuvable : nettoyage des métadonnées "
                   "ignoré.[/dim yellow]");
        return false;
    }
    if (!exists) return false;

    py::object analyzer = core::module_attr("MediaAnalyzer");
    py::object health = analyzer.attr("check_mkv_health")(resolved);
    if (!core::truth(health[py::int_(0)])) {
        print_line("[bold red]  [X] Fichier non-MKV ou corrompu ignoré par mkvpropedit : " + name +
                   "[/bold red]");
        return false;
    }

    std::vector<core::trimora::AudioTrack> audio;
    for (py::handle track : analysis.attr("audio_tracks")) {
        audio.push_back({core::text_attr(track, "language"), core::text_attr(track, "title")});
    }
    std::vector<core::trimora::SubtitleTrack> subtitles;
    for (py::handle track : analysis.attr("subtitle_tracks")) {
        subtitles.push_back({core::text_attr(track, "language"), core::text_attr(track, "title"),
                             core::truth(py::getattr(track, "is_forced", py::bool_(false)))});
    }
    // A file whose headers hold the clean-up already (cleaned by an earlier
    // run) keeps its bytes: the tool would rewrite some of them at every run.
    bool already_clean;
    {
        py::gil_scoped_release unlocked;
        already_clean = core::trimora::edits_already_hold(video, core::trimora::build_edits(audio, subtitles));
    }
    if (already_clean) return true;

    // Paths whose bytes are not UTF-8 go back to the tool as their own bytes
    // (subprocess encodes each argument as os.fsencode does).
    core::args::TextCarrier paths;
    const std::string tool = paths.text(py::str(self.mkvpropedit_path), "mkvpropedit_path");
    const std::string file = paths.text(py::str(resolved), "file_path");
    py::list args;
    for (const std::string &arg : core::trimora::build_arguments(tool, file, audio, subtitles))
        args.append(paths.give(arg));

    // Every edit is journaled first: whatever stops the tool, the file goes back as it was.
    const std::string journal_file = core::trimora::journal_path(video);
    core::trimora::Journal journal;
    bool flushed = false;
    const std::string marker =
        self.unfinished_marker.is_none() ? std::string() : core::paths::native(self.unfinished_marker);
    try {
        py::gil_scoped_release unlocked;
        journal = core::trimora::take_journal(video);
        if (const auto head = marker.empty() ? std::nullopt : core::runs::read_marker_head(marker)) {
            journal.marker = marker;
            journal.run = head->run;
        }
        flushed = core::trimora::write_journal(journal_file, journal, video);
    } catch (const core::Error &e) {
        print_line("[bold red]  [X] Nettoyage mkvpropedit ignoré sur " + name + " : " +
                   shown_message(e) + "[/bold red]");
        return false;
    }
    auto undo = [&] {
        py::gil_scoped_release unlocked;
        core::trimora::restore(video, journal, flushed);
        core::trimora::remove_journal(journal_file);
    };

    py::module_ subprocess = py::module_::import("subprocess");
    py::object completed;
    try {
        completed = subprocess.attr("run")(args, "capture_output"_a = true,
                                           "text"_a = true, "encoding"_a = "utf-8",
                                           "errors"_a = "replace", "timeout"_a = timeout_sec);
    } catch (py::error_already_set &error) {
        // subprocess.run has stopped the tool and waited for it.
        undo();
        if (!error.matches(subprocess.attr("TimeoutExpired"))) throw;
        print_line("[bold red]  [X] Timeout (" + py::str(timeout_sec).cast<std::string>() +
                   "s) dépassé lors du nettoyage mkvpropedit sur " + name + "[/bold red]");
        return false;
    }
    py::object returncode = completed.attr("returncode");
    if (returncode.cast<long long>() != 0) {
        undo();
        print_line("[bold yellow]  [!] Avertissement mkvpropedit sur " + name + " : " +
                   failure_text(completed, returncode, subprocess) + "[/bold yellow]");
        return false;
    }
    core::trimora::remove_journal(journal_file);
    analyzer.attr("invalidate")(resolved);
    return true;
}

}  // namespace

CORE_MODULE(trimora, m) {
    py::module_ analyzer = py::module_::import("core.analyzer");
    m.attr("MediaAnalysis") = analyzer.attr("MediaAnalysis");
    m.attr("MediaAnalyzer") = analyzer.attr("MediaAnalyzer");
    m.attr("console") = core::make_module_console();

    py::class_<Trimora>(m, "Trimora")
        .def(py::init([](py::object mkvpropedit_path) {
                 core::args::optional_text(mkvpropedit_path, "mkvpropedit_path");
                 Trimora self;
                 self.mkvpropedit_path = resolve_mkvpropedit(mkvpropedit_path);
                 return self;
             }),
             py::arg("mkvpropedit_path") = py::none())
        .def_readwrite("mkvpropedit_path", &Trimora::mkvpropedit_path)
        .def_readwrite("unfinished_marker", &Trimora::unfinished_marker)
        .def_static("_resolve_mkvpropedit", &resolve_mkvpropedit,
                    py::arg("custom_path") = py::none())
        .def("clean_mkv", &clean_mkv, py::arg("file_path"), py::arg("analysis"),
             py::arg("timeout_sec") = 60);
    m.def("recover_interrupted", &recover_before_reading, py::arg("file_path"), py::arg("dry_run") = false,
          py::arg("copy_source") = false,
          "Puts back a file left by a killed clean-up from its journal, before anything reads it.");
    m.def("recover_folder", &recover_folder, py::arg("folder_path"), py::arg("dry_run") = false,
          py::arg("sources") = py::tuple(),
          "Puts back every video of a folder left by a killed clean-up; gives the videos put back.");
}
