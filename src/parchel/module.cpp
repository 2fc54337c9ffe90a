#include "common/module_init.h"
#include "parchel/parchel.h"

namespace py = pybind11;

CORE_MODULE(parchel, m) {
    ParchelClass cls(m, "Parchel", py::dynamic_attr());
    bind_parchel_banner(m, cls);
    bind_parchel_nfo(m, cls);
}
