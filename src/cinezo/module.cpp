#include "cinezo/client.h"
#include "common/module_init.h"

namespace py = pybind11;

CORE_MODULE(cinezo, m) {
    CinezoClass cls(m, "CinezoClient", py::dynamic_attr());
    bind_cinezo_text(m, cls);
    bind_cinezo_network(m, cls);
}
