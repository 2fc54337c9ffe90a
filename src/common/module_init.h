// Multi-phase start-up shared by every extension module of the package.
//
//   CORE_MODULE(seedlo, m) { m.attr("X") = 1; ... }
//
// defines PyInit_seedlo, whose definition carries a create step (one
// interpreter per process, the same module object on a repeated create) and
// an exec step (refuses a second initialisation on another module object,
// forgets the module when the body fails).
//
// Before the body runs, the host installs the translation of the package's
// error family (common/errors.h) to Python exceptions, for every function
// the module defines, and records the module object:
//
//   core::module_attr("console")   // reads the module's own attribute when
//                                  // used, so a test may swap it
//   core::this_module()            // the module object itself
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace core {

using ModuleBody = void (*)(pybind11::module_ &);

class ModuleHost {
public:
    using ExecSlot = int (*)(PyObject *);
    ModuleHost(const char *short_name, const char *full_name, ModuleBody body,
               ExecSlot exec_slot);

    PyObject *definition();
    PyObject *create(PyObject *spec);
    int exec(PyObject *module);

private:
    PyModuleDef def_{};
    PyModuleDef_Slot slots_[3]{};
    const char *short_name_;
    const char *full_name_;
    ModuleBody body_;
    int64_t interpreter_id_ = -1;
    PyObject *module_ = nullptr;  // strong reference once initialised
};

// The module object of this extension, kept for the life of the process;
// valid from the start of the module body.
pybind11::module_ this_module();
// this_module().attr(name), read at each call.
pybind11::object module_attr(const char *name);

}  // namespace core

#define CORE_MODULE(NAME, VAR)                                                   \
    static void core_module_body_##NAME(pybind11::module_ &);                    \
    static int core_module_exec_##NAME(PyObject *);                              \
    static core::ModuleHost &core_module_host_##NAME() {                         \
        static core::ModuleHost host(#NAME, "core." #NAME,                       \
                                     &core_module_body_##NAME,                   \
                                     &core_module_exec_##NAME);                  \
        return host;                                                             \
    }                                                                            \
    static int core_module_exec_##NAME(PyObject *module) {                       \
        return core_module_host_##NAME().exec(module);                           \
    }                                                                            \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##NAME() {                      \
        return core_module_host_##NAME().definition();                           \
    }                                                                            \
    static void core_module_body_##NAME(pybind11::module_ &VAR)
