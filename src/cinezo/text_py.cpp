/*
 * Puts the token sets on the module and the text rules on the class as static methods, each taking
 * one argument by position or by name. The rules themselves stay plain C++; the wrappers here
 * carry Python text in and results out.
 */
#include "cinezo/client.h"
#include "cinezo/text.h"
#include "common/args.h"
#include "common/release_tokens.h"
#include "common/release_tokens_binding.h"

namespace py = pybind11;

void bind_cinezo_text(py::module_ &m, CinezoClass &cls) {
    core::tokens::bind_token_sets(m);

    // File names may hold undecodable bytes as lone surrogates: they are carried through.
    using core::args::carried_text;
    using core::args::text_rule;
    cls.def_static("_strip_ext", text_rule(&core::tokens::strip_ext, "filename"), py::arg("filename"));
    cls.def_static("_normalize", text_rule(&core::cinezo::normalize, "text"), py::arg("text"));
    cls.def_static("_phonetic_key", text_rule(&core::cinezo::phonetic_key, "text"), py::arg("text"));
    cls.def_static(
        "extract_clean_title_and_year",
        [](py::object filename) {
            // The parser reads the UTF-8 form, and name is kept because derived() needs it to turn
            // the title back into Python text. A year or TV tag that was not found becomes None,
            // so the tuple keeps three places.
            auto name = carried_text(filename, "filename");
            core::titles::TitleFacts parsed = core::cinezo::extract_clean_title_and_year(name.utf8);
            return py::make_tuple(name.derived(parsed.title).str(),
                                  parsed.year ? py::object(py::int_(*parsed.year)) : py::none(),
                                  parsed.tv_tag ? py::object(py::str(*parsed.tv_tag)) : py::none());
        },
        py::arg("filename"));
}
