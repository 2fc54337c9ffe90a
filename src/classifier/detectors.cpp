/*
 * Works out the modifiers, source, type and language tag of a release from its tokens, its
 * normalised name, a knowledge dict and an optional analysis record. The source is sought in the
 * name first, then among the knowledge aliases, then in the analysis. detect_type needs that
 * source as an argument, so it has to be settled beforehand. detect_languages gathers facts from
 * the tracks and lets language_tag choose, falling back on the tags of the matched rules. Nothing
 * is kept between calls, and a Python error met on the way leaves as a C++ exception.
 */
#include "classifier/detectors.h"

#include "classifier/rules.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/unicode.h"

namespace core::classifier {

namespace uni = core::uni;

namespace {

// knowledge.get(key, {}): a missing section reads as empty; a present one is
// used as it stands, so a malformed section fails where it is walked.
py::object section(const py::dict &knowledge, const char *key) {
    PyObject *value = PyDict_GetItemString(knowledge.ptr(), key);
    if (value == nullptr) {
        // A null result alone does not tell a missing key from a failed lookup, so a pending
        // Python error is looked for before the section is taken as missing.
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::dict();
    }
    // The dict only lends the value; taking a reference keeps the section alive while the caller
    // runs Python code on it.
    return py::reinterpret_borrow<py::object>(value);
}

bool contains(py::handle container, py::handle item) {
    int found = PySequence_Contains(container.ptr(), item.ptr());
    // -1 means the comparison itself raised; read as "not found", it would leave a Python error
    // pending for some later call to trip over.
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// (value or "").upper() / .lower(), with the host's own string methods.
std::string cased(py::handle value, const char *method) {
    if (value.is_none() || !core::truth(value)) return {};
    return py::str(value.attr(method)()).cast<std::string>();
}

py::object track_attr(py::handle track, const char *name) {
    // An attribute the track lacks reads as None, which cased() then turns into empty text.
    return py::getattr(track, name, py::none());
}

py::list tracks(py::handle analysis, const char *name) {
    // Copying into a list gives callers a size and lets them walk any iterable, not just a
    // sequence.
    py::list out;
    if (analysis.is_none()) return out;
    for (py::handle track : analysis.attr(name)) out.append(track);
    return out;
}

bool resolution_is_2160p(py::handle analysis) {
    if (analysis.is_none()) return false;
    py::object resolution = analysis.attr("resolution_tag");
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
    // The order of the section decides: the first tag with a matching alias wins. The aliases are
    // upper-cased, so the name must be upper-case too. The name test is a plain substring search,
    // so "WEB" also matches inside "WEBRIP", and an empty alias matches every name.
    for (py::handle item : entries.attr("items")()) {
        py::tuple pair(py::reinterpret_borrow<py::object>(item));
        for (py::handle alias : pair[1]) {
            std::string upper = alias_upper(alias);
            if (has_token(tokens_upper, upper) || normalized.find(upper) != normalized.npos)
                return pair[0];
        }
    }
    return py::none();
}

bool any_keyword_in(py::handle keywords, const py::str &title) {
    for (py::handle keyword : keywords)
        if (contains(title, keyword)) return true;
    return false;
}

}  // namespace

std::vector<std::string> text_items(const py::list &items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (py::handle item : items)
        if (PyUnicode_Check(item.ptr())) {
            // A true str copy of a subclass; lone surrogates are carried.
            py::object exact = py::reinterpret_steal<py::object>(PyUnicode_FromObject(item.ptr()));
            // A null object means that the copy failed with a Python error set, which must be
            // raised before the text is read.
            if (!exact) throw py::error_already_set();
            out.push_back(core::args::carried_text(exact, "tokens_upper").utf8);
        }
    return out;
}

py::tuple detect_modifiers(const std::vector<std::string> &tokens_upper, const py::dict &knowledge,
                           const std::string &normalized) {
    // The two lists grow together: found[i] is the text of found_tags[i]. surviving_modifiers
    // answers with indexes, which lead back to the original Python tags.
    py::list found_tags;
    std::vector<std::string> found;
    for (py::handle item : section(knowledge, "modifiers").attr("items")()) {
        py::tuple pair(py::reinterpret_borrow<py::object>(item));
        py::object tag = pair[0];
        for (py::handle alias : pair[1]) {
            std::string upper = alias_upper(alias);
            if (!has_token(tokens_upper, upper) && !word_match(upper, normalized)) continue;
            // Several aliases of one tag may match; the tag still goes in once, at the place of
            // its first match.
            if (!contains(found_tags, tag)) {
                found.push_back(py::str(tag).cast<std::string>());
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
            // The name alone does not settle the disc format here: the same name gives
            // "UHD.BLURAY" with a 2160p analysis and "BluRay" without one.
            return py::str(resolution_is_2160p(analysis) ? "UHD.BLURAY" : "BluRay");
        case NameSource::None: break;
    }
    py::object known = first_section_match(section(knowledge, "sources"), tokens_upper, normalized);
    if (!known.is_none()) return known;
    // From here on only the analysis speaks. Resolution comes before audio and bitrate, so a 2160p
    // record never reaches the plain "BluRay" answers below.
    if (resolution_is_2160p(analysis)) return py::str("UHD.BLURAY");
    for (py::handle track : tracks(analysis, "audio_tracks"))
        if (has_source_marker(cased(track_attr(track, "format"), "upper"))) return py::str("BluRay");
    if (!analysis.is_none()) {
        py::object bitrate = analysis.attr("video_bitrate");
        // None is ruled out first because comparing it with a number raises in Python. The limit
        // is strict: 25000 falls through to "WEB", 25001 gives "BluRay".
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
    // These are the exact spellings detect_source returns; any other spelling skips the track test
    // and gives an empty type.
    if (source == "UHD.BLURAY" || source == "BluRay") {
        for (py::handle track : tracks(analysis, "audio_tracks")) {
            if (core::truth(track_attr(track, "is_atmos")) ||
                has_lossless_marker(cased(track_attr(track, "format"), "upper")))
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
    // A fresh object equals no stored value, so a rule without "tag" can be told from one whose
    // tag is None or empty.
    py::object absent = py::module_::import("builtins").attr("object")();

    for (py::handle track : audio) {
        std::string code = uni::strip(cased(track_attr(track, "language"), "lower"));
        std::string title = cased(track_attr(track, "title"), "lower");
        py::str code_text(code);
        if (contains(lang_fr, code_text) || names_french_audio(code, title)) {
            ++facts.french_count;
            py::str title_text(title);
            // The vfq keywords go first, so a title with both kinds sets only has_vfq; two
            // separate tracks can still set both flags.
            if (any_keyword_in(fr_rule.attr("get")("vfq_keywords", py::list()), title_text))
                facts.has_vfq = true;
            else if (any_keyword_in(fr_rule.attr("get")("vfb_keywords", py::list()), title_text))
                facts.has_vfb = true;
            continue;
        }
        for (py::handle item : languages.attr("items")()) {
            py::tuple pair(py::reinterpret_borrow<py::object>(item));
            py::object rule_code = pair[0], rule = pair[1];
            if (rule_code.equal(py::str("fr"))) continue;
            bool match = rule_code.equal(code_text);
            // A keyword must equal the whole language code, not just occur in it: "ger" matches a
            // rule for "de" that lists "ger", but "german" does not.
            if (!match)
                for (py::handle keyword : rule.attr("get")("keywords", py::list()))
                    if (py::reinterpret_borrow<py::object>(keyword).equal(code_text)) {
                        match = true;
                        break;
                    }
            if (!match) continue;
            py::object tag = rule.attr("get")("tag", absent);
            // Without a "tag" entry the key serves, so "de" gives "DE"; an empty tag adds nothing.
            if (tag.is(absent)) tag = rule_code.attr("upper")();
            if (core::truth(tag) && !contains(other_languages, tag)) other_languages.append(tag);
            // The first matching rule ends the search even if its tag was empty or already listed.
            break;
        }
    }
    facts.has_other_language = !other_languages.empty();

    for (py::handle track : tracks(analysis, "subtitle_tracks")) {
        std::string language = cased(track_attr(track, "language"), "lower");
        if (contains(lang_fr, py::str(uni::strip(language))) || names_french_subtitle(language)) {
            facts.has_french_subs = true;
            // One French subtitle track settles the flag, so later tracks are not read.
            break;
        }
    }

    if (std::optional<std::string> tag = language_tag(facts, tokens_upper)) return py::str(*tag);
    // An empty answer from language_tag requires at least one tag in this list, as its first item
    // is taken unchecked. Tracks in German, then Italian, would give the German rule's tag.
    py::object first = other_languages[0];
    // The tag comes from the knowledge as it stands and may be a number or a list; the borrow
    // below makes no type check of its own.
    if (!PyUnicode_Check(first.ptr()))
        throw core::TypeError("Le tag de langue de la règle doit être un texte, pas " +
                             std::string(Py_TYPE(first.ptr())->tp_name) + ".");
    return py::reinterpret_borrow<py::str>(first);
}

}  // namespace core::classifier
