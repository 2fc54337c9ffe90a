"""A launcher stand-in that runs the watcher in its own process, with the
real release processor for packs.

Run from a folder that holds a link `core` to the package and a config.yaml:
    python autopilot_child.py ARRIVALS API_ROOT WEB_ROOT [continuous] [kill-at-clean=N]
                              [swap-at-clean=FOLDER:TARGET] [settle=SECONDS] [later-by=SECONDS]

`settle` sets the settle period (0 by default); `later-by` runs the wall
clock that many seconds ahead, as if the run came that long after the copy.

Single files go to a callback that places them in the workspace as finished
releases. At the end it prints one line "RESULT " followed by a JSON object.
"""
import json
import os
import pathlib
import shutil
import signal
import sys
import time

import core.cinezo
import core.trimora
import core.watcher
from core.watcher import FolderWatcher


def option(options, name, default):
    return next((o.split("=", 1)[1] for o in options if o.startswith(name + "=")), default)


def main():
    arrivals, api_root, web_root, *options = sys.argv[1:]
    core.cinezo.base_url = api_root
    core.cinezo.WEB_BASE_URL = web_root
    # The tests copy their videos in just before the run.
    core.watcher.SETTLE_SECONDS = float(option(options, "settle", 0))
    later_by = int(option(options, "later-by", 0))
    if later_by:
        real_time_ns = time.time_ns
        time.time_ns = lambda: real_time_ns() + later_by * 10**9
    workspace = pathlib.Path.cwd() / "Workspace"
    singles = []

    kill_at = [int(o.split("=", 1)[1]) for o in options if o.startswith("kill-at-clean=")]
    if kill_at:
        real_clean = core.trimora.Trimora.clean_mkv
        cleaned = []

        def clean_then_die(self, *args, **kwargs):
            cleaned.append(args[0])
            if len(cleaned) == kill_at[0]:
                print("KILLED", flush=True)
                os.kill(os.getpid(), signal.SIGKILL)
            return real_clean(self, *args, **kwargs)

        core.trimora.Trimora.clean_mkv = clean_then_die

    # Another user of the arrival folder, once the first episode is cleaned, puts in place of
    # FOLDER a link to TARGET; the folder itself goes beside it.
    swap = [o.split("=", 1)[1].split(":") for o in options if o.startswith("swap-at-clean=")]
    if swap:
        (folder, target), = swap
        real_clean = core.trimora.Trimora.clean_mkv
        swapped = []

        def clean_then_swap(self, *args, **kwargs):
            done = real_clean(self, *args, **kwargs)
            if not swapped:
                swapped.append(folder)
                os.rename(folder, folder + ".mis-de-cote")
                os.symlink(target, folder)
            return done

        core.trimora.Trimora.clean_mkv = clean_then_swap

    def on_file_detected(path):
        singles.append(path.name)
        folder = workspace / path.stem
        folder.mkdir(parents=True, exist_ok=True)
        placed = folder / path.name
        shutil.move(path, placed)
        (folder / f"{path.stem}.nfo").write_text("nfo", encoding="utf-8")
        (folder / f"{path.stem}.torrent").write_bytes(b"d8:announce0:e")
        return {"release_name": path.stem, "mkv": str(placed), "release_folder": str(folder)}

    watcher = FolderWatcher(arrivals, on_file_detected)
    load_state = watcher._load_state
    cycles = []

    def load_and_count():
        load_state()
        cycles.append(1)
        print(f"CYCLE {len(cycles)}", flush=True)

    watcher._load_state = load_and_count
    watcher.start(poll_interval=0.05, continuous="continuous" in options)
    print("RESULT " + json.dumps({"singles": singles, "processed": sorted(watcher.processed_files)}),
          flush=True)


if __name__ == "__main__":
    main()
