#include "common/module_init.h"

#include "common/args.h"
#include "common/errors.h"

#include <filesystem>
#include <string>
#include <type_traits>

namespace py = pybind11;

namespace core {

namespace {

// The create slot carries no context, so the host is found through the
// definition, which is the host's first member. The exec slot is a
// per-module trampoline because it may be handed a module object that was
// not made from this definition.
ModuleHost *host_of(PyModuleDef *def) { return reinterpret_cast<ModuleHost *>(def); }

PyObject *create_slot(PyObject *spec, PyModuleDef *def) { return host_of(def)->create(spec); }

// The static library is linked into each extension, so each has its own.
PyObject *module_object = nullptr;

// The message as a new str: undecodable file-name bytes given back as lone
// surrogates; a message that is not UTF-8 at all has its bad bytes replaced.
PyObject *message_text(const std::string &message, bool carries_surrogates) {
    try {
        return args::restore_str(message, carries_surrogates).release().ptr();
    } catch (py::error_already_set &) {
        return PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "replace");
    }
}

void raise_family_error(PyObject *type, const Error &error) {
    PyObject *text = message_text(error.what(), error.carries_surrogates);
    if (text == nullptr) return;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

// Sets the OSError subclass of the errno, or OSError when there is none.
void raise_file_error(int code, const std::string &path, const std::string &message, bool carries_surrogates) {
    if (message.empty()) {
        PyObject *name = PyUnicode_DecodeFSDefaultAndSize(path.data(), Py_ssize_t(path.size()));
        if (name == nullptr) return;
        PyObject *error = PyObject_CallFunction(PyExc_OSError, "isN", code, french_reason(code), name);
        if (error == nullptr) return;
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
        Py_DECREF(error);
        return;
    }
    PyObject *type = PyExc_OSError;
    PyObject *probe = nullptr;
    if (code != 0) {
        // OSError(errno, reason) hands back the subclass that errno maps to.
        probe = PyObject_CallFunction(PyExc_OSError, "is", code, french_reason(code));
        if (probe == nullptr) return;
        type = reinterpret_cast<PyObject *>(Py_TYPE(probe));
    }
    PyObject *text = message_text(message, carries_surrogates);
    PyObject *error = text == nullptr ? nullptr : PyObject_CallOneArg(type, text);
    Py_XDECREF(text);
    Py_XDECREF(probe);
    if (error == nullptr) return;
    if (code != 0) {
        PyObject *number = PyLong_FromLong(code);
        if (number == nullptr || PyObject_SetAttrString(error, "errno", number) < 0) {
            Py_XDECREF(number);
            Py_DECREF(error);
            return;
        }
        Py_DECREF(number);
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
    Py_DECREF(error);
}

void translate_errors(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const FileError &e) {
        raise_file_error(e.code, e.path, e.message, e.carries_surrogates);
    } catch (const std::filesystem::filesystem_error &e) {
        raise_file_error(e.code().value(), e.path1().string(), {}, false);
    } catch (const ValueError &e) {
        raise_family_error(PyExc_ValueError, e);
    } catch (const TypeError &e) {
        raise_family_error(PyExc_TypeError, e);
    } catch (const RuntimeError &e) {
        raise_family_error(PyExc_RuntimeError, e);
    } catch (const OverflowError &e) {
        raise_family_error(PyExc_OverflowError, e);
    }
}

// What a failed body registered must go with it: pybind11 keeps its classes
// registered for as long as their type objects live, and the next import of
// the module would stop on "type ... is already registered!". The module is
// being discarded, so its entries are dropped and its reference cycles
// collected now, which unregisters the classes. Uses the C API only: the
// error being raised is kept as it is.
void forget_failed_body(PyObject *module) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *dict = PyModule_GetDict(module);  // borrowed
    PyObject *keys = dict == nullptr ? nullptr : PyDict_Keys(dict);
    PyObject *dunder = PyUnicode_FromString("__");
    for (Py_ssize_t i = 0, n = keys == nullptr || dunder == nullptr ? 0 : PyList_GET_SIZE(keys); i < n; ++i) {
        PyObject *key = PyList_GET_ITEM(keys, i);
        // The module's own identity (__name__, __spec__, ...) stays for the traceback.
        if (PyUnicode_Check(key) && PyUnicode_GET_LENGTH(key) > 4 &&
            PyUnicode_Tailmatch(key, dunder, 0, 2, -1) == 1)
            continue;
        if (PyDict_DelItem(dict, key) < 0) PyErr_Clear();
    }
    Py_XDECREF(keys);
    Py_XDECREF(dunder);
    PyGC_Collect();
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

// pybind11 takes the GIL through the PyGILState API, which knows only the
// main interpreter: from another one it waits forever for a GIL its own
// thread holds.
bool in_main_interpreter() { return PyInterpreterState_Get() == PyInterpreterState_Main(); }

}  // namespace

py::module_ this_module() {
    if (module_object == nullptr) throw RuntimeError("Module pas encore initialisé.");
    return py::reinterpret_borrow<py::module_>(module_object);
}

py::object module_attr(const char *name) { return this_module().attr(name); }

ModuleHost::ModuleHost(const char *short_name, const char *full_name, ModuleBody body,
                       ExecSlot exec_slot)
    : short_name_(short_name), full_name_(full_name), body_(body) {
    static_assert(std::is_standard_layout_v<ModuleHost>);
    def_.m_base = PyModuleDef_HEAD_INIT;
    def_.m_name = full_name_;
    def_.m_doc = nullptr;
    def_.m_size = 0;
    slots_[0] = {Py_mod_create, reinterpret_cast<void *>(&create_slot)};
    slots_[1] = {Py_mod_exec, reinterpret_cast<void *>(exec_slot)};
    slots_[2] = {0, nullptr};
    def_.m_slots = slots_;
}

PyObject *ModuleHost::definition() { return PyModuleDef_Init(&def_); }

PyObject *ModuleHost::create(PyObject *spec) {
    PyInterpreterState *state = PyInterpreterState_Get();
    int64_t id = PyInterpreterState_GetID(state);
    if (id < 0) return nullptr;
    if (interpreter_id_ == -1) {
        interpreter_id_ = id;
    } else if (interpreter_id_ != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into "
                        "one interpreter per process.");
        return nullptr;
    }
    if (module_ != nullptr) {
        Py_INCREF(module_);
        return module_;
    }
    PyObject *name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr) return nullptr;
    PyObject *module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (module == nullptr) return nullptr;
    static const char *const copies[][2] = {{"loader", "__loader__"},
                                            {"origin", "__file__"},
                                            {"parent", "__package__"},
                                            {"submodule_search_locations", "__path__"}};
    for (const auto &pair : copies) {
        PyObject *value = PyObject_GetAttrString(spec, pair[0]);
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                Py_DECREF(module);
                return nullptr;
            }
            PyErr_Clear();
            continue;
        }
        int rc = 0;
        if (value != Py_None || std::string(pair[0]) != "submodule_search_locations")
            rc = PyObject_SetAttrString(module, pair[1], value);
        Py_DECREF(value);
        if (rc < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

int ModuleHost::exec(PyObject *module) {
    if (module_ != nullptr) {
        if (module_ == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     short_name_);
        return -1;
    }
    if (!in_main_interpreter()) {
        PyErr_SetString(PyExc_ImportError,
                        "Sous-interpréteur non pris en charge : ce module ne se charge que dans "
                        "l'interpréteur principal.");
        return -1;
    }
    Py_INCREF(module);
    module_ = module;
    module_object = module;
    try {
        static bool translator_installed = false;
        if (!translator_installed) {
            py::register_local_exception_translator(&translate_errors);
            translator_installed = true;
        }
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        body_(m);
        return 0;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (...) {
        py::detail::try_translate_exceptions();
    }
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "init %s", full_name_);
    forget_failed_body(module);
    Py_CLEAR(module_);
    module_object = nullptr;
    return -1;
}

}  // namespace core
