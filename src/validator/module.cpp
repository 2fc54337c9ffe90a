#include "common/args.h"
#include "common/module_init.h"
#include "validator/rules.h"

namespace py = pybind11;

namespace {

struct VexaRuleGuardianClass {};

// `source` and `release_type` are taken for the caller's context; the rules
// here read only the name and the detected resolution.
py::tuple lint_and_fix(py::handle release_name, py::handle detected_res, py::handle source,
                       py::handle release_type) {
    std::string name = core::args::text(release_name, "release_name");
    std::string res = core::args::optional_text(detected_res, "detected_res").value_or("");
    core::args::optional_text(source, "source");
    core::args::optional_text(release_type, "release_type");
    core::validator::LintResult result = core::validator::lint_and_fix(name, res);
    py::list warnings;
    for (const auto &w : result.warnings) warnings.append(py::str(w));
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
