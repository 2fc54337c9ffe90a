/*
 * Builds the Python module: it re-exports CinezoMedia, declares the Parchel class with its
 * constructor and two properties, then lets the two bind functions add their methods. Those need
 * the class object, so they run last.
 */
#include "common/args.h"
#include "common/binding.h"
#include "common/module_init.h"
#include "parchel/nfo.h"
#include "parchel/parchel.h"

namespace py = pybind11;

namespace {

// The folder "templates" beside the package folder that holds this module.
py::object default_template_dir() {
    // With the module at /x/pkg/mod.so, the first parent is /x/pkg, the second /x, and the result
    // /x/templates.
    py::object module_file = core::module_attr("__file__");
    return py::module_::import("pathlib")
        .attr("Path")(module_file)
        .attr("parent")
        .attr("parent")
        .attr("joinpath")("templates");
}

}  // namespace

CORE_MODULE(parchel, m) {
    py::module_::import("pathlib");
    m.attr("CinezoMedia") = py::module_::import("core.cinezo").attr("CinezoMedia");

    // dynamic_attr lets Python code set further attributes on an instance.
    ParchelClass cls(m, "Parchel", py::dynamic_attr());
    cls.def(py::init([](py::object template_dir, py::object banner_text) {
                Parchel self;
                self.banner_text = core::args::carried_text(banner_text, "banner_text");
                // A falsy value, such as None or an empty string, selects the default folder;
                // another one is stored as given.
                self.template_dir =
                    core::truth(template_dir) ? template_dir : default_template_dir();
                return self;
            }),
            py::arg("template_dir") = py::none(),
            py::arg("banner_text") = core::parchel::DEFAULT_BANNER_TEXT)
        .def_readwrite("template_dir", &Parchel::template_dir)
        .def_property(
            "banner_text", [](const Parchel &self) { return self.banner_text.str(); },
            [](Parchel &self, py::object value) { self.banner_text = core::args::carried_text(value, "banner_text"); });
    bind_parchel_banner(m, cls);
    bind_parchel_nfo(m, cls);
}
