#include "common/args.h"
#include "common/module_init.h"
#include "common/unicode.h"
#include "validator/rules.h"

namespace py = pybind11;

namespace {

struct VexaRuleGuardianClass {};

// Undecodable bytes of a resolution tag arrive as carriers
// (core::args::carried_text, from U+10F800); a warning shows each as the
// replacement character.
std::string readable(const std::string &warning) {
    std::u32string chars = core::uni::to_u32(warning);
    for (char32_t &c : chars)
        if (c >= 0x10F800 && c <= 0x10FFFF) c = 0xFFFD;
    return core::uni::to_utf8(chars);
}

// `source` and `release_type` are taken for the caller's context; the rules
// here read only the name and the detected resolution. A name built from a
// file name may hold lone surrogates: like any character without an ASCII
// form they are dropped, so the name is always valid text.
py::tuple lint_and_fix(py::handle release_name, py::handle detected_res, py::handle source,
                       py::handle release_type) {
    core::args::CarriedText name = core::args::carried_text(release_name, "release_name");
    auto res = core::args::optional_carried_text(detected_res, "detected_res");
    core::args::optional_carried_text(source, "source");
    core::args::optional_carried_text(release_type, "release_type");
    const bool carried = res && res->carries_surrogates;
    core::validator::LintResult result =
        core::validator::lint_and_fix(name.utf8, res ? res->utf8 : std::string());
    py::list warnings;
    for (const auto &w : result.warnings) warnings.append(py::str(carried ? readable(w) : w));
    return py::make_tuple(py::str(result.name), warnings);
}

}  // namespace

CORE_MODULE(validator, m) {
    py::class_<VexaRuleGuardianClass>(m, "VexaRuleGuardian",
                                      "Final check of a release name; class-level only.")
        .def_static(
            "lint_and_fix",
            [](py::object release_name, py::object detected_res, py::object source,
               py::object release_type) {
                return lint_and_fix(release_name, detected_res, source, release_type);
            },
            py::arg("release_name"), py::arg("detected_res") = py::none(),
            py::arg("source") = py::none(), py::arg("release_type") = py::none());
}
