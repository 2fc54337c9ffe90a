/*
 * Carries Python's error conventions into C++: failed C API calls become a thrown
 * py::error_already_set, and a C++ exception in flight can be turned into one. PlainClass builds
 * an ordinary Python class at run time: its constructor creates the type, the set methods attach
 * functions, and finish() refreshes the abstract methods and publishes the result, so it belongs
 * after the last set. Apart from the two functions that acquire the GIL themselves, callers must
 * already hold it.
 */
#include "common/binding.h"

#include "common/args.h"

#include <cstring>

namespace py = pybind11;

namespace core {

bool truth(py::handle value) {
    int answer = PyObject_IsTrue(value.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
}

bool has_attr(py::handle value, const char *name) {
    PyObject *found = PyObject_GetAttrString(value.ptr(), name);
    if (found != nullptr) {
        Py_DECREF(found);
        return true;
    }
    // Only AttributeError means absent; another error, say a ValueError raised inside a property,
    // goes on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

void throw_if_signalled() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void throw_if_signalled_unlocked() {
    py::gil_scoped_acquire held;
    throw_if_signalled();
}

// When this returns true, the signal handler's exception is still pending: it is neither cleared
// nor thrown here.
bool signalled_unlocked() {
    py::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
}

bool is_ordinary(const py::error_already_set &error) { return error.matches(PyExc_Exception); }

// Call only while an exception is being handled: a bare throw with none in flight terminates the
// process.
py::error_already_set current_error() {
    try {
        throw;
    } catch (py::error_already_set &error) {
        return error;
    } catch (...) {
        // Sets the matching Python error, which the constructor below then fetches.
        py::detail::try_translate_exceptions();
        return py::error_already_set();
    }
}

void raise_exception_object(py::handle exception) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

std::string text_attr(py::handle obj, const char *name) { return args::carried_attr(obj, name).utf8; }

// A part that is not a str makes join raise TypeError.
py::str concat(std::initializer_list<py::object> parts) {
    py::tuple items(parts.size());
    size_t i = 0;
    for (const py::object &part : parts) items[i++] = part;
    return py::str("").attr("join")(items);
}

PlainClass::PlainClass(py::module_ &module, const char *name, const char *doc, py::tuple bases)
    : module_(module), name_(name) {
    // types.prepare_class and the metaclass it finds, as a class statement would.
    py::module_ types = py::module_::import("types");
    py::tuple resolved = types.attr("resolve_bases")(bases);
    py::tuple prepared = types.attr("prepare_class")(name, resolved);
    py::object metaclass = prepared[0];
    py::object namespace_ = prepared[1];
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = py::str(name);
    namespace_["__doc__"] = doc == nullptr ? py::object(py::none()) : py::object(py::str(doc));
    type_ = metaclass(name, resolved, namespace_);
    // resolve_bases hands back the same tuple when nothing was replaced; (list[int],) becomes
    // (list,), so the original is kept here.
    if (!resolved.is(bases)) type_.attr("__orig_bases__") = bases;
}

PlainClass::PlainClass(py::object finished) : type_(std::move(finished)) {}

const char *PlainClass::internal_name(const char *name) {
    return std::strcmp(name, "__init__") == 0 ? "_init" : name;
}

void PlainClass::set(const char *name, py::cpp_function fn) { type_.attr(name) = std::move(fn); }

void PlainClass::set_static(const char *name, py::cpp_function fn) {
    PyObject *wrapped = PyStaticMethod_New(fn.ptr());
    if (wrapped == nullptr) throw py::error_already_set();
    // PyStaticMethod_New returns a new reference; stealing it avoids a leak.
    type_.attr(name) = py::reinterpret_steal<py::object>(wrapped);
}

void PlainClass::set_class(const char *name, py::cpp_function fn) {
    PyObject *wrapped = PyClassMethod_New(fn.ptr());
    if (wrapped == nullptr) throw py::error_already_set();
    type_.attr(name) = py::reinterpret_steal<py::object>(wrapped);
}

py::object PlainClass::finish() {
    // Methods given after creation may fill abstract ones of the bases.
    py::module_::import("abc").attr("update_abstractmethods")(type_);
    if (module_) module_.attr(name_.c_str()) = type_;
    return type_;
}

}  // namespace core
