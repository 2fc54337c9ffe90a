// The metadata client object and the two halves of its binding: the text
// operations (file-name parsing, normalisation) and the network operations
// (search, details, seasons).
#pragma once

#include <pybind11/pybind11.h>

struct CinezoClient {
    pybind11::object api_key;   // str, "" when the user has no key
    pybind11::object base_url;  // API root, path ending in "/3"
    pybind11::object session;   // requests session with the retry policy mounted
    pybind11::object headers;   // the browser-like headers sent with every request
};

using CinezoClass = pybind11::class_<CinezoClient>;

void bind_cinezo_text(pybind11::module_ &m, CinezoClass &cls);
void bind_cinezo_network(pybind11::module_ &m, CinezoClass &cls);
// The record type CinezoMedia (and its second name CinezoMovie).
void bind_cinezo_media(pybind11::module_ &m);
