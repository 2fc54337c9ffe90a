// The NFO builder object and the two halves of its binding: the banner and
// size/duration formats, and the NFO itself.
#pragma once

#include <pybind11/pybind11.h>

#include "common/args.h"

struct Parchel {
    core::args::CarriedText banner_text;  // may come from a file name
    pybind11::object template_dir;  // pathlib.Path
};

using ParchelClass = pybind11::class_<Parchel>;

void bind_parchel_banner(pybind11::module_ &m, ParchelClass &cls);
void bind_parchel_nfo(pybind11::module_ &m, ParchelClass &cls);
