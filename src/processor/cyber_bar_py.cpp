// CyberBarColumn: a real rich ProgressColumn drawing the ASCII bar.
#include "common/args.h"
#include "processor/bindings.h"
#include "processor/cyber_bar.h"
#include "processor/processor.h"

#include <string>

namespace core::processor {

using namespace pybind11::literals;

namespace {

void init(py::object self, py::object bar_width) {
    // Python's bool is a subclass of int, so True would pass the first test alone.
    if (!PyLong_Check(bar_width.ptr()) || PyBool_Check(bar_width.ptr()))
        core::args::refuse("bar_width", "int", bar_width);
    self.attr("bar_width") = bar_width;
    // The base constructor sets up the state that rich's own column code relies on, so it has to
    // run for each instance.
    module_attr("ProgressColumn").attr("__init__")(self);
}

// completed / total as the host divides them, clamped to 0.0..1.0.
double progress_ratio(py::handle task) {
    // A None or zero count reads as 0, and a None or zero total as 100, so a task of unknown
    // length still draws: 5 done of None gives 0.05. The test on total then catches negative ones,
    // which give an empty bar.
    py::object completed = task.attr("completed");
    if (!core::truth(completed)) completed = py::int_(0);
    py::object total = task.attr("total");
    if (!core::truth(total)) total = py::int_(100);
    if (!(total > py::int_(0))) return 0.0;
    PyObject *quotient = PyNumber_TrueDivide(completed.ptr(), total.ptr());
    if (quotient == nullptr) throw py::error_already_set();
    double ratio = PyFloat_AsDouble(quotient);
    Py_DECREF(quotient);
    // -1.0 is both a possible quotient and the error mark of PyFloat_AsDouble; only a pending
    // Python error tells them apart.
    if (ratio == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return ratio < 0.0 ? 0.0 : ratio > 1.0 ? 1.0 : ratio;
}

py::object render(py::object self, py::object task) {
    const long long width = self.attr("bar_width").cast<long long>();
    const BarPieces pieces = bar_pieces(width, progress_ratio(task));
    py::object text = module_attr("Text")();
    text.attr("append")("[", "style"_a = C_DARK);
    // At width 30, a ratio of 0.5 gives 14 "=", the arrow and 15 dashes. A ratio of 0.05 fills one
    // cell, which is the arrow alone, so equals is 0 and the arrow must be tested too.
    if (pieces.equals > 0 || pieces.arrow) {
        std::string filled(static_cast<size_t>(pieces.equals), '=');
        if (pieces.arrow) filled += '>';
        text.attr("append")(filled, "style"_a = std::string("bold ") +
                                                (pieces.complete ? C_GREEN : C_PRIMARY));
    }
    text.attr("append")(std::string(static_cast<size_t>(pieces.dashes), '-'), "style"_a = C_BORDER);
    text.attr("append")("]", "style"_a = C_DARK);
    return text;
}

}  // namespace

void bind_cyber_bar(py::module_ &m) {
    core::PlainClass column(m, "CyberBarColumn",
                           "Progress column drawing the task as [====>----] in the palette's colours.",
                           py::make_tuple(module_attr("ProgressColumn")));
    column.method("__init__", &init, py::arg("bar_width") = 30).method("render", &render, py::arg("task"));
    column.finish();
}

// Goes through the Python class, so bind_cyber_bar must have run first.
py::object bar_column(int bar_width) { return module_attr("CyberBarColumn")(bar_width); }

}  // namespace core::processor
