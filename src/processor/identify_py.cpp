// resolve_cinezo_interactive: search, candidate menu, manual search, automatic choice.
#include "common/args.h"
#include "processor/bindings.h"
#include "processor/processor.h"

namespace core::processor {

using namespace pybind11::literals;

Identity identify(py::handle processor, py::handle query, py::handle year, bool is_tv,
                  bool interactive) {
    py::object triple = processor.attr("resolve_cinezo_interactive")(
        "query"_a = query, "year"_a = year, "is_tv"_a = is_tv, "interactive"_a = interactive);
    py::tuple items = py::tuple(triple);  // any iterable of exactly three
    if (items.size() != 3) {
        PyErr_Format(PyExc_ValueError,
                     "L'identification doit rendre trois valeurs (fiche, titre, année), pas %zd.",
                     static_cast<Py_ssize_t>(items.size()));
        throw py::error_already_set();
    }
    return {items[0], items[1], items[2]};
}

std::vector<pyclass::Method> identification_methods() { return {}; }

}  // namespace core::processor
