import ctypes
import os
import pathlib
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


# Lists the outside modules that importing a module of the package loads.
_DEPENDENCIES = r"""
import sys
before = set(sys.modules)
__import__(sys.argv[1])
print("\n".join(sorted(n for n in set(sys.modules) - before if n != "core" and not n.startswith("core."))))
"""

# Imports the module with Ctrl+C at its first import, then at its second...
# until one import goes through; the outside packages are loaded first, so
# only the package's own bodies are cut. Prints the number of cuts and the
# module's classes with their module, to show they belong to the last body.
_CUT_EVERYWHERE = r"""
import builtins, importlib, inspect, sys
for name in sys.stdin.read().split():
    try:
        importlib.import_module(name)
    except Exception:
        pass
real_import = builtins.__import__
cuts = 0
while True:
    calls = 0

    def cutting_import(*args, **kwargs):
        global calls
        calls += 1
        if calls == cuts + 1:
            raise KeyboardInterrupt
        return real_import(*args, **kwargs)

    builtins.__import__ = cutting_import
    try:
        module = importlib.import_module(sys.argv[1])
    except KeyboardInterrupt:
        cuts += 1
        continue
    finally:
        builtins.__import__ = real_import
    break
print(cuts, sorted((n, c.__module__) for n, c in vars(module).items() if inspect.isclass(c)))
"""


@pytest.mark.parametrize("short", MODULES)
def test_module_cut_part_way_by_ctrl_c_imports_again(short):
    import subprocess
    name = "core." + short
    root = str(pathlib.Path(__file__).resolve().parents[2])
    env = dict(os.environ, PYTHONPATH=root)
    env.pop("PYTEST_CURRENT_TEST", None)
    dependencies = subprocess.run([sys.executable, "-c", _DEPENDENCIES, name], env=env,
                                  capture_output=True, text=True, check=True).stdout
    done = subprocess.run([sys.executable, "-c", _CUT_EVERYWHERE, name], input=dependencies, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    cuts, classes = done.stdout.split(" ", 1)
    assert int(cuts) > 0
    assert name in classes


# The sub-interpreter shares the main one's GIL, as every one did before 3.12:
# one with a GIL of its own refuses the module before the module's own check
# runs. Its runner was renamed in 3.13.
_SUB_INTERPRETER_FIRST = r"""
import sys
try:
    import _interpreters as interpreters
    sub = interpreters.create("legacy")
except ImportError:
    import _xxsubinterpreters as interpreters
    sub = interpreters.create(**({"isolated": False} if sys.version_info >= (3, 12) else {}))
interpreters.run_string(sub, f'''
try:
    import {sys.argv[1]}
except ImportError as error:
    print(f"sub: {{type(error)}}: {{error}}", flush=True)
''')
try:
    __import__(sys.argv[1])
except ImportError as error:
    print("main:", error)
"""


@pytest.mark.parametrize("short", MODULES)
def test_module_loaded_first_in_a_sub_interpreter(short):
    import subprocess
    root = str(pathlib.Path(__file__).resolve().parents[2])
    done = subprocess.run([sys.executable, "-c", _SUB_INTERPRETER_FIRST, "core." + short],
                          env=dict(os.environ, PYTHONPATH=root), capture_output=True, text=True,
                          timeout=60)
    assert done.stdout.splitlines() == [
        "sub: <class 'ImportError'>: Sous-interpréteur non pris en charge : ce module ne se charge "
        "que dans l'interpréteur principal.",
        "main: Interpreter change detected - this module can only be loaded into one interpreter "
        "per process.",
    ]
