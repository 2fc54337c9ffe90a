// resolve_cinezo_interactive: search (then the other media type), the
// candidate menu or the no-hit menu, the manual search, the automatic choice.
#include "common/args.h"
#include "common/errors.h"
#include "processor/bindings.h"
#include "processor/identity.h"
#include "processor/processor.h"

#include <optional>

namespace core::processor {

using namespace pybind11::literals;

namespace {

using core::truth;

// Standard input exists and reports a terminal; an unusable one is none.
bool stdin_is_terminal() {
    py::object stdin_ = py::module_::import("sys").attr("stdin");
    if (stdin_.is_none()) return false;
    bool terminal = false;
    core::ordinary_error_of([&] { terminal = truth(stdin_.attr("isatty")()); });
    return terminal;
}

// What the menus' guard catches: every ordinary error, Ctrl+C and the end of input.
bool guarded(const py::error_already_set &error) {
    return is_ordinary(error) || error.matches(PyExc_KeyboardInterrupt);
}

// The menus and prompts may wait for the user: asked for, standard input a
// terminal, and the menus not answering by themselves (then a text prompt
// after them would wait for a line nobody types).
bool may_ask(bool interactive) {
    if (!interactive || !stdin_is_terminal()) return false;
    return !truth(module_attr("_non_interactive")());
}

bool is_text(const py::handle &value, const char *text) {
    return PyUnicode_Check(value.ptr()) && py::str(value).equal(py::str(text));
}

py::object get(const py::handle &mapping, const char *key, py::object fallback) {
    return mapping.attr("get")(key, fallback);
}

py::tuple result(py::object media, py::object title, py::object year) {
    return py::make_tuple(std::move(media), std::move(title), std::move(year));
}

bool given(const py::object &value) { return truth(value); }

py::tuple as_result(const Identity &identity) { return result(identity.media, identity.title, identity.year); }

// Whether a lookup can have reached the service.
enum class Reach { Answered, Absent, Unreachable };

py::object cinezo_module() { return py::module_::import("core.cinezo"); }

// The requests of the process that got an answer from the service so far.
long long answers() {
    long long count = -1;
    core::ordinary_error_of([&] { count = cinezo_module().attr("_answered_requests")().cast<long long>(); });
    return count;
}

// No address of the client is the service's: only the placeholders.
bool service_absent(const py::object &client) {
    bool absent = false;
    core::ordinary_error_of([&] {
        py::object module = cinezo_module();
        auto placeholder = [&](const py::object &url) { return truth(module.attr("on_invalid_domain")(url)); };
        const bool api = truth(client.attr("api_key")) && !placeholder(client.attr("base_url"));
        absent = !api && placeholder(module.attr("WEB_BASE_URL"));
    });
    return absent;
}

// How the lookups made since `before` (answers()) went.
Reach reach_since(const py::object &client, long long before) {
    if (service_absent(client)) return Reach::Absent;
    return before >= 0 && answers() == before ? Reach::Unreachable : Reach::Answered;
}

// The record the service gives for an id it does not know (or could not be
// asked about): its title is "Media_" and the id, never a release's title.
std::string unknown_id_line(const py::int_ &id, Reach reach) {
    const std::string number = py::str(id).cast<std::string>();
    if (reach == Reach::Absent)
        return "Service de métadonnées non configuré : l'ID " + number + " ne peut pas être vérifié.";
    if (reach == Reach::Unreachable)
        return "Service de métadonnées injoignable : l'ID " + number + " ne peut pas être vérifié.";
    return "L'ID CINEZO " + number + " est inconnu du service de métadonnées.";
}

bool names_nothing(const py::object &media, const py::int_ &id) {
    if (media.is_none()) return true;
    py::object title = media.attr("title_fr");
    return !truth(title) || py::str(title).equal(py::str("Media_") + py::str(id));
}

py::object entry(const py::object &label, const py::object &value) {
    return module_attr("MenuChoice")("title"_a = label, "value"_a = value);
}

py::object separator() { return module_attr("Separator")(); }

py::object select(const char *prompt, const py::list &entries) {
    return module_attr("cyber_select")(py::str(prompt), "choices"_a = entries,
                                       "console"_a = console());
}

py::object ask_text(const char *prompt) {
    return module_attr("cyber_text")(py::str(prompt), "console"_a = console());
}

void print_panel(const py::object &body, const py::object &title, const char *border) {
    print_line(module_attr("Panel")(body, "title"_a = title, "border_style"_a = border,
                                    "box"_a = module_attr("box").attr("ROUNDED"),
                                    "padding"_a = py::make_tuple(1, 2)));
}

struct Search {
    py::object self, query, year;
    bool is_tv;
    // The title kept when nothing is identified: the caller's query, never a
    // text typed in a manual search that found nothing.
    py::object kept;

    py::object cinezo() const { return self.attr("cinezo"); }
    py::tuple raw() const { return result(py::none(), kept, year); }

    // The details of a typed numeric id, read under the current media type;
    // nothing, after a line that says why, when the service gives no title for it.
    std::optional<py::tuple> typed_id(const py::str &digits) const {
        py::int_ id(py::module_::import("builtins").attr("int")(digits));
        const long long before = answers();
        py::object media = py::none();
        core::ordinary_error_of([&] { media = cinezo().attr("get_details")(id, "is_tv"_a = is_tv); });
        if (!names_nothing(media, id)) return as_result(identity_of_record(media, kept, year));
        print_line(concat({py::str("  "), bold(C_YELLOW, py::str("[!] " + unknown_id_line(id, reach_since(cinezo(), before))))}));
        return std::nullopt;
    }

    // A typed title starts a new identification, menus allowed, that keeps
    // the same title when it finds nothing.
    py::tuple nested(const py::str &title) const;

    // The typed answers to `prompt`, asked again after an id that names
    // nothing: an identified title, a new identification, or nothing (blank, None).
    std::optional<py::tuple> typed(const char *prompt) const {
        for (;;) {
            py::object answer = ask_text(prompt);
            if (answer.is_none() || !truth(answer)) return std::nullopt;
            py::str stripped = answer.attr("strip")();
            if (py::len(stripped) == 0) return std::nullopt;
            if (!truth(stripped.attr("isdigit")())) return nested(stripped);
            if (auto found = typed_id(stripped)) return found;
        }
    }

    // A candidate's details. Ids are per media type on the service: a
    // candidate that the other-type pass found is read under its own type.
    py::tuple candidate(const py::handle &chosen) const {
        const py::object fallback = first_given({get(chosen, "title", py::none()), query}, given);
        bool details_tv = is_tv;
        if (truth(chosen.attr("__contains__")("is_tv"))) details_tv = truth(chosen["is_tv"]);
        py::object media = cinezo().attr("get_details")(chosen["id"], "is_tv"_a = details_tv,
                                                        "fallback_title"_a = fallback);
        return as_result(identity_of_record(media, query, first_given({get(chosen, "year", py::none()), year}, given)));
    }
};

// The no-hit box: what was searched, and why nothing was found. With no
// service or one that could not be reached, the spelling is not to blame
// and an id cannot be looked up.
void print_no_hit_box(const Search &search, Reach reach) {
    const char *hint = "Vérifiez l'orthographe du titre ou saisissez directement son ID CINEZO numérique.";
    const char *title = "[bold white on #7c2d12]  CINEZO INTROUVABLE  [/bold white on #7c2d12]";
    if (reach == Reach::Absent) {
        hint = "Service de métadonnées non configuré (cinezo_api_url dans config.yaml) : le nom lu dans "
               "le fichier est conservé.";
        title = "[bold white on #7c2d12]  CINEZO NON CONFIGURÉ  [/bold white on #7c2d12]";
    } else if (reach == Reach::Unreachable) {
        hint = "Service de métadonnées injoignable : la recherche n'a pas pu être faite.";
        title = "[bold white on #7c2d12]  CINEZO INJOIGNABLE  [/bold white on #7c2d12]";
    }
    print_blank();
    print_panel(concat({py::str("  "), bold(C_RED, py::str("[X] Aucune fiche CINEZO trouvée pour :")),
                        py::str(" "), bold(C_YELLOW, shown(search.query)), py::str("\n  "),
                        dim_in(C_MUTED, py::str(hint))}),
                py::str(title), C_YELLOW);
    print_blank();
}

py::tuple no_hit(const Search &search, Reach reach) {
    try {
        print_no_hit_box(search, reach);
        // Nothing can be searched: the name read from the file stays.
        if (reach == Reach::Absent) return search.raw();
        py::list entries;
        entries.append(entry(py::str(reach == Reach::Unreachable
                                         ? "   [ 1 ]   RECHERCHER     Saisir manuellement un autre titre"
                                         : "   [ 1 ]   RECHERCHER     Saisir manuellement un autre titre "
                                           "ou un ID CINEZO"),
                             py::str("manual")));
        entries.append(separator());
        entries.append(entry(py::str("   [ 2 ]   BRUT           Conserver le nom tel quel sans "
                                     "métadonnées CINEZO"),
                             py::str("keep")));
        py::object answer =
            select("  >> Action recommandée [Flèches Haut/Bas ou Chiffres 1, 2] :\n\n", entries);
        if (is_text(answer, "manual")) {
            print_blank();
            if (auto found = search.typed(reach == Reach::Unreachable ? "Titre exact"
                                                                       : "Titre exact ou ID CINEZO numérique"))
                return *found;
        }
    } catch (py::error_already_set &error) {
        if (!guarded(error)) throw;
    }
    return search.raw();
}

py::str candidate_label(const py::handle &candidate, long long number) {
    py::str title = py::str(get(candidate, "title", py::str("N/A")));
    py::str title36 = title[py::slice(0, 36, 1)];
    py::object year = get(candidate, "year", py::none());
    py::str year_text = truth(year) ? py::str(year) : py::str("Inconnue");
    py::str badge = number == 1 ? py::str("   [ Recommandé ]")
                                : concat({py::str("   [ Option "), py::str(std::to_string(number)),
                                          py::str(" ]")});
    return concat({py::str("   [ "), py::str(std::to_string(number)), py::str(" ]   "),
                   title36.attr("ljust")(36), py::str("   "),
                   concat({py::str("("), year_text, py::str(")")}).attr("center")(9), py::str("   "),
                   py::str("ID: "), py::str(get(candidate, "id", py::none())).attr("ljust")(8),
                   badge});
}

// The menu's answer, or nothing when the automatic choice decides.
std::optional<py::tuple> candidate_menu(const Search &search, const py::list &results) {
    try {
        const char *type_label = search.is_tv ? "SÉRIE TV" : "FILM";
        py::object year_part = py::str("");
        if (truth(search.year))
            year_part = concat({py::str("   "), dim_in(C_MUTED, py::str("|")),
                                py::str("   [bold white]Année cible :[/bold white] "),
                                bold(C_PRIMARY, py::str(search.year))});
        print_blank();
        print_panel(
            concat({py::str("  [bold white]Titre analysé :[/bold white]  "),
                    bold(C_YELLOW, shown(search.query)), year_part, py::str("   "),
                    dim_in(C_MUTED, py::str("|")), py::str("   [bold white]Type :[/bold white] "),
                    bold(C_GREEN, py::str(type_label)), py::str("\n  "),
                    dim_in(C_MUTED, py::str("Validez la fiche officielle Vexa à associer ou lancez "
                                            "une recherche manuelle."))}),
            concat({py::str("[bold white on "), py::str(C_BG_BLUE),
                    py::str("]  VALIDATION DES MÉTADONNÉES CINEZO  [/bold white on "),
                    py::str(C_BG_BLUE), py::str("]")}),
            C_BLUE);
        print_blank();
        py::list entries;
        long long number = 0;
        for (py::handle candidate : results[py::slice(0, 5, 1)]) {
            entries.append(entry(candidate_label(candidate, ++number),
                                 py::reinterpret_borrow<py::object>(candidate)));
            entries.append(separator());
        }
        entries.append(entry(py::str("   [ M ]   RECHERCHE MANUELLE    Saisir manuellement un autre "
                                     "titre ou un ID CINEZO numérique..."),
                             py::str("MANUAL")));
        entries.append(separator());
        entries.append(entry(concat({py::str("   [ 0 ]   IGNORER CINEZO          Conserver le nom "
                                             "brut du fichier ('"),
                                     search.kept, py::str("')")}),
                             py::str("RAW")));
        print_blank();
        // The digits that name a listed candidate.
        const std::string digits = number == 1 ? "Chiffre 1" : "Chiffres 1-" + std::to_string(number);
        py::object answer = select(
            ("  >> Sélectionnez la correspondance exacte [Flèches Haut/Bas ou " + digits + ", M, 0] :\n\n").c_str(),
            entries);
        if (is_text(answer, "MANUAL")) {
            print_blank();
            return search.typed("Saisissez le titre exact ou l'ID CINEZO numérique");
        }
        if (answer.is_none() || is_text(answer, "RAW")) return search.raw();
        if (PyDict_Check(answer.ptr()) ||
            py::isinstance(answer, py::module_::import("collections.abc").attr("Mapping")))
            return search.candidate(answer);
    } catch (py::error_already_set &error) {
        if (!guarded(error)) throw;
    }
    return std::nullopt;
}

// The searches, then the menus when they may ask, else the automatic choice.
py::tuple identify_search(Search search, bool menus) {
    const long long before = answers();
    py::object results = search.cinezo().attr("search")(search.query, "year"_a = search.year,
                                                        "is_tv"_a = search.is_tv);
    if (!truth(results)) {
        py::object other = search.cinezo().attr("search")(search.query, "year"_a = search.year,
                                                          "is_tv"_a = !search.is_tv);
        if (truth(other)) {
            search.is_tv = !search.is_tv;
            results = other;
        }
    }
    if (!truth(results)) {
        if (!may_ask(menus)) return search.raw();
        return no_hit(search, reach_since(search.cinezo(), before));
    }
    py::list listed = py::list(results);
    if (may_ask(menus)) {
        if (auto chosen = candidate_menu(search, listed)) return *chosen;
    }
    return search.candidate(listed[0]);
}

py::tuple Search::nested(const py::str &title) const {
    Search again = *this;
    again.query = title;
    return identify_search(again, true);
}

py::tuple resolve(py::object self, py::object query, py::object year, py::object is_tv,
                  py::object interactive) {
    py::str checked_query = core::args::text_object(query, "query");
    py::object checked_year = year;
    if (!year.is_none()) {
        // A plain int, also for True: the searches send it as digits.
        PyObject *number = PyNumber_Long(core::args::integer_object(year, "year").ptr());
        if (number == nullptr) throw py::error_already_set();
        checked_year = py::reinterpret_steal<py::object>(number);
    }
    return identify_search(Search{self, checked_query, checked_year, core::truth(is_tv), checked_query},
                           core::truth(interactive));
}

}  // namespace

Identity identity_of_record(py::object media, const py::object &title, const py::object &year) {
    const py::object record_title = media.attr("title_fr");
    const py::object record_year = media.attr("year");
    const Named<py::object> named = named_by_record(record_title, record_year, title, year, given);
    return {std::move(media), named.title, named.year};
}

Identity identify(py::handle processor, py::handle query, py::handle year, bool is_tv,
                  bool interactive) {
    py::object triple = processor.attr("resolve_cinezo_interactive")(
        "query"_a = query, "year"_a = year, "is_tv"_a = is_tv, "interactive"_a = interactive);
    py::tuple items = py::tuple(triple);
    if (items.size() != 3)
        throw core::ValueError("L'identification doit rendre trois valeurs (fiche, titre, année), pas " +
                              std::to_string(items.size()) + ".");
    return {items[0], items[1], items[2]};
}

py::object usable_title(py::object title, bool interactive) {
    py::object namer = module_attr("VexaNamer");
    while (!truth(namer.attr("title_field")(title))) {
        if (!may_ask(interactive)) break;
        print_blank();
        print_line(concat({py::str("  "), bold(C_YELLOW, py::str("[!] Le titre « ")), bold(C_YELLOW, shown(title)),
                           bold(C_YELLOW, py::str(" » ne donne aucune lettre ni aucun chiffre admis par Vexa."))}));
        py::object typed = module_attr("cyber_text")(py::str("Titre de la release (lettres latines)"),
                                                     "console"_a = console());
        if (typed.is_none() || !truth(typed.attr("strip")())) break;
        title = typed.attr("strip")();
    }
    return title;
}

// An id given for a release (the launcher's --id) must name a title: one
// the service does not know, or that it cannot be asked about, is refused in
// French before the release starts.
void require_known_id(py::object self, py::object cinezo_id, py::object is_tv) {
    py::int_ id(core::args::integer_object(cinezo_id, "cinezo_id"));
    py::object client = self.attr("cinezo");
    const long long before = answers();
    py::object media = client.attr("get_details")(id, "is_tv"_a = core::truth(is_tv));
    if (names_nothing(media, id)) throw core::ValueError(unknown_id_line(id, reach_since(client, before)));
}

void add_identification(core::PlainClass &release_processor) {
    release_processor.method("resolve_cinezo_interactive", &resolve, py::arg("query"),
                             py::arg("year") = py::none(), py::arg("is_tv") = false,
                             py::arg("interactive") = true);
    release_processor.method("_require_known_id", &require_known_id, py::arg("cinezo_id"),
                             py::arg("is_tv") = false);
}

}  // namespace core::processor
