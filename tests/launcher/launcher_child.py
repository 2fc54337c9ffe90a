"""The launcher of a test home run as users start it, after setting module
attributes of the package that tests shorten (settle periods, back-offs):

    python launcher_child.py HOME [module.attribute=value ...] [killed-after=module.Class.method]
                             [swapped-after=module.Class.method:FOLDER:TARGET]
                             [interrupted-in-a-finalizer-after=module.Class.method] -- ARGUMENTS...

HOME holds launcher.py, a link `core` to the package and its config.yaml;
each value is a Python literal. With `killed-after`, the launcher is killed
(SIGKILL) as soon as the first call of that method returns. With
`swapped-after`, once the first call of that method returns, another user
of the folder above FOLDER sets FOLDER aside and puts in its place a link
to TARGET. With `interrupted-in-a-finalizer-after`, once the first call of
that method returns, Ctrl+C comes while Python runs a finalizer (as when
the garbage collector closes a connection pool)."""
import ast
import importlib
import os
import runpy
import signal
import sys
from pathlib import Path


def wrapped_after(target, then):
    module, owner, method = target.rsplit(".", 2)
    cls = getattr(importlib.import_module(module), owner)
    real = getattr(cls, method)

    def call_then(*args, **kwargs):
        done = real(*args, **kwargs)
        then()
        return done

    setattr(cls, method, call_then)


def killed_after(target):
    wrapped_after(target, lambda: os.kill(os.getpid(), signal.SIGKILL))


def swapped_after(option):
    target, folder, link_target = option.split(":")
    swapped = []

    def swap():
        if not swapped:
            swapped.append(folder)
            os.rename(folder, folder + ".mis-de-cote")
            os.symlink(link_target, folder)

    wrapped_after(target, swap)


def interrupted_in_a_finalizer_after(target):
    class Finalized:
        def __del__(self):
            signal.raise_signal(signal.SIGINT)

    done = []

    def drop_one():
        if not done:
            done.append(True)
            Finalized()

    wrapped_after(target, drop_one)


def main():
    home, *rest = sys.argv[1:]
    settings, arguments = rest[:rest.index("--")], rest[rest.index("--") + 1:]
    sys.path.insert(0, home)
    for setting in settings:
        if setting.startswith("killed-after="):
            killed_after(setting.split("=", 1)[1])
            continue
        if setting.startswith("interrupted-in-a-finalizer-after="):
            interrupted_in_a_finalizer_after(setting.split("=", 1)[1])
            continue
        if setting.startswith("swapped-after="):
            swapped_after(setting.split("=", 1)[1])
            continue
        target, value = setting.split("=", 1)
        module, attribute = target.rsplit(".", 1)
        setattr(importlib.import_module(module), attribute, ast.literal_eval(value))
    launcher = str(Path(home) / "launcher.py")
    sys.argv = [launcher, *arguments]
    runpy.run_path(launcher, run_name="__main__")


if __name__ == "__main__":
    main()
