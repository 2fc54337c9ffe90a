#include "common/module_init.h"

namespace py = pybind11;

CORE_MODULE(watcher, m) { (void)m; }
