/*
 * Builds the Python extension module that turns a release file name and its media analysis into
 * one record of title, year and release tags. auto_classify drives the work: it loads the
 * knowledge dict, reads the title, cuts the rest of the name into tokens, looks for a better title
 * when the first is junk, then hands tokens and knowledge to the detectors. Loading, saving and
 * the _detect_ steps are looked up on cls, so a Python subclass can replace them. The title must
 * be read before the tokens are cut, the source found before the type, and the modifiers detected
 * before the knowledge is saved.
 */
#include "classifier/detectors.h"
#include "classifier/rules.h"
#include "classifier/title.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/dataclass.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/module_init.h"
#include "common/release_tokens.h"
#include "common/release_tokens_binding.h"
#include "common/title_cascade.h"

namespace py = pybind11;
using namespace pybind11::literals;
namespace cls_ = core::classifier;

namespace {

// Each item is rebuilt through source, the text it was cut from, so undecodable bytes carried by
// that text are not lost on the way to Python. Order is kept, which leaves tokens and tokens_upper
// matching index by index.
py::list text_list(const std::vector<std::string> &items, const core::args::CarriedText &source) {
    py::list out;
    for (const std::string &item : items) out.append(source.derived(item).str());
    return out;
}

py::object optional_str(const std::optional<std::string> &value) {
    return value ? py::object(py::str(*value)) : py::object(py::none());
}

// The empty knowledge still has its five sections, so a lookup by section name finds a dict. Each
// section gets a dict of its own: with a shared one, a tag added to one section would appear in
// the others.
py::dict default_layout() {
    py::dict layout;
    for (const char *key : {"sources", "types", "modifiers", "languages", "learned_patterns"})
        layout[key] = py::dict();
    return layout;
}

// knowledge starts as a null handle and is set in the last step of the block. A missing file, or
// JSON whose top level is not an object, such as [], leaves it null, and the caller gets
// default_layout() instead.
py::object load_knowledge(py::object cls) {
    py::object knowledge;
    core::ordinary_error_of([&] {
        py::object path = cls.attr("KNOWLEDGE_FILE");
        if (!core::truth(py::module_::import("os.path").attr("exists")(path))) return;
        // An editor may save the file with a byte-order mark: it is no part of the JSON.
        py::object text = py::module_::import("pathlib").attr("Path")(path).attr("read_text")(
            "encoding"_a = "utf-8-sig");
        py::object value = py::module_::import("json").attr("loads")(text);
        if (PyDict_Check(value.ptr())) knowledge = value;
    });
    return knowledge ? knowledge : default_layout();
}

void save_knowledge(py::object cls, py::object knowledge) {
    // Checked ahead of the guarded block, so the error handling around the write does not cover an
    // argument of the wrong type.
    py::dict mapping = core::args::mapping(knowledge, "knowledge");
    core::ordinary_error_of([&] {
        // Serialised and encoded first: a mapping that cannot be written leaves the file as it was.
        py::object text = py::module_::import("json").attr("dumps")(mapping, "indent"_a = 2,
                                                                    "ensure_ascii"_a = false);
        // Content and path are both copied into std::string, because no Python object may be
        // touched once the interpreter lock is released below.
        const std::string data = text.attr("encode")("utf-8").cast<std::string>();
        // A knowledge file that is a link keeps it: the file it points to takes the new content.
        py::module_ os = py::module_::import("os");
        const std::string path =
            os.attr("fsencode")(os.attr("path").attr("realpath")(cls.attr("KNOWLEDGE_FILE"))).cast<std::string>();
        // Whole or not at all: a full disk keeps the previous knowledge.
        py::gil_scoped_release unlocked;
        // The lock guard is the last local declared in this block, so it is destroyed first: the
        // interpreter lock is held again by the time text and os drop their references.
        core::files::write_over(path, data);
    });
}

// The tuple order is title, year, tv_tag, is_tv, and TitleState::take reads it by position, so the
// two must change together. is_tv is true exactly when a tv_tag was found.
py::tuple title_facts(const core::titles::TitleFacts &facts, const core::args::CarriedText &source) {
    return py::make_tuple(source.derived(facts.title).str(),
                          facts.year ? py::object(py::int_(*facts.year)) : py::object(py::none()),
                          optional_str(facts.tv_tag), facts.tv_tag.has_value());
}

// The title facts as Python objects, starting as the file name's answer and replaced when a
// fallback finds a better one.
struct TitleState {
    py::object title, year, tv_tag, is_tv;
    // Replaces all four facts together, so a year or TV tag read with an earlier title does not
    // stay beside the new one. The tuple may come from an overriding _extract_title_and_year,
    // which must return at least four items in the same order.
    void take(py::handle facts) {
        py::tuple t(py::reinterpret_borrow<py::object>(facts));
        title = t[0], year = t[1], tv_tag = t[2], is_tv = t[3];
    }
};

// Fallbacks for a junk title run in a fixed order: internal title, audio track titles, subtitle
// track titles, then season folders. If none gives a better title, the facts read from the file
// name stand.
py::object auto_classify(py::object cls, py::object analysis, py::object raw_filename,
                         py::object record_type) {
    core::args::text_object(raw_filename, "raw_filename");
    py::object knowledge = cls.attr("load_knowledge")();
    // Undecodable file-name bytes (lone surrogates) are carried through the cut.
    core::args::CarriedText fn_clean = core::args::carried_text(cls.attr("_strip_ext")(raw_filename), "filename");
    // The tags are read after the title: its words are no tags.
    const core::titles::TitleFacts named =
        cls_::extract_title_and_year(core::args::carried_text(raw_filename, "raw_filename").utf8);
    // title_end is an offset into raw_filename but is applied to the stripped name, so _strip_ext
    // has to leave the front of the name unchanged. tag_text falls back to the whole name when the
    // offset lies past its end.
    cls_::NameTokens cut =
        cls_::cut_name(cls_::tag_text(fn_clean.utf8, named.title_end, cls_::is_junk_title(named.title)));
    py::list tokens = text_list(cut.tokens, fn_clean);
    py::list tokens_upper = text_list(cut.tokens_upper, fn_clean);
    py::str normalized = fn_clean.derived(cut.normalized).str();

    // Fetched from cls once and used for the file name, the internal title and the track titles
    // alike, so an override applies to all three.
    py::object extract = cls.attr("_extract_title_and_year");
    py::object junk_test = cls.attr("_is_junk_title");
    auto is_junk = [&](py::handle title) { return core::truth(junk_test(title)); };

    TitleState facts;
    facts.take(extract(raw_filename));
    // A title of digits before a season or episode marker ("24.S01E02") names its show.
    const bool digits_of_a_show = !facts.tv_tag.is_none() && py::isinstance<py::str>(facts.title) &&
                                  core::titles::is_digit_title(core::args::carried_text(facts.title, "title").utf8);
    // For "24.S01E02" the title "24" is kept and the whole fallback is skipped, even if the junk
    // test would reject a bare number. Without an analysis there is nowhere else to look, so the
    // title also stays as read.
    if (!digits_of_a_show && is_junk(facts.title) && !analysis.is_none()) {
        py::object internal = py::getattr(analysis, "internal_title", py::none());
        if (core::truth(internal)) {
            py::object found = extract(internal);
            // A candidate that is junk as well is dropped, which keeps the facts already held
            // instead of trading one bad title for another.
            if (!is_junk(found[py::int_(0)])) facts.take(found);
        }
        // Tested again because the internal title may just have replaced the facts.
        if (is_junk(facts.title)) {
            py::list titled;
            // Audio tracks go in first, so a usable audio title wins over a subtitle title. The
            // loop below stops at the first title that is not junk.
            for (py::handle track : analysis.attr("audio_tracks")) titled.append(track);
            for (py::handle track : analysis.attr("subtitle_tracks")) titled.append(track);
            for (py::handle track : titled) {
                py::object title = py::getattr(track, "title", py::none());
                if (!core::truth(title)) continue;
                py::object found = extract(title);
                if (!is_junk(found[py::int_(0)])) {
                    facts.take(found);
                    break;
                }
            }
        }
        py::object file_path = py::getattr(analysis, "file_path", py::none());
        // The folder is the last resort, since it means listing directories on disk; it is tried
        // when the title is still junk and the analysis has a path.
        if (is_junk(facts.title) && core::truth(file_path)) {
            // The folder's own bytes, so a name that is not UTF-8 is still found.
            std::string p_dir = py::module_::import("os").attr("fsencode")(
                py::module_::import("pathlib").attr("Path")(file_path).attr("parent")).cast<std::string>();
            std::optional<cls_::SeasonRescue> rescue = cls_::rescue_from_season_folders(p_dir);
            if (rescue) {
                // The rescue supplies title, TV tag and TV flag but no year, so facts.year keeps
                // the value read earlier. The surrogate flag goes along so that carried bytes in
                // the title are turned back into Python text correctly.
                facts.title = core::args::CarriedText{rescue->title, rescue->carries_surrogates}.str();
                facts.tv_tag = py::str(rescue->tv_tag);
                facts.is_tv = py::bool_(true);
            }
        }
    }

    // Runs after the fallbacks, so the detector receives the final title and not the junk one.
    py::tuple modifier_pair = cls.attr("_detect_and_learn_modifiers")(tokens, tokens_upper, knowledge,
                                                                      normalized, facts.title);
    py::object modifiers = modifier_pair[0], learned = modifier_pair[1];
    // The type detector takes this result as an argument, so the source has to be settled first.
    py::object source = cls.attr("_detect_source")(tokens_upper, analysis, knowledge, normalized);
    py::object release_type =
        cls.attr("_detect_type")(tokens_upper, analysis, source, knowledge, normalized);
    py::object language_tag = cls.attr("_detect_languages")(tokens_upper, analysis, knowledge);
    // Works from the C++ tokens directly; there is no cls method for it to go through.
    py::object color_profile = optional_str(cls_::color_profile(cut.tokens_upper, cut.normalized));

    // The file is rewritten only when the modifier step reports learned tags, so an ordinary
    // classification does no write.
    if (core::truth(learned)) cls.attr("save_knowledge")(knowledge);

    // confidence_score is not passed, so it takes the field's default of 1.0.
    return record_type("title"_a = facts.title, "year"_a = facts.year, "source"_a = source,
                       "release_type"_a = release_type, "tv_tag"_a = facts.tv_tag,
                       "is_tv"_a = facts.is_tv, "modifiers"_a = modifiers,
                       "language_tag"_a = language_tag, "color_profile"_a = color_profile,
                       "learned_tags"_a = learned);
}

}  // namespace

CORE_MODULE(classifier, m) {
    namespace dc = core::dc;
    using core::args::list;
    using core::args::mapping;
    using core::args::text;

    // Importing this module therefore imports core.analyzer too, and a failure there makes this
    // import fail.
    m.attr("MediaAnalysis") = py::module_::import("core.analyzer").attr("MediaAnalysis");
    core::tokens::bind_token_sets(m);

    // Fields without a default come before those with one, as Python dataclasses require. The
    // names must match the keywords auto_classify passes, and renaming one here alone breaks the
    // call.
    py::object record = dc::make(m, "ClassificationResult",
                                 {
                                     dc::required("title", "str"),
                                     dc::required("year", "Optional[int]"),
                                     dc::required("source", "str"),
                                     dc::required("release_type", "str"),
                                     dc::with_default("tv_tag", "Optional[str]", py::none()),
                                     dc::with_default("is_tv", "bool", py::bool_(false)),
                                     dc::fresh_list("modifiers", "List[str]"),
                                     dc::with_default("language_tag", "Optional[str]", py::none()),
                                     dc::with_default("color_profile", "Optional[str]", py::none()),
                                     dc::fresh_list("learned_tags", "List[str]"),
                                     dc::with_default("confidence_score", "float", py::float_(1.0)),
                                 });

    core::PlainClass classifier(m, "MediaClassifier",
                                "Turns a release file name and its media analysis into Vexa release tags.");
    // The knowledge file sits in the module's own directory, so __file__ must be set before this
    // line runs. Load and save read the attribute through cls at call time, so assigning another
    // path or overriding it in a subclass redirects both.
    classifier.attr("KNOWLEDGE_FILE") = py::module_::import("os.path").attr("join")(
        py::module_::import("os.path").attr("dirname")(m.attr("__file__")), "tag_knowledge.json");
    classifier.attr("TECH_NOISE") = core::tokens::to_frozenset(core::tokens::tech_noise());

    classifier.static_method("_strip_ext", core::args::text_rule(&core::tokens::strip_ext, "filename"),
                             py::arg("filename"));
    classifier.class_method("load_knowledge", &load_knowledge, py::arg("cls"));
    classifier.class_method("save_knowledge", &save_knowledge, py::arg("cls"), py::arg("knowledge"));
    classifier.static_method("_is_junk_title",
        [](py::object title) { return cls_::is_junk_title(core::args::carried_text(title, "title").utf8); }, py::arg("title"));
    // The lambda holds its own reference to the record type, so rebinding ClassificationResult on
    // the module does not change what is returned.
    classifier.class_method("auto_classify",
        [record](py::object cls, py::object analysis, py::object raw_filename) {
            return auto_classify(cls, analysis, raw_filename, record);
        }, py::arg("cls"), py::arg("analysis"), py::arg("raw_filename"));
    // name serves as both input and source of the result, so a title cut from a name with
    // undecodable bytes gets them back. auto_classify also calls the underlying C++ function
    // directly, because this tuple does not include title_end.
    classifier.static_method("_extract_title_and_year",
        [](py::object filename) {
            core::args::CarriedText name = core::args::carried_text(filename, "filename");
            return title_facts(cls_::extract_title_and_year(name.utf8), name);
        }, py::arg("filename"));
    // Arguments are checked before the detector runs, so a wrong type is reported under its
    // parameter name. The returned value must unpack as a pair of modifiers and learned tags,
    // which auto_classify reads by index.
    classifier.static_method("_detect_and_learn_modifiers",
        [](py::object tokens, py::object tokens_upper, py::object knowledge, py::object normalized_str,
           py::object clean_title) {
            list(tokens, "tokens");
            py::list upper = list(tokens_upper, "tokens_upper");
            py::dict known = mapping(knowledge, "knowledge");
            std::string normalized = core::args::carried_text(normalized_str, "normalized_str").utf8;
            core::args::text_object(clean_title, "clean_title");
            return cls_::detect_modifiers(cls_::text_items(upper), known, normalized);
        }, py::arg("tokens"), py::arg("tokens_upper"),
        py::arg("knowledge"), py::arg("normalized_str") = py::str(""),
        py::arg("clean_title") = py::str(""));
    classifier.static_method("_detect_source",
        [](py::object tokens_upper, py::object analysis, py::object knowledge, py::object normalized_str) {
            py::list upper = list(tokens_upper, "tokens_upper");
            py::dict known = mapping(knowledge, "knowledge");
            std::string normalized = core::args::carried_text(normalized_str, "normalized_str").utf8;
            return cls_::detect_source(cls_::text_items(upper), analysis, known, normalized);
        }, py::arg("tokens_upper"), py::arg("analysis"), py::arg("knowledge"),
        py::arg("normalized_str") = py::str(""));
    // source is the text returned by _detect_source; it goes through the text check here, so an
    // override of that method has to return a string and not None.
    classifier.static_method("_detect_type",
        [](py::object tokens_upper, py::object analysis, py::object source, py::object knowledge,
           py::object normalized_str) {
            py::list upper = list(tokens_upper, "tokens_upper");
            std::string source_tag = core::args::carried_text(source, "source").utf8;
            py::dict known = mapping(knowledge, "knowledge");
            std::string normalized = core::args::carried_text(normalized_str, "normalized_str").utf8;
            return cls_::detect_type(cls_::text_items(upper), analysis, source_tag, known, normalized);
        }, py::arg("tokens_upper"), py::arg("analysis"), py::arg("source"),
        py::arg("knowledge"), py::arg("normalized_str") = py::str(""));
    classifier.static_method("_detect_languages",
        [](py::object tokens_upper, py::object analysis, py::object knowledge) {
            py::list upper = list(tokens_upper, "tokens_upper");
            py::dict known = mapping(knowledge, "knowledge");
            return cls_::detect_languages(cls_::text_items(upper), analysis, known);
        }, py::arg("tokens_upper"), py::arg("analysis"),
        py::arg("knowledge"));

    classifier.finish();
}
