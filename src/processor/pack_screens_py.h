// The screens of a season pack under way, beside its closing recap
// (display_pack_summary).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace core::processor {

namespace py = pybind11;

// The season's opening screen up to its forge: the count of episodes, the
// uniformity verdict of their `analyses`, the identification and the profile.
void print_season_screen(long long season, size_t count, const py::object &show_title, const py::object &show_year,
                         const py::object &classification, const std::vector<py::object> &analyses);

// One French line when Ctrl+C stops a season: what the pack folder lacks,
// and that the episodes not placed yet are where they were.
void report_pack_interruption(const py::object &pack_folder, size_t placed, size_t count, bool nfo_written);

}  // namespace core::processor
