// Small helpers for binding code that works on Python objects. One of each:
// look here before writing another.
//
// Python objects kept for the life of the process (made once, under the GIL,
// never destroyed, so nothing runs after the interpreter is gone):
//   const py::object &escape = core::kept([] { return py::module_::import("rich.markup").attr("escape"); });
//   escape(text);
// Each call site (each lambda) has its own stored object.
//
// The truth of any value, as Python's `if value:` sees it (a failing
// __bool__ raises):
//   if (core::truth(entry.attr("is_separator"))) ...
//
// Whether a value has an attribute, as Python's hasattr: an error other than
// AttributeError (a failing property) raises instead of reading as absent:
//   if (core::has_attr(item, "title")) ...
//
// Ctrl+C between two steps of long work: the handlers of the signals Python
// has taken run now, and the error one raises (KeyboardInterrupt) is thrown.
// With the GIL held, or from code running without it (the check takes it):
//   core::throw_if_signalled();
//   core::throw_if_signalled_unlocked();
// Where plain C++ asks a flag and winds down first, the error stays set for
// the `throw py::error_already_set()` that follows under the GIL:
//   session.ask(..., &core::signalled_unlocked);
//
// An attribute read as text: "" when missing or None, otherwise str(value);
// lone surrogates travel as carriers (core::args::carried_attr keeps the flag):
//   std::string language = core::text_attr(track, "language");
//
// A plain Python class (not a pybind11 one), made with the metaclass of its
// bases, with C++ members, bound as a module attribute:
//   core::PlainClass column(m, "EtaColumn", "Temps restant.", py::make_tuple(progress_column_type));
//   column.method("render", [](py::object self, py::object task) {...}, py::arg("task"));
//   column.method("__init__", [](py::object self, py::object label) {...}, py::arg("label"));
//   column.static_method("parse", &parse, py::arg("text"));
//   column.class_method("load", [](py::object cls, py::object path) {...}, py::arg("cls"), py::arg("path"));
//   column.attr("KNOWLEDGE_FILE") = path;
//   py::object type = column.finish();  // required: abstract methods recounted, module attribute set
// Members that another file adds to a finished class:
//   core::PlainClass(type).class_method("parse", ...);
// A method receives the instance as its first C++ argument and py::arg names
// only the arguments after it; a class method receives the class first, and
// its py::arg list, when given, names that one too.
//
// The module's own object and attributes: core::this_module(),
// core::module_attr(name) (common/module_init.h).
#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace core {

namespace detail {
inline void leave_alive(pybind11::object &kept) { kept.release(); }
}  // namespace detail

template <typename Make>
const pybind11::object &kept(Make &&make) {
    // One storage per lambda type, that is per call site.
    static pybind11::gil_safe_call_once_and_store<pybind11::object> storage;
    return storage
        .call_once_and_store_result([&] { return pybind11::object(make()); }, &detail::leave_alive)
        .get_stored();
}

bool truth(pybind11::handle value);

bool has_attr(pybind11::handle value, const char *name);

void throw_if_signalled();
void throw_if_signalled_unlocked();
bool signalled_unlocked();

// What a catch-all catches: any raised error but the user's interruption
// (Ctrl+C) and a request to end the program.
bool is_ordinary(const pybind11::error_already_set &error);

// Inside a catch block: the error being handled as a Python exception, the
// package's C++ errors translated as they are at the call boundary.
//   catch (...) { py::error_already_set error = core::current_error(); ... }
pybind11::error_already_set current_error();

// Raises an exception object of another package, which the error family
// (common/errors.h) has no member for: urllib3's MaxRetryError...
[[noreturn]] void raise_exception_object(pybind11::handle exception);

// The one catch-all: runs `work` and hands back the ordinary error it
// raised (a Python error, or one of the package's C++ errors translated as
// at the call boundary), or nothing when it succeeded. Ctrl+C and a request
// to end the program go on.
//   if (auto error = core::ordinary_error_of([&] { ... })) print(error->value());
//   core::ordinary_error_of([&] { ... });  // swallowed
template <typename Work>
std::optional<pybind11::error_already_set> ordinary_error_of(Work &&work) {
    try {
        work();
        return std::nullopt;
    } catch (...) {
        pybind11::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        return error;
    }
}

std::string text_attr(pybind11::handle obj, const char *name);

// Python texts joined end to end; undecodable file-name bytes (lone
// surrogates) are kept as they are.
pybind11::str concat(std::initializer_list<pybind11::object> parts);

class PlainClass {
public:
    PlainClass(pybind11::module_ &module, const char *name, const char *doc,
               pybind11::tuple bases = pybind11::tuple());
    // A class made and finished elsewhere, to add members to; needs no finish().
    explicit PlainClass(pybind11::object finished);

    template <typename Func, typename... Extra>
    PlainClass &method(const char *name, Func &&f, const Extra &...extra) {
        set(name, pybind11::cpp_function(std::forward<Func>(f), pybind11::name(internal_name(name)),
                                         pybind11::is_method(type_), extra...));
        return *this;
    }

    template <typename Func, typename... Extra>
    PlainClass &static_method(const char *name, Func &&f, const Extra &...extra) {
        set_static(name, pybind11::cpp_function(std::forward<Func>(f), pybind11::name(name), extra...));
        return *this;
    }

    // The first C++ argument receives the class.
    template <typename Func, typename... Extra>
    PlainClass &class_method(const char *name, Func &&f, const Extra &...extra) {
        set_class(name, pybind11::cpp_function(std::forward<Func>(f), pybind11::name(name), extra...));
        return *this;
    }

    // A class attribute (a value, or a property made by the caller).
    pybind11::detail::str_attr_accessor attr(const char *name) { return type_.attr(name); }

    const pybind11::object &type() const { return type_; }

    pybind11::object finish();

private:
    // pybind11 takes a method named __init__ for the constructor of one of
    // its own classes; the name inside the function object differs.
    static const char *internal_name(const char *name);
    void set(const char *name, pybind11::cpp_function fn);
    void set_static(const char *name, pybind11::cpp_function fn);
    void set_class(const char *name, pybind11::cpp_function fn);

    pybind11::module_ module_;
    std::string name_;
    pybind11::object type_;
};

}  // namespace core
