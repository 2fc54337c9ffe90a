"""launcher.py for the autopilot tests: the same script, run with the
watcher's settle period cut, so that a video copied in just before the run
is taken by it.

    python settled_launcher.py PATH/TO/launcher.py [arguments]
"""
import runpy
import sys
from pathlib import Path

launcher = Path(sys.argv[1])
sys.argv = sys.argv[1:]
sys.path[0] = str(launcher.parent)

import core.watcher  # noqa: E402

core.watcher.SETTLE_SECONDS = 0.0
runpy.run_path(str(launcher), run_name="__main__")
