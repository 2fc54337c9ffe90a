/*
 * Finds a release's modifiers, source, type and language tag by matching its tokens and normalised
 * name against the knowledge dict, with the analysis record filling gaps. Sections are checked to
 * be dicts as they are read. Texts pass through carried_text, so names with lone surrogates can be
 * compared in C++ and handed back to Python. detect_type expects the source as an argument, so
 * that choice comes first. detect_languages turns the language rules into C++ tables, at most once
 * per call and only when a track needs them, then leaves the final choice to language_tag.
 */
#include "classifier/detectors.h"

#include "classifier/rules.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"
#include "common/unicode.h"

#include <optional>

namespace core::classifier {

namespace uni = core::uni;

namespace {

// What a section holds, as the knowledge file writes it ("null", "[]"...), cut short.
py::str written_value(py::handle value) {
    py::object text;
    // A value that json cannot write falls back on its Python repr, so describing the bad section
    // does not itself end in an error.
    if (core::ordinary_error_of([&] { text = py::module_::import("json").attr("dumps")(value); }))
        text = py::repr(value);
    py::str shown(text);
    // Length and cut count characters, not bytes: a text of 40 stays whole, one of 41 becomes its
    // first 40 and the ellipsis.
    return py::len(shown) > 40 ? py::str(concat({shown[py::slice(0, 40, 1)], py::str("…")})) : shown;
}

// knowledge.get(key, {}): a missing section reads as empty; a present one
// must be an object, and one that is not fails where it is read, naming the
// file and the section.
py::object section(const py::dict &knowledge, const char *key) {
    PyObject *value = PyDict_GetItemString(knowledge.ptr(), key);
    if (value == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::dict();
    }
    // The value is only borrowed from the dict, so a reference is taken before the error path runs
    // more Python code.
    py::object found = py::reinterpret_borrow<py::object>(value);
    if (!PyDict_Check(value)) {
        // The file path is looked up only once the section has proved wrong; a well-formed section
        // does not touch the class.
        py::object file = core::module_attr("MediaClassifier").attr("KNOWLEDGE_FILE");
        throw core::args::error_from<core::ValueError>(
            concat({py::str("Fichier de connaissances "), py::str(file), py::str(" : la section « "),
                    py::str(key), py::str(" » doit être un objet JSON, pas "), written_value(found),
                    py::str(".")}));
    }
    return found;
}

bool contains(py::handle container, py::handle item) {
    int found = PySequence_Contains(container.ptr(), item.ptr());
    // A negative result means the comparison raised; the pending Python error has to leave here
    // rather than pass for "not contained".
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// (value or "").upper() / .lower(), with the host's own string methods;
// lone surrogates are carried.
core::args::CarriedText cased(py::handle value, const char *method) {
    // None and other falsy values skip the method call, so an empty or missing field costs nothing
    // and reads as empty text.
    if (value.is_none() || !core::truth(value)) return {};
    return core::args::carried_text(py::str(value.attr(method)()), method);
}

py::object track_attr(py::handle track, const char *name) {
    // The None default lets a track record omit a field; cased() and truth() both take None as
    // nothing.
    return py::getattr(track, name, py::none());
}

py::list tracks(py::handle analysis, const char *name) {
    py::list out;
    if (analysis.is_none()) return out;
    // The attribute is read only when there is an analysis, and a record that lacks it fails here
    // with Python's own error.
    for (py::handle track : analysis.attr(name)) out.append(track);
    return out;
}

bool resolution_is_2160p(py::handle analysis) {
    if (analysis.is_none()) return false;
    py::object resolution = analysis.attr("resolution_tag");
    // The comparison is Python's ==, so a tag of None is simply unequal, and "2160P" would be too.
    return resolution.equal(py::str("2160p"));
}

// alias.upper() as the token and name tests see it; an alias that is not text fails.
std::string alias_upper(py::handle alias) {
    return core::args::carried_text(alias.attr("upper")(), "alias").utf8;
}

// The first standard tag of a "sources" or "types" section with an alias
// that is a token or occurs in the normalised name.
py::object first_section_match(py::handle entries, const std::vector<std::string> &tokens_upper,
                               const std::string &normalized) {
    for (py::handle item : entries.attr("items")()) {
        py::tuple pair(py::reinterpret_borrow<py::object>(item));
        for (py::handle alias : pair[1]) {
            std::string upper = alias_upper(alias);
            // The token test is joined by a substring search, which lets an alias match across or
            // inside words. Both sides must be upper-case for it to work, and an empty alias is
            // found in every name.
            if (has_token(tokens_upper, upper) || normalized.find(upper) != normalized.npos)
                return pair[0];
        }
    }
    return py::none();
}

// A text item as the rules compare it: a true str copy of a subclass, lone
// surrogates carried.
std::string item_text(py::handle item, const char *param) {
    // The call returns a new reference, or null with an error set, hence the steal and the check
    // before use.
    py::object exact = py::reinterpret_steal<py::object>(PyUnicode_FromObject(item.ptr()));
    if (!exact) throw py::error_already_set();
    return core::args::carried_text(exact, param).utf8;
}

// The French rule's title keywords. `keyword in title` refuses an item that
// is not text, as the host does.
struct FrenchKeywords {
    std::vector<std::string> vfq, vfb;
};

std::vector<std::string> title_keywords(py::handle rule, const char *name) {
    std::vector<std::string> out;
    // The whole list is read before any title is tested, so one item that is not text fails even
    // if an earlier keyword would have matched.
    for (py::handle keyword : rule.attr("get")(name, py::list())) {
        if (!PyUnicode_Check(keyword.ptr()))
            throw core::TypeError(std::string("'in <string>' requires string as left operand, not ") +
                                  Py_TYPE(keyword.ptr())->tp_name);
        out.push_back(item_text(keyword, name));
    }
    return out;
}

FrenchKeywords read_french_keywords(py::handle fr_rule) {
    // Braces evaluate from left to right, so when both lists are malformed the error names the vfq
    // one's item.
    return {title_keywords(fr_rule, "vfq_keywords"), title_keywords(fr_rule, "vfb_keywords")};
}

// The other rules of the "languages" section as the C++ table the choice
// walks; the rule objects and keys stay beside it for the matched rule's tag.
struct LanguageTable {
    // The three vectors share one index: rules[i], keys[i] and rule_objects[i] describe the same
    // entry, and must be extended together.
    std::vector<LanguageRule> rules;
    std::vector<py::object> keys, rule_objects;
};

LanguageTable read_language_table(py::handle languages) {
    LanguageTable table;
    for (py::handle item : languages.attr("items")()) {
        py::tuple pair(py::reinterpret_borrow<py::object>(item));
        LanguageRule rule;
        // A key that is not text leaves the code empty, but its entry still goes in so that the
        // indexes stay aligned.
        if (PyUnicode_Check(pair[0].ptr())) rule.code = item_text(pair[0], "languages");
        // The keywords of "fr" are not read here, as French tracks are settled before this table
        // is used. Keywords that are not text are dropped, since they could not equal a language
        // code.
        if (rule.code != "fr")
            for (py::handle keyword : pair[1].attr("get")("keywords", py::list()))
                if (PyUnicode_Check(keyword.ptr())) rule.keywords.push_back(item_text(keyword, "keywords"));
        table.rules.push_back(std::move(rule));
        table.keys.push_back(pair[0]);
        table.rule_objects.push_back(pair[1]);
    }
    return table;
}

}  // namespace

std::vector<std::string> text_items(const py::list &items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (py::handle item : items)
        if (PyUnicode_Check(item.ptr())) out.push_back(item_text(item, "tokens_upper"));
    return out;
}

py::tuple detect_modifiers(const std::vector<std::string> &tokens_upper, const py::dict &knowledge,
                           const std::string &normalized) {
    py::list found_tags;
    // found holds the text the C++ rule compares, found_tags the Python objects to return; they
    // are appended together so one index serves both.
    std::vector<std::string> found;
    for (py::handle item : section(knowledge, "modifiers").attr("items")()) {
        py::tuple pair(py::reinterpret_borrow<py::object>(item));
        py::object tag = pair[0];
        for (py::handle alias : pair[1]) {
            std::string upper = alias_upper(alias);
            if (!has_token(tokens_upper, upper) && !word_match(upper, normalized)) continue;
            // The check keeps a tag matched by two aliases from appearing twice. The loop still
            // goes on to the remaining aliases, so a malformed one after a match still fails.
            if (!contains(found_tags, tag)) {
                found.push_back(core::args::carried_text(py::str(tag), "modifiers").utf8);
                found_tags.append(tag);
            }
        }
    }
    py::list modifiers;
    for (size_t index : surviving_modifiers(found)) modifiers.append(found_tags[index]);
    return py::make_tuple(modifiers, py::list());
}

py::object detect_source(const std::vector<std::string> &tokens_upper, py::handle analysis,
                         const py::dict &knowledge, const std::string &normalized) {
    switch (source_from_name(tokens_upper, normalized)) {
        case NameSource::WebRip: return py::str("WEBRip");
        case NameSource::Web: return py::str("WEB");
        case NameSource::UhdBluray: return py::str("UHD.BLURAY");
        case NameSource::Bluray:
            // A Blu-ray name takes its final form from the analysis: "UHD.BLURAY" at 2160p,
            // "BluRay" for any other resolution or without an analysis.
            return py::str(resolution_is_2160p(analysis) ? "UHD.BLURAY" : "BluRay");
        case NameSource::None: break;
    }
    // Knowledge aliases are tried only when the built-in name rules found nothing, and they
    // outrank whatever the analysis suggests.
    py::object known = first_section_match(section(knowledge, "sources"), tokens_upper, normalized);
    if (!known.is_none()) return known;
    if (resolution_is_2160p(analysis)) return py::str("UHD.BLURAY");
    for (py::handle track : tracks(analysis, "audio_tracks"))
        if (has_source_marker(cased(track_attr(track, "format"), "upper").utf8)) return py::str("BluRay");
    if (!analysis.is_none()) {
        py::object bitrate = analysis.attr("video_bitrate");
        // The first two tests shield the comparison from None and other falsy values, which Python
        // may refuse to order against a number. Exactly 25000 is not enough.
        if (!bitrate.is_none() && core::truth(bitrate) && bitrate > py::int_(25000))
            return py::str("BluRay");
    }
    return py::str("WEB");
}

py::object detect_type(const std::vector<std::string> &tokens_upper, py::handle analysis,
                       const std::string &source, const py::dict &knowledge,
                       const std::string &normalized) {
    py::object known = first_section_match(section(knowledge, "types"), tokens_upper, normalized);
    if (!known.is_none()) return known;
    // Only disc sources are judged by their audio: a single Atmos or lossless track makes the type
    // "REMUX". With another source, or without such a track, the type is empty text.
    if (source == "UHD.BLURAY" || source == "BluRay") {
        for (py::handle track : tracks(analysis, "audio_tracks")) {
            if (core::truth(track_attr(track, "is_atmos")) ||
                has_lossless_marker(cased(track_attr(track, "format"), "upper").utf8))
                return py::str("REMUX");
        }
    }
    return py::str("");
}

py::str detect_languages(const std::vector<std::string> &tokens_upper, py::handle analysis,
                         const py::dict &knowledge) {
    py::object lang_fr = py::module_::import("core.analyzer").attr("LANG_FR");
    py::object languages = section(knowledge, "languages");
    py::object fr_rule = languages.attr("get")("fr", py::dict());

    LanguageFacts facts;
    py::list other_languages;
    py::list audio = tracks(analysis, "audio_tracks");
    facts.audio_track_count = audio.size();
    // This object is unique to the call, so finding it again below can only mean that the rule has
    // no "tag" entry.
    py::object absent = py::module_::import("builtins").attr("object")();
    // Both stay empty until a track needs them: rules for other languages are not converted when
    // every audio track is French, so a malformed one goes unnoticed then.
    std::optional<FrenchKeywords> french;
    std::optional<LanguageTable> table;

    for (py::handle track : audio) {
        core::args::CarriedText language = cased(track_attr(track, "language"), "lower");
        std::string code = uni::strip(language.utf8);
        std::string title = cased(track_attr(track, "title"), "lower").utf8;
        // The stripped code goes back to Python through the text it came from, because LANG_FR is
        // a Python container and must be searched with a Python string.
        if (contains(lang_fr, language.derived(code).str()) ||
            names_french_audio(code, title)) {
            ++facts.french_count;
            if (!french) french = read_french_keywords(fr_rule);
            // One track sets at most one flag, vfq before vfb; flags from different tracks add up.
            if (title_has_keyword(title, french->vfq))
                facts.has_vfq = true;
            else if (title_has_keyword(title, french->vfb))
                facts.has_vfb = true;
            continue;
        }
        if (!table) table = read_language_table(languages);
        std::optional<size_t> found = language_rule_for(table->rules, code);
        if (!found) continue;
        // The rule's own tag is preferred, and a missing one is replaced by the upper-cased key,
        // so "it" gives "IT". A tag present but empty is kept as such and then left out by the
        // truth test.
        py::object tag = table->rule_objects[*found].attr("get")("tag", absent);
        if (tag.is(absent)) tag = table->keys[*found].attr("upper")();
        if (core::truth(tag) && !contains(other_languages, tag)) other_languages.append(tag);
    }
    facts.has_other_language = !other_languages.empty();

    for (py::handle track : tracks(analysis, "subtitle_tracks")) {
        core::args::CarriedText language = cased(track_attr(track, "language"), "lower");
        if (contains(lang_fr, language.derived(uni::strip(language.utf8)).str()) ||
            names_french_subtitle(language.utf8)) {
            // One match is enough, and the loop stops there without reading further subtitle
            // tracks.
            facts.has_french_subs = true;
            break;
        }
    }

    if (std::optional<std::string> tag = language_tag(facts, tokens_upper)) return py::str(*tag);
    // Reaching this line relies on language_tag having answered empty only when some other
    // language was found. The tag of the earliest matching audio track is the one returned.
    py::object first = other_languages[0];
    // reinterpret_borrow trusts its caller about the type, so a tag such as 5 has to be refused
    // before it.
    if (!PyUnicode_Check(first.ptr()))
        throw core::TypeError("Le tag de langue de la règle doit être un texte, pas " +
                             std::string(Py_TYPE(first.ptr())->tp_name) + ".");
    return py::reinterpret_borrow<py::str>(first);
}

}  // namespace core::classifier
