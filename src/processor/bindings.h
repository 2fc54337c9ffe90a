// The operations each file of the module binds, gathered by module.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include "common/binding.h"


namespace core::processor {

namespace py = pybind11;

// ReleaseProcessor's constructor and _load_config.
void add_startup(core::PlainClass &release_processor);
// resolve_cinezo_interactive.
void add_identification(core::PlainClass &release_processor);
// process.
void add_pipeline(core::PlainClass &release_processor);
// display_summary.
void add_summary(core::PlainClass &release_processor);
// display_batch_summary and display_pack_summary.
void add_pack_screens(core::PlainClass &release_processor);
// process_season_pack.
void add_season_pack(core::PlainClass &release_processor);

// Binds _copy_to_clipboard.
void bind_clipboard(py::module_ &m);
// Binds team_problem(tag), so the launcher checks --team by the rule the
// processor applies to the configured team.
void bind_team_check(py::module_ &m);
// Makes CyberBarColumn.
void bind_cyber_bar(py::module_ &m);

}  // namespace core::processor
