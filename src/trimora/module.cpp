#include "common/args.h"
#include "common/binding.h"
#include "common/console.h"
#include "common/module_init.h"
#include "common/py_paths.h"
#include "common/errors.h"
#include "common/folder_walk.h"
#include "common/seal.h"
#include "trimora/cleaner.h"
#include "trimora/journal.h"
#include "trimora/recovery.h"
#include "trimora/tool_run.h"

#include <pybind11/stl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
    // Why the release of the file cleaned last must stop there (text), or
    // none: its clean-up failed, and the tool's failure tells a file it
    // could not edit, damaged or not the one analysed.
    py::object stop_release = py::none();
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

// The line of a journal that is not applied, once for as long as it stays as
// it is: the video stays as it lies, and the journal's name is taken over by
// the next clean-up of the video. A video whose edit runs in another process
// is left alone, said each time.
void report(const core::trimora::RecoveryNews &news, const std::string &name) {
    using core::trimora::Recovery;
    if (news.what == Recovery::Refused && news.first)
        print_line("[bold yellow]  [!] Journal de nettoyage refusé : " + shown(core::paths::text(news.journal)) + " (" +
                   shown_message(core::ValueError(news.reason)) + ") ; " + name + " est laissé tel quel.[/bold yellow]");
    if (news.what == Recovery::Busy)
        print_line("[bold yellow]  [!] Nettoyage de " + name +
                   " en cours dans un autre processus : fichier laissé tel quel.[/bold yellow]");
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

// What the caller hears of a video before it reads it, said on screen: true
// unless a journal is refused or an edit of the video runs elsewhere.
bool reported(const Target &target, const core::trimora::ReadingNews &news) {
    using core::trimora::Reading;
    report(news.recovery, target.name);
    switch (news.what) {
        case Reading::Restored:
            core::module_attr("MediaAnalyzer").attr("invalidate")(target.resolved);
            print_line("[bold yellow]  [!] Nettoyage interrompu de " + target.name +
                       " : fichier remis dans son état d'avant.[/bold yellow]");
            return true;
        case Reading::Unrestored:
            // A dry run writes nothing: it reads the file as a killed clean-up left it, and says so.
            print_line("[bold yellow]  [!] Nettoyage interrompu de " + target.name +
                       " : la simulation lit le fichier tel quel ; un traitement réel le remettra d'abord "
                       "dans son état d'avant.[/bold yellow]");
            return true;
        case Reading::DamagedCopySource:
            throw core::args::error_from<core::ValueError>(core::concat(
                {py::str("Nettoyage interrompu de "), target.resolved.attr("name"),
                 py::str(" : le mode copie ne modifie jamais sa source, et lue telle quelle elle donnerait une "
                         "release abîmée. Relancez en mode move ou rename_in_place pour la remettre d'abord dans "
                         "son état d'avant.")}));
        case Reading::Busy:
            return false;
        case Reading::AsItLies:
            break;
    }
    return news.recovery.what != core::trimora::Recovery::Refused;
}

// For a caller that reads the file before cleaning it: the file as it was
// before a killed clean-up (core::trimora::before_reading).
bool recover_before_reading(py::object file_path, py::object dry_run, py::object copy_source) {
    const Target target = target_of(file_path);
    if (!target.exists) return true;
    core::trimora::ReadingNews news;
    {
        py::gil_scoped_release unlocked;
        news = core::trimora::before_reading(target.video, core::truth(dry_run), core::truth(copy_source));
    }
    return reported(target, news);
}

// Whether a clean-up of the file runs now, in this process or another.
bool edit_running(py::object file_path) {
    const Target target = target_of(file_path);
    if (!target.exists) return false;
    py::gil_scoped_release unlocked;
    return core::trimora::EditLock(target.video).busy();
}

// For a run about to write into a release or pack folder: every video of the
// folder that a killed clean-up left half-edited, put back, but the sources of
// a copy (`sources`), which are only read. Gives the videos put back, which
// the caller cleans again; a dry run only warns.
py::list recover_folder(py::object folder_path, py::object dry_run, py::object sources_arg) {
    const std::string folder = core::paths::resolved_native(folder_path);
    std::vector<std::string> sources;
    for (py::handle source : sources_arg) sources.push_back(core::paths::resolved_native(source));
    std::vector<std::pair<std::string, core::trimora::ReadingNews>> found;
    {
        py::gil_scoped_release unlocked;
        found = core::trimora::before_writing_into(folder, core::truth(dry_run), sources);
    }
    py::list restored;
    for (const auto &[video, news] : found) {
        const Target target = target_of(core::paths::make_path(video));
        reported(target, news);
        if (news.what == core::trimora::Reading::Restored) restored.append(target.resolved);
    }
    return restored;
}

// The error text of a failed run: standard error, else the "Error:" lines of
// standard output, else the failure's own description.
py::object failure_text(py::handle completed, py::handle returncode, py::module_ &subprocess) {
    py::object stderr_text = completed.attr("stderr");
    py::object stdout_text = completed.attr("stdout");
    py::object message =
        core::truth(stderr_text)   ? stderr_text
        : core::truth(stdout_text) ? py::str(core::trimora::error_lines(stdout_text.cast<std::string>()))
                                   : py::str(subprocess.attr("CalledProcessError")(
                                         returncode, completed.attr("args"), stdout_text, stderr_text));
    return message.attr("strip")();
}

// The time limit in seconds, refused as the host's own wait refuses it.
double tool_limit(const py::int_ &timeout_sec) {
    const double seconds = PyLong_AsDouble(timeout_sec.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (seconds * 1e9 >= 9.2233720368547758e18) {
#if PY_VERSION_HEX >= 0x030D0000
        PyErr_SetString(PyExc_OverflowError, "timestamp too large to convert to C PyTime_t");
#else
        PyErr_SetString(PyExc_OverflowError, "timestamp too large to convert to C _PyTime_t");
#endif
        throw py::error_already_set();
    }
    return seconds;
}

// What the tool wrote, read as UTF-8 text with undecodable bytes replaced
// and its line ends made plain line feeds.
py::str tool_text(const std::string &written) {
    py::str text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(written.data(), static_cast<Py_ssize_t>(written.size()), "replace"));
    return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

// The error of a clean-up that could not write its journal: the video is not
// touched, and the release stops, so that a later run never changes a released video.
[[noreturn]] void refuse_unjournaled(const Target &target, const core::trimora::EditNews &edit) {
    const bool no_room = edit.code == ENOSPC || edit.code == EDQUOT || edit.code == EFBIG;
    py::str why = py::str(shown_message(core::ValueError(edit.why)));
    const core::args::CarriedText text = core::args::carried_text(
        core::concat({py::str(no_room ? "Pas de place pour le journal de nettoyage à côté de la vidéo ("
                                      : "Journal de nettoyage impossible à écrire à côté de la vidéo ("),
                      no_room ? py::str(core::french_reason(edit.code)) : why, py::str(") : "),
                      py::str(target.resolved),
                      py::str(no_room ? ". La vidéo n'est pas modifiée ; la release s'arrête là, sans NFO ni torrent. "
                                        "Libérez de la place, puis relancez."
                                      : ". La vidéo n'est pas modifiée ; la release s'arrête là, sans NFO ni torrent.")}),
        "message");
    throw core::FileError(edit.code, target.video, text.utf8, text.carries_surrogates);
}

bool clean_mkv(Trimora &self, py::object file_path, py::object analysis,
               py::object timeout_arg) {
    self.stop_release = py::none();
    // The host's own number: subprocess takes any integer as a time limit.
    const py::int_ timeout_sec = core::args::integer_object(timeout_arg, "timeout_sec");
    const Target target = target_of(file_path);
    const py::object &resolved = target.resolved;
    const std::string &name = target.name;
    // The edit lock is held from the pending journal's recovery to the end of the edit.
    std::optional<core::trimora::EditLock> lock;
    if (target.exists) {
        core::trimora::RecoveryNews recovered;
        {
            py::gil_scoped_release unlocked;
            if (!lock.emplace(target.video).busy()) recovered = core::trimora::recover(target.video, true);
        }
        if (lock->busy()) {
            core::trimora::RecoveryNews busy;
            busy.what = core::trimora::Recovery::Busy;
            report(busy, name);
            return false;
        }
        // A refused journal blocks nothing: the edit's own journal takes its name.
        core::trimora::ReadingNews news;
        news.what = recovered.what == core::trimora::Recovery::Restored ? core::trimora::Reading::Restored
                                                                        : core::trimora::Reading::AsItLies;
        news.recovery = recovered;
        reported(target, news);
    }
    if (self.mkvpropedit_path.is_none() || !core::truth(self.mkvpropedit_path)) {
        print_line("[dim yellow]  [!] mkvpropedit introuvable : nettoyage des métadonnées "
                   "ignoré.[/dim yellow]");
        return false;
    }
    if (!target.exists) return false;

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
        already_clean = core::trimora::edits_already_hold(target.video, core::trimora::build_edits(audio, subtitles));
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

    // The tool run, stopped on a time-out or Ctrl+C. It holds the edit lock
    // with this process (it inherits the locked descriptor) and dies with it:
    // a launcher killed alone leaves no tool writing under a lock that the
    // next run would take at once. No Python runs in the new process, and
    // none around its start: an interruption that came meanwhile would be lost.
    py::module_ subprocess = py::module_::import("subprocess");
    std::vector<std::string> argv;
    for (py::handle arg : args) argv.push_back(core::paths::native(arg));
    std::vector<int> kept_open;
    if (lock && lock->descriptor() >= 0) kept_open.push_back(lock->descriptor());
    const double limit = tool_limit(timeout_sec);
    py::object completed;
    bool timed_out = false;
    // mkvpropedit's exit status 1 gives warnings: its edit is made, and stands.
    const auto run_tool = [&] {
        using core::trimora::ToolEnd;
        core::trimora::ToolRun run =
            core::trimora::run_tool(argv, &limit, kept_open, &core::throw_if_signalled_unlocked);
        if (run.timed_out) {
            timed_out = true;
            return ToolEnd::Failed;
        }
        py::gil_scoped_acquire held;
        completed = subprocess.attr("CompletedProcess")(args, run.returncode, tool_text(run.out), tool_text(run.err));
        return run.returncode == 0 ? ToolEnd::Succeeded : run.returncode == 1 ? ToolEnd::Warned : ToolEnd::Failed;
    };
    const std::string marker =
        self.unfinished_marker.is_none() ? std::string() : core::paths::native(self.unfinished_marker);
    core::trimora::EditNews edit;
    {
        py::gil_scoped_release unlocked;
        edit = core::trimora::journaled_edit(target.video, marker, run_tool);
    }
    switch (edit.what) {
        case core::trimora::Edit::NotJournaled:
            if (edit.code != 0) refuse_unjournaled(target, edit);
            print_line("[bold red]  [X] Nettoyage mkvpropedit ignoré sur " + name + " : " +
                       shown_message(core::ValueError(edit.why)) + "[/bold red]");
            return false;
        case core::trimora::Edit::Undone: {
            if (timed_out) {
                print_line("[bold red]  [X] Timeout (" + py::str(timeout_sec).cast<std::string>() +
                           "s) dépassé lors du nettoyage mkvpropedit sur " + name + "[/bold red]");
                return false;
            }
            const py::object failure = failure_text(completed, completed.attr("returncode"), subprocess);
            print_line("[bold yellow]  [!] Avertissement mkvpropedit sur " + name + " : " + shown(failure) +
                       "[/bold yellow]");
            // An error of the tool (or its death) on a file that passed the health check: damaged, or
            // another file than the one analysed. Released, it would be published as it stands.
            self.stop_release = core::concat(
                {py::str("mkvpropedit n'a pas pu nettoyer "), resolved.attr("name"), py::str(" ("),
                 failure,
                 py::str(") : la vidéo est gardée telle qu'elle était ; la release s'arrête là, sans NFO ni torrent.")});
            return false;
        }
        case core::trimora::Edit::Warned:
            print_line("[bold yellow]  [!] Avertissement mkvpropedit sur " + name + " : " +
                       shown(failure_text(completed, completed.attr("returncode"), subprocess)) + "[/bold yellow]");
            // The edit stands: the analysis of the file before it is stale.
            analyzer.attr("invalidate")(resolved);
            return false;
        case core::trimora::Edit::Done:
            break;
    }
    analyzer.attr("invalidate")(resolved);
    return true;
}

}  // namespace

CORE_MODULE(trimora, m) {
    // The secret of the seals this module puts and checks (undo journals, markers).
    core::seal::find_at_module_start();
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
        .def_readwrite("stop_release", &Trimora::stop_release)
        .def_static("_resolve_mkvpropedit", &resolve_mkvpropedit,
                    py::arg("custom_path") = py::none())
        .def("clean_mkv", &clean_mkv, py::arg("file_path"), py::arg("analysis"),
             py::arg("timeout_sec") = 60);
    m.def("recover_interrupted", &recover_before_reading, py::arg("file_path"), py::arg("dry_run") = false,
          py::arg("copy_source") = false,
          "Puts back a file left by a killed clean-up from its journal, before anything reads it.");
    m.def(
        "_journal_beside",
        [](py::object file_path) {
            const Target target = target_of(file_path);
            struct stat entry {};
            return target.exists && ::lstat(core::trimora::journal_path(target.video).c_str(), &entry) == 0;
        },
        py::arg("file_path"), "Whether a killed clean-up's journal lies beside the file, to put it back first.");
    m.def("edit_running", &edit_running, py::arg("file_path"),
          "Whether a clean-up of the file is running now, in this process or another.");
    m.def("recover_folder", &recover_folder, py::arg("folder_path"), py::arg("dry_run") = false,
          py::arg("sources") = py::tuple(),
          "Puts back every video of a folder left by a killed clean-up; gives the videos put back.");
}
