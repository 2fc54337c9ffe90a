// Plain Python classes whose methods are C++ functions. The class is made
// the way a class statement makes it (builtins.type), so it may derive from
// Python classes, abstract ones included (rich's ProgressColumn), and other
// files may add operations to it later.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace core::pyclass {

namespace py = pybind11;

enum class Kind { Instance, Static, Class };

struct Method {
    std::string name;
    py::cpp_function function;
    Kind kind = Kind::Instance;
};

// pybind11 takes a function named "__init__" for the constructor of one of
// its own classes; the C++ function behind a plain class's __init__ carries
// another name.
const char *function_name(const char *name);

// An operation of the class, with the C++ function's keyword arguments and
// defaults (py::arg). An instance method receives the instance first.
template <typename F, typename... Extra>
Method method(const char *name, F &&f, const Extra &...extra) {
    return {name, py::cpp_function(std::forward<F>(f), py::name(function_name(name)), extra...),
            Kind::Instance};
}
template <typename F, typename... Extra>
Method static_method(const char *name, F &&f, const Extra &...extra) {
    return {name, py::cpp_function(std::forward<F>(f), py::name(function_name(name)), extra...),
            Kind::Static};
}
template <typename F, typename... Extra>
Method class_method(const char *name, F &&f, const Extra &...extra) {
    return {name, py::cpp_function(std::forward<F>(f), py::name(function_name(name)), extra...),
            Kind::Class};
}

// Makes the class with its operations (abstract methods of a base are
// overridden at creation), sets __module__ and __qualname__ and binds it as
// module attribute `name`. Returns the class.
py::object make(py::module_ &module, const char *name, const py::tuple &bases,
                const std::vector<Method> &methods, const char *doc = nullptr);

// Adds (or replaces) one operation on a class made by make().
void add(py::handle cls, const Method &method);

}  // namespace core::pyclass
