/*
 * Defines bind_parchel_banner with an empty body, so calling it registers nothing.
 */
#include "parchel/parchel.h"

void bind_parchel_banner(pybind11::module_ &, ParchelClass &) {}
