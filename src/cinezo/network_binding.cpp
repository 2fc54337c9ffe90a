/*
 * Defines a bind_cinezo_network that registers nothing on the module or class.
 */
#include "cinezo/client.h"

void bind_cinezo_network(pybind11::module_ &, CinezoClass &) {}
