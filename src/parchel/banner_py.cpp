/*
 * Exposes the banner and the size and duration texts to Python: the glyph table becomes a module
 * attribute, the three formatters static methods of the class. Each method first checks and
 * converts its argument, then hands a plain C++ value to core::parchel.
 */
#include <cmath>

#include "common/args.h"
#include "common/errors.h"
#include "parchel/banner.h"
#include "parchel/parchel.h"

namespace py = pybind11;

void bind_parchel_banner(py::module_ &m, ParchelClass &cls) {
    py::dict glyphs;
    for (const core::parchel::Glyph &glyph : core::parchel::ascii_glyphs()) {
        py::list rows;
        for (std::string_view row : glyph.rows) rows.append(py::str(row.data(), row.size()));
        glyphs[py::str(glyph.key.data(), glyph.key.size())] = rows;
    }
    m.attr("ASCII_GLYPHS") = glyphs;

    cls.def_static(
        "generate_ascii_banner",
        [](py::object text) { return core::parchel::generate_ascii_banner(core::args::carried_text(text, "text").utf8); },
        py::arg("text"));
    cls.def_static(
        "format_size",
        [](py::object bytes_val) {
            py::int_ whole = core::args::integer_object(bytes_val, "bytes_val");
            double bytes = PyLong_AsDouble(whole.ptr());
            // PyLong_AsDouble returns -1.0 both for the integer -1 and on failure; only a pending
            // Python error tells them apart.
            if (bytes == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            return core::parchel::format_size(bytes);
        },
        py::arg("bytes_val"));
    cls.def_static(
        "format_duration",
        [](py::object seconds) {
            double value = core::args::real(seconds, "seconds");
            if (std::isnan(value)) throw core::ValueError("cannot convert float NaN to integer");
            // Drops the fraction towards zero, so 59.9 gives 59.
            double total = std::trunc(value);
            // Keeps the cast below defined: 9.2e18 lies just under the long long limit of about
            // 9.22e18, and infinity fails the test as well.
            if (!(std::fabs(total) < 9.2e18)) throw core::OverflowError("Durée trop grande pour être affichée.");
            return core::parchel::format_duration(static_cast<long long>(total));
        },
        py::arg("seconds"));
}
