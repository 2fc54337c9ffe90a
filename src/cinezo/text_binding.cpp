/*
 * Registers nothing: the binder leaves both the module and class unchanged.
 */
#include "cinezo/client.h"

void bind_cinezo_text(pybind11::module_ &, CinezoClass &) {}
