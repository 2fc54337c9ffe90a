// The knowledge-driven detectors: they read the knowledge mapping and the
// analysis record as Python objects (lazily, in rule order, so a record
// needs only the attributes a rule reads) and leave the choices to the
// plain C++ rules of rules.h. An analysis of None reads as
// a record without tracks, resolution or bitrate.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace core::classifier {

namespace py = pybind11;

// Text items of a token list (other items can never equal a text).
std::vector<std::string> text_items(const py::list &items);

// (modifiers, learned)
py::tuple detect_modifiers(const std::vector<std::string> &tokens_upper, const py::dict &knowledge,
                           const std::string &normalized);

py::object detect_source(const std::vector<std::string> &tokens_upper, py::handle analysis,
                         const py::dict &knowledge, const std::string &normalized);

py::object detect_type(const std::vector<std::string> &tokens_upper, py::handle analysis,
                       const std::string &source, const py::dict &knowledge,
                       const std::string &normalized);

py::str detect_languages(const std::vector<std::string> &tokens_upper, py::handle analysis,
                         const py::dict &knowledge);

}  // namespace core::classifier
