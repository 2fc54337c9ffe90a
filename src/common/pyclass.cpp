/*
 * Builds ordinary Python classes from C++ functions. make() fills a namespace dictionary, wraps
 * each function in the descriptor its kind calls for, passes the lot to builtins.type and
 * publishes the class on the module. add() puts one more function on an existing class through the
 * same wrapping.
 */
#include "common/pyclass.h"

#include <cstring>

namespace core::pyclass {

namespace {

// The function as a class statement stores it: an instance method binds the
// instance on attribute access, like a def.
py::object descriptor(const Method &method) {
    PyObject *wrapped = nullptr;
    switch (method.kind) {
        case Kind::Instance: wrapped = PyInstanceMethod_New(method.function.ptr()); break;
        case Kind::Static: wrapped = PyStaticMethod_New(method.function.ptr()); break;
        case Kind::Class: wrapped = PyClassMethod_New(method.function.ptr()); break;
    }
    if (wrapped == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(wrapped);
}

}  // namespace

const char *function_name(const char *name) {
    if (std::strcmp(name, "__init__") == 0) return "_init";
    if (std::strcmp(name, "__setstate__") == 0) return "_setstate";
    return name;
}

py::object make(py::module_ &module, const char *name, const py::tuple &bases,
                const std::vector<Method> &methods, const char *doc) {
    py::dict namespace_;
    // Set here because type() would otherwise take it from the globals of the calling Python
    // frame.
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = py::str(name);
    if (doc != nullptr) namespace_["__doc__"] = py::str(doc);
    // Of two methods with the same name the later one wins, as both use the same key.
    for (const Method &method : methods) namespace_[py::str(method.name)] = descriptor(method);
    py::object cls = py::module_::import("builtins").attr("type")(name, bases, namespace_);
    module.attr(name) = cls;
    return cls;
}

void add(py::handle cls, const Method &method) {
    py::setattr(cls, method.name.c_str(), descriptor(method));
}

}  // namespace core::pyclass
