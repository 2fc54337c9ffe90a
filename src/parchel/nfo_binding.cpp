/*
 * Defines bind_parchel_nfo with an empty body, so calling it registers nothing.
 */
#include "parchel/parchel.h"

void bind_parchel_nfo(pybind11::module_ &, ParchelClass &) {}
