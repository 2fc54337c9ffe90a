"""The launcher of a test home run as users start it, after setting module
attributes of the package that tests shorten (settle periods, back-offs):

    python launcher_child.py HOME [module.attribute=value ...] -- ARGUMENTS...

HOME holds launcher.py, a link `core` to the package and its config.yaml;
each value is a Python literal."""
import ast
import importlib
import runpy
import sys
from pathlib import Path


def main():
    home, *rest = sys.argv[1:]
    settings, arguments = rest[:rest.index("--")], rest[rest.index("--") + 1:]
    sys.path.insert(0, home)
    for setting in settings:
        target, value = setting.split("=", 1)
        module, attribute = target.rsplit(".", 1)
        setattr(importlib.import_module(module), attribute, ast.literal_eval(value))
    launcher = str(Path(home) / "launcher.py")
    sys.argv = [launcher, *arguments]
    runpy.run_path(launcher, run_name="__main__")


if __name__ == "__main__":
    main()
