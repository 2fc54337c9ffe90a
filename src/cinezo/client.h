// The metadata client object and the two halves of its binding: the text
// operations (file-name parsing, normalisation) and the network operations
// (search, details, seasons).
#pragma once

#include <pybind11/pybind11.h>

struct CinezoClient {
    pybind11::object session;  // requests session, made by the constructor
    pybind11::dict state;      // instance data of the network half
};

using CinezoClass = pybind11::class_<CinezoClient>;

void bind_cinezo_text(pybind11::module_ &m, CinezoClass &cls);
void bind_cinezo_network(pybind11::module_ &m, CinezoClass &cls);
