import ctypes
import importlib
import sys
import types

import pytest

MODULES = ["analyzer", "validator", "classifier", "cinezo", "namer", "trimora",
           "parchel", "seedlo", "selvane", "processor", "watcher"]


def _definition(module, short):
    entry = getattr(ctypes.PyDLL(module.__file__), "PyInit_" + short)
    entry.restype = ctypes.c_void_p
    return entry()


@pytest.mark.parametrize("short", MODULES)
def test_reimport_gives_back_the_same_module(short):
    name = "core." + short
    first = importlib.import_module(name)
    marker = object()
    first.__dict__["_startup_marker"] = marker
    try:
        del sys.modules[name]
        again = importlib.import_module(name)
        assert again is first
        # The body did not run again: what we put there is still there.
        assert again.__dict__["_startup_marker"] is marker
        assert again.__spec__.name == name
        assert again.__file__.startswith(str(importlib.import_module("core").__path__[0]))
    finally:
        sys.modules[name] = first
        del first.__dict__["_startup_marker"]


@pytest.mark.parametrize("short", MODULES)
def test_exec_step_refuses_another_module_object(short):
    module = importlib.import_module("core." + short)
    definition = _definition(module, short)
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
    exec_def.restype = ctypes.c_int
    with pytest.raises(RuntimeError) as info:
        exec_def(types.ModuleType("core." + short), definition)
    assert str(info.value) == (
        f"Module '{short}' has already been imported. Re-initialisation is not supported.")
    # The same module object is accepted and left as it is.
    assert exec_def(module, definition) == 0


@pytest.mark.parametrize("short", MODULES)
def test_only_the_entry_point_is_exported(short):
    import subprocess
    module = importlib.import_module("core." + short)
    out = subprocess.run(["nm", "-D", "--defined-only", module.__file__],
                         capture_output=True, text=True, check=True).stdout
    symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
    exported = {s for s in symbols if not s.startswith("_")}
    assert exported == {"PyInit_" + short}
