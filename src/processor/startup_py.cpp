// Module helpers, the stream switch, the constructor and _load_config.
#include "common/args.h"
#include "common/beneath.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/py_paths.h"
#include "common/seal.h"
#include "processor/bindings.h"
#include "processor/config_rules.h"
#include "processor/processor.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace core::processor {

using namespace pybind11::literals;

namespace {

using core::paths::path_class;

// Climbs two levels from the extension module's own `__file__`, so the default follows the
// installed package and not the working directory: a module at /opt/app/core/x.so gives
// /opt/app/config.yaml.
py::object default_config_path() {
    py::object package_parent = path_class()(core::this_module().attr("__file__")).attr("parent").attr("parent");
    return package_parent.attr("joinpath")("config.yaml");
}

// Python's `__fspath__` protocol may also yield bytes, which pathlib does not accept, hence the
// second check for text. The path is resolved at once, so a later change of working directory
// cannot point it at another file.
py::object given_config_path(py::handle value) {
    py::object text = core::args::fs_path(value, "config_path");
    if (!PyUnicode_Check(text.ptr())) core::args::refuse("config_path", "str or os.PathLike", value);
    return path_class()(text).attr("resolve")();
}

using core::truth;

// Needs `config_path` to be set on the object already. A missing file, an empty document and a
// failed read all give an empty dict, so the caller goes on with its default values; only the
// failed read prints a warning.
py::dict load_config(py::object self) {
    py::object path = self.attr("config_path");
    if (!truth(path_class()(path).attr("exists")())) return py::dict();
    py::dict config;
    // `config` is assigned on the last step of the lambda, so a failure in opening, parsing or
    // checking leaves it as the empty dict that is returned after the warning.
    std::optional<py::error_already_set> failure = core::ordinary_error_of([&] {
        py::object stream = py::module_::import("builtins").attr("open")(path, "r", "encoding"_a = "utf-8");
        py::object data;
        try {
            // Read from the stream, not from its text: a parse error then
            // quotes no line of the file, which holds the tracker passkey.
            data = module_attr("yaml").attr("safe_load")(stream);
        } catch (...) {
            // Closes the stream on the failing path too, then passes the parse error on so that
            // its text ends up in the warning.
            stream.attr("close")();
            throw;
        }
        stream.attr("close")();
        // An empty file parses to None and ends here without a warning. So do other false values:
        // `[]` counts as no settings, while `[a]` goes on and is refused as not being a
        // dictionary.
        if (!truth(data)) return;
        if (!PyDict_Check(data.ptr()))
            throw core::ValueError("le document n'est pas un dictionnaire de réglages (clé: valeur)");
        config = py::reinterpret_borrow<py::dict>(data);
    });
    if (failure)
        print_line(concat({py::str("[yellow]Avertissement : Erreur de lecture de "), shown(py::str(path)),
                           py::str(": "), shown(py::str(failure->value())), py::str("[/yellow]")}));
    return config;
}

// What a configured value is, in the words of the refusal.
std::string kind_of(py::handle value) {
    if (value.is_none()) return "vide";
    // Must come before the number test, because Python's bool is a subclass of int: `team: yes`
    // loads as True and would otherwise be called "un nombre".
    if (PyBool_Check(value.ptr())) return "un booléen";
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) return "un nombre";
    if (PyList_Check(value.ptr())) return "une liste";
    if (PyDict_Check(value.ptr())) return "un dictionnaire";
    if (PyUnicode_Check(value.ptr())) return "un texte";
    return std::string("de type ") + Py_TYPE(value.ptr())->tp_name;
}

// Reports the kind of the value and never the value itself: `team: 12` gives « team » doit être un
// texte (ou vide), pas un nombre. As it never returns, text_key can end on a call to it.
[[noreturn]] void refuse_key(const char *key, const char *expected, py::handle value) {
    throw core::TypeError(std::string("config.yaml : « ") + key + " » doit être " + expected + ", pas " +
                          kind_of(value) + ".");
}

// config.get(key, fallback), refused unless it is text (or empty, when allowed).
py::object text_key(const py::object &config, const char *key, py::object fallback, bool empty_allowed) {
    // The fallback serves only when the key is absent. A key written with nothing after it gives
    // None, which is returned as None when `empty_allowed` is set and refused as "vide" otherwise.
    py::object value = config.attr("get")(key, std::move(fallback));
    if (PyUnicode_Check(value.ptr()) || (empty_allowed && value.is_none())) return value;
    refuse_key(key, empty_allowed ? "un texte (ou vide)" : "un texte", value);
}

// None means no team and passes. `from_config` changes only the wording, so that the user knows
// whether to correct config.yaml or the argument.
void check_team(const py::object &team, const char *name, bool from_config) {
    if (team.is_none()) return;
    std::optional<std::string> problem = team_problem(core::args::display_text(team));
    if (!problem) return;
    throw core::ValueError((from_config ? std::string("config.yaml : « ") + name + " »"
                                        : std::string("L'argument « ") + name + " »") +
                           " ne peut pas servir de tag d'équipe : " + *problem + ".");
}

void init(py::object self, py::object config_path) {
    self.attr("config_path") =
        config_path.is_none() ? default_config_path() : given_config_path(config_path);
    // Called through the Python attribute, so an override in a subclass takes effect.
    // `config_path` has to be assigned first because the loader reads it from the object.
    py::object config = self.attr("_load_config")();
    self.attr("config") = config;
    // Every key is checked before the workspace folder is made.
    py::object team = text_key(config, "team", py::str("ZORVAN"), true);
    check_team(team, "team", true);
    py::object announce_url = text_key(config, "announce_url", py::none(), true);
    // Text or any object with `__fspath__` is accepted. An explicit null is refused, since the
    // default covers only an absent key; that default is relative and so depends on the working
    // directory.
    py::object workspace = config.attr("get")("workspace_dir", "./Workspace");
    if (!PyUnicode_Check(workspace.ptr()) && !core::has_attr(workspace, "__fspath__"))
        refuse_key("workspace_dir", "un chemin de dossier (texte)", workspace);
    py::object api_key = text_key(config, "cinezo_api_key", py::str(""), true);
    py::object banner_text = text_key(config, "banner_text", py::str("STUDIO Orlo"), false);
    // PyLong_Check accepts true and false as well as plain integers such as 0 or 1, and null
    // passes too. Quoted text such as "true" is refused, as any non-empty text would count as
    // true.
    py::object ascii_art = config.attr("get")("include_ascii_art", true);
    if (!ascii_art.is_none() && !PyLong_Check(ascii_art.ptr()))
        refuse_key("include_ascii_art", "true ou false", ascii_art);

    self.attr("team") = team;
    self.attr("announce_url") = announce_url;
    // Resolved once, here: through links that no other user can change.
    core::files::require_trusted_links(core::paths::native(path_class()(workspace).attr("absolute")()),
                                       "L'espace de travail");
    // Comes after the link check on purpose: `absolute` keeps symbolic links in the path for the
    // check to see, whereas `resolve` replaces them with their targets.
    py::object workspace_dir = path_class()(workspace).attr("resolve")();
    // An existing folder is accepted, but Python still raises if the path names something that is
    // not a folder.
    workspace_dir.attr("mkdir")("parents"_a = true, "exist_ok"_a = true);
    self.attr("workspace_dir") = workspace_dir;
    self.attr("cinezo") = module_attr("CinezoClient")("api_key"_a = api_key);
    self.attr("parchel") = module_attr("Parchel")("banner_text"_a = banner_text);
    // Without an announce URL the processor still serves dry runs; a real
    // run refuses before it changes anything (require_announce_url).
    self.attr("seedlo") = module_attr("Seedlo")(
        "announce_url"_a = announce_url.is_none() ? py::str("") : announce_url);
}

}  // namespace

py::object console() { return module_attr("console"); }


// Reads the processor's current `config` at each call. The fallback replaces an absent key only,
// so a stored null comes back as None.
py::object config_value(py::handle processor, const char *key, py::object fallback) {
    return processor.attr("config").attr("get")(key, fallback);
}

// Takes the argument if it is not empty, then the configured team, then NOTAG. With "" as argument
// and ZORVAN configured the result is ZORVAN; with both empty it is NOTAG.
py::str release_team(py::handle processor, py::handle team_tag) {
    py::object configured = processor.attr("team");
    py::object chosen = py::str("NOTAG");
    if (!team_tag.is_none() && truth(team_tag))
        chosen = py::reinterpret_borrow<py::object>(team_tag);
    else if (!configured.is_none() && truth(configured))
        chosen = configured;
    // Tests for the same object, not for equal text, to tell which source was picked and so which
    // name the refusal gives.
    const bool from_config = chosen.is(configured);
    // Needed before `strip`: the choice above looks only at truth, so a number such as 12 can get
    // this far.
    if (!PyUnicode_Check(chosen.ptr())) refuse_key("team", "un texte (ou vide)", chosen);
    check_team(chosen, from_config ? "team" : "team_tag", from_config);
    py::str stripped = chosen.attr("strip")();
    if (py::len(stripped) == 0) return py::str("NOTAG");
    return stripped;
}

void require_announce_url(py::handle processor) {
    // The torrent builder's own copy: the processor's attribute may have changed since.
    py::object url = processor.attr("seedlo").attr("announce_url");
    // The type test guards `strip`, which a number does not have. None and blank text get the
    // advice to fill in the key; another type falls through to the next check.
    if (url.is_none() || (PyUnicode_Check(url.ptr()) && !truth(url.attr("strip")())))
        throw core::ValueError(
            "Aucune URL d'annonce : renseignez « announce_url » dans config.yaml avant de créer une "
            "release (une simulation --dry-run fonctionne sans).");
    if (!PyUnicode_Check(url.ptr())) refuse_key("announce_url", "un texte", url);
    // The message never quotes the URL: it holds the passkey.
    if (std::optional<std::string> problem = announce_url_problem(core::args::display_text(url)))
        throw core::ValueError("« announce_url » de config.yaml n'est pas une URL d'annonce utilisable : " +
                               *problem + ". Corrigez-la avant de créer une release (une simulation "
                               "--dry-run fonctionne sans).");
}

py::object nfo_include_ascii_art(py::handle processor) {
    return config_value(processor, "include_ascii_art", py::bool_(true));
}

// The default repeats the one the constructor gives to the banner, so the two must be changed
// together.
py::object nfo_banner_text(py::handle processor) {
    return config_value(processor, "banner_text", py::str("STUDIO Orlo"));
}

// Accepts a name only if it can be one folder name directly under its parent: `Film-ZORVAN`
// passes, while an empty name, `.`, `..` and `a/b` are refused.
void require_single_component(py::handle name) {
    py::str text = py::str(name);
    bool safe = py::len(text) > 0 && !text.equal(py::str(".")) && !text.equal(py::str(".."));
    // The NUL needs its explicit length of 1. Without it the string would end at once and be
    // empty, and since every text contains the empty text, every name would be refused. The
    // backslash separates folders only on Windows.
    for (py::str forbidden : {py::str("/"), py::str("\0", 1)
#ifdef _WIN32
                              , py::str("\\")
#endif
         }) {
        safe = safe && !truth(text.attr("__contains__")(forbidden));
    }
    if (safe) return;
    throw core::args::error_from<core::ValueError>(
        concat({py::str("Le nom de release « "), text,
                py::str(" » ne peut pas servir de nom de dossier : vérifiez l'équipe, la source et les "
                        "autres étiquettes.")}));
}

py::object trimora_class() { return py::module_::import("core.trimora").attr("Trimora"); }


// Gives Python the same rule that check_team applies, so a tag can be tested before a release is
// started. The optional result becomes None or a str through pybind11's STL conversions.
void bind_team_check(py::module_ &m) {
    m.def(
        "team_problem",
        [](py::object tag) -> std::optional<std::string> {
            return team_problem(core::args::display_text(core::args::text_object(tag, "tag")));
        },
        py::arg("tag"),
        "Why a release-team tag cannot end a release name, in French; None for a usable one (or the "
        "empty tag, which stands for none).");
}

// `_load_config` has to be registered under this name because the constructor looks it up on the
// object. In `_require_announce_url` the URL is checked first, so its error is the one reported
// when the secret fails as well.
void add_startup(core::PlainClass &release_processor) {
    release_processor.method("__init__", &init, py::arg("config_path") = py::none())
        .method("_load_config", &load_config)
        // The launcher asks before an autopilot starts, whose every release would fail without them.
        .method("_require_announce_url", [](py::object self) {
            require_announce_url(self);
            core::seal::require_secret();
        });
}

}  // namespace core::processor
