// The operations each file of the module binds, gathered by module.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include "common/pyclass.h"

#include <vector>

namespace core::processor {

namespace py = pybind11;

// The constructor and _load_config.
std::vector<pyclass::Method> startup_methods();
// resolve_cinezo_interactive.
std::vector<pyclass::Method> identification_methods();
// process.
std::vector<pyclass::Method> pipeline_methods();
// display_summary.
std::vector<pyclass::Method> summary_methods();

// Switches standard output and error to UTF-8 with replacement, where they allow it.
void switch_streams_to_utf8();
// Binds _copy_to_clipboard.
void bind_clipboard(py::module_ &m);
// Makes CyberBarColumn.
void bind_cyber_bar(py::module_ &m);

}  // namespace core::processor
