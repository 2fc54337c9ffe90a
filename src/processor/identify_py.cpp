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

struct Search {
    py::object self, query, year;
    bool is_tv;

    py::object cinezo() const { return self.attr("cinezo"); }

    // The details of a typed numeric id, read under the current media type.
    py::tuple typed_id(const py::str &digits) const {
        return as_result(identity_of_record(cinezo().attr("get_details")(py::int_(digits), "is_tv"_a = is_tv), query, year));
    }

    // A typed title starts a new identification, menus allowed.
    py::tuple nested(const py::str &title) const {
        return self.attr("resolve_cinezo_interactive")("query"_a = title, "year"_a = year,
                                                       "is_tv"_a = is_tv, "interactive"_a = true);
    }

    // A typed answer: an id, a title, or nothing (blank, None).
    std::optional<py::tuple> typed(const py::object &answer) const {
        if (answer.is_none() || !truth(answer)) return std::nullopt;
        py::str stripped = answer.attr("strip")();
        if (py::len(stripped) == 0) return std::nullopt;
        if (truth(stripped.attr("isdigit")())) return typed_id(stripped);
        return nested(stripped);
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

py::tuple no_hit(const Search &search) {
    const py::tuple raw = result(py::none(), search.query, search.year);
    try {
        print_blank();
        print_panel(concat({py::str("  "), bold(C_RED, py::str("[X] Aucune fiche CINEZO trouvée pour :")),
                            py::str(" "), bold(C_YELLOW, shown(search.query)), py::str("\n  "),
                            dim_in(C_MUTED, py::str("Vérifiez l'orthographe du titre ou saisissez "
                                                    "directement son ID CINEZO numérique."))}),
                    py::str("[bold white on #7c2d12]  CINEZO INTROUVABLE  [/bold white on #7c2d12]"),
                    C_YELLOW);
        print_blank();
        py::list entries;
        entries.append(entry(py::str("   [ 1 ]   RECHERCHER     Saisir manuellement un autre titre "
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
            if (auto found = search.typed(ask_text("Titre exact ou ID CINEZO numérique"))) return *found;
        }
    } catch (py::error_already_set &error) {
        if (!guarded(error)) throw;
    }
    return raw;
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
                                     search.query, py::str("')")}),
                             py::str("RAW")));
        print_blank();
        py::object answer = select(
            "  >> Sélectionnez la correspondance exacte [Flèches Haut/Bas ou Chiffres 1-5, M, 0] :\n\n",
            entries);
        if (is_text(answer, "MANUAL")) {
            print_blank();
            return search.typed(ask_text("Saisissez le titre exact ou l'ID CINEZO numérique"));
        }
        if (answer.is_none() || is_text(answer, "RAW"))
            return result(py::none(), search.query, search.year);
        if (PyDict_Check(answer.ptr()) ||
            py::isinstance(answer, py::module_::import("collections.abc").attr("Mapping")))
            return search.candidate(answer);
    } catch (py::error_already_set &error) {
        if (!guarded(error)) throw;
    }
    return std::nullopt;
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
    Search search{self, checked_query, checked_year, core::truth(is_tv)};
    const bool menus = core::truth(interactive);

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
        if (!menus || !stdin_is_terminal()) return result(py::none(), search.query, search.year);
        return no_hit(search);
    }
    py::list listed = py::list(results);
    if (menus && stdin_is_terminal()) {
        if (auto chosen = candidate_menu(search, listed)) return *chosen;
    }
    return search.candidate(listed[0]);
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
        if (!interactive || !stdin_is_terminal()) break;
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

void add_identification(core::PlainClass &release_processor) {
    release_processor.method("resolve_cinezo_interactive", &resolve, py::arg("query"),
                             py::arg("year") = py::none(), py::arg("is_tv") = false,
                             py::arg("interactive") = true);
}

}  // namespace core::processor
