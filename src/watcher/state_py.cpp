#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/args.h"
#include "common/beneath.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/palette.h"
#include "watcher/folder_watcher.h"
#include "watcher/state_file.h"
#include "watcher/tree.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;

constexpr const char *kLoopState = "core.watcher.LoopState";

// Names and resolved paths of what the arrival folder holds that is not a
// finished release yet: those entries are forgotten at each reload, so the
// videos come back. The walk runs without the interpreter lock, so a slow
// disk stalls no other thread.
py::set unfinished_strings(py::handle watcher) {
    const std::string watch = paths::native(watcher.attr("watch_dir"));
    const std::set<std::string> extensions = text_members(watcher.attr("valid_extensions"));
    std::vector<std::pair<std::string, std::optional<std::string>>> found;
    {
        py::gil_scoped_release release;
        for (std::string &path : unfinished_entries(watch, extensions)) {
            std::optional<std::string> real = folders::real_path(path);
            found.emplace_back(std::move(path), std::move(real));
        }
    }
    py::set unfinished;
    for (const auto &[path, real] : found) {
        unfinished.add(paths::text(name_of(path)));
        // The host's resolution where the system's refuses (a dangling link).
        unfinished.add(real ? paths::text(*real) : py::str(paths::resolved(paths::text(path))));
    }
    return unfinished;
}

// A state file that cannot be read or written: logged each time, and said
// on screen in one line, once; the same failure at every cycle says nothing
// more there.
void report_state_fault(py::handle self, const char *message, const char *screen, const py::error_already_set &error,
                        const std::string &next_step) {
    const std::string cause = cause_of(error.value());
    py::object state_file = self.attr("state_file");
    log_while_handling(self, concat({py::str(message), py::str(state_file)}), error, next_step);
    if (!loop_state(self).state_faults_said.insert(message + cause).second) return;
    const char *end = cause.ends_with('.') ? "" : ".";
    print_line(concat({py::str("  "), bold(palette::C_YELLOW, concat({py::str(screen), shown(py::str(cause)),
                                                                     py::str(end)}))}));
}

void load_state(py::object self) {
    py::object state_file = self.attr("state_file");
    if (!folders::exists(paths::native(state_file))) return;
    try {
        // Through the bounded reader and its folder opened as the log's: never
        // a link, a FIFO or a giant file put in its place. Up to the cap, read
        // without the interpreter lock.
        const std::string path = paths::native(state_file);
        std::optional<std::string> read;
        {
            py::gil_scoped_release release;
            read = read_state_file(path);
        }
        if (!read) return;
        py::bytes bytes(*read);
        py::object data = py::module_::import("json").attr("loads")(bytes.attr("decode")("utf-8"));
        py::set raw;
        if (PyList_Check(data.ptr()))
            raw = py::set(data);
        else if (PyDict_Check(data.ptr()) && data.contains("processed"))
            raw = py::set(data["processed"]);
        py::set unfinished = unfinished_strings(self);
        self.attr("processed_files") = raw.attr("difference")(unfinished);
        loop_state(self).state_faults_said.clear();
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        report_state_fault(self, "Erreur lors du chargement de l'état ",
                           "[!] Fichier d'état refusé, la liste des fichiers traités n'est pas relue : ", error,
                           "l'autopilot garde la liste des fichiers déjà traités qu'il avait et relira l'état "
                           "au prochain passage.");
    }
}

// The set is copied and numbered under the interpreter lock, then written
// without it; the copies reach the disk one at a time, and a copy older than
// the one already written is dropped, so the file ends with the latest set.
void save_state(py::object self) {
    py::object state_file = self.attr("state_file");
    try {
        const std::string target = paths::native(paths::path_class()(state_file));
        // Keeps the loop state alive while the interpreter lock is released.
        py::object state_holder = py::getattr(self, "__dict__")[kLoopStateKey];
        LoopState &state = loop_state(self);
        // No Python code runs between the copy and its number.
        py::list items = py::reinterpret_steal<py::list>(PySequence_List(self.attr("processed_files").ptr()));
        if (!items) throw py::error_already_set();
        const unsigned long long number = ++state.state_snapshots;
        state.state_unsaved = false;
        if (PyList_Sort(items.ptr()) != 0) throw py::error_already_set();
        std::vector<std::string> encoded;
        encoded.reserve(items.size());
        py::object dumps = py::module_::import("json").attr("dumps");
        for (py::handle item : items) {
            if (PyUnicode_Check(item.ptr()))
                encoded.push_back(json_string(args::carried_text(item, "processed_files").utf8));
            else
                encoded.push_back(py::str(dumps(item, "ensure_ascii"_a = false)).cast<std::string>());
        }
        const std::string document = state_document(encoded);
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> in_turn(state.state_writing);
        if (number > state.state_written) {
            write_state_file(target, document);
            state.state_written = number;
        }
        py::gil_scoped_acquire held;
        state.state_faults_said.clear();
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        report_state_fault(self, "Erreur lors de la sauvegarde de l'état ",
                           "[!] Fichier d'état refusé, la liste des fichiers traités n'est pas enregistrée : ", error,
                           "le fichier d'état reste tel qu'il était ; l'autopilot le réécrira à la prochaine "
                           "modification.");
    }
}

// The strings an item stands for: a path gives its resolved name and full
// text, anything else its text.
std::vector<py::object> item_strings(py::handle item) {
    const py::object &path_like = kept([] { return py::module_::import("os").attr("PathLike"); });
    if (py::isinstance(item, path_like)) {
        py::object resolved = paths::resolved(item);
        return {resolved.attr("name"), py::str(resolved)};
    }
    return {py::str(item)};
}

// Runs `change` on each string of the items under the watcher's lock, and
// saves once when anything changed, after the lock: another marking never
// waits for the disk.
template <typename Change>
void update_processed(py::object self, py::args items, Change change) {
    py::object lock = self.attr("_lock");
    bool changed = false;
    lock.attr("acquire")();
    try {
        py::object processed = self.attr("processed_files");
        for (py::handle item : items) {
            if (!truth(item)) continue;
            for (const py::object &text : item_strings(item)) changed = change(processed, text) || changed;
        }
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    if (!changed) return;
    // Should an interruption cut the save short, start() saves before it returns.
    loop_state(self).state_unsaved = true;
    self.attr("_save_state")();
}

void mark_processed(py::object self, py::args items) {
    update_processed(self, items, [](py::object &processed, const py::object &text) {
        if (processed.contains(text)) return false;
        processed.attr("add")(text);
        return true;
    });
}

void unmark_processed(py::object self, py::args items) {
    update_processed(self, items, [](py::object &processed, const py::object &text) {
        if (!processed.contains(text)) return false;
        processed.attr("discard")(text);
        return true;
    });
}

void init(py::object self, py::object watch_dir, py::object on_file_detected, py::object state_file) {
    py::object path = paths::path_class();
    // Resolved once, here: through links that no other user can change.
    files::require_trusted_links(paths::native(path(watch_dir).attr("absolute")()), "Le dossier d'arrivée");
    py::object watch = path(watch_dir).attr("resolve")();
    self.attr("watch_dir") = watch;
    self.attr("on_file_detected") = on_file_detected;
    self.attr("valid_extensions") = py::set(module_attr("SUPPORTED_VIDEO_EXTENSIONS"));
    py::getattr(self, "__dict__")[kLoopStateKey] = new_loop_state();
    py::object parent = watch.attr("parent");
    self.attr("state_file") = state_file.is_none()
                                  ? parent.attr("__truediv__")("data").attr("__truediv__")("autopilot_state.json")
                                  : path(state_file).attr("resolve")();
    self.attr("log_file") = parent.attr("__truediv__")("logs").attr("__truediv__")("autopilot_errors.log");
    self.attr("_init_logging")();
    self.attr("_lock") = py::module_::import("threading").attr("Lock")();
    self.attr("processed_files") = py::set();
    self.attr("_load_state")();
    // What the last start() ended with, for the launcher's exit status.
    self.attr("interrupted") = false;
    self.attr("failures") = 0;
    // Entries written to the log (the load above may have written one).
    if (!core::has_attr(self, "log_entries")) self.attr("log_entries") = 0;
}

}  // namespace

py::object new_loop_state() {
    auto state = std::make_unique<LoopState>();
    PyObject *capsule = PyCapsule_New(state.get(), kLoopState, [](PyObject *held) {
        delete static_cast<LoopState *>(PyCapsule_GetPointer(held, kLoopState));
    });
    if (capsule == nullptr) throw py::error_already_set();
    state.release();
    return py::reinterpret_steal<py::object>(capsule);
}

LoopState &loop_state(py::handle watcher) {
    py::object held = py::getattr(watcher, "__dict__").attr("get")(kLoopStateKey);
    if (!PyCapsule_IsValid(held.ptr(), kLoopState))
        throw core::RuntimeError("FolderWatcher n'a pas été initialisé.");
    return *static_cast<LoopState *>(PyCapsule_GetPointer(held.ptr(), kLoopState));
}

void add_state_operations(WatcherClass &cls) {
    cls.method("__init__", &init, py::arg("watch_dir"), py::arg("on_file_detected"),
               py::arg("state_file") = py::none());
    add_log_operations(cls);
    cls.method("_load_state", &load_state);
    cls.method("_save_state", &save_state);
    cls.method("mark_processed", &mark_processed);
    cls.method("unmark_processed", &unmark_processed);
}

}  // namespace core::watcher
