// The NFO builder object and the two halves of its binding: the banner and
// size/duration formats, and the NFO itself.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

struct Parchel {
    std::string banner_text;
    pybind11::object template_dir;  // pathlib.Path
};

using ParchelClass = pybind11::class_<Parchel>;

void bind_parchel_banner(pybind11::module_ &m, ParchelClass &cls);
void bind_parchel_nfo(pybind11::module_ &m, ParchelClass &cls);
