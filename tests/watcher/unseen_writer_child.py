"""The autopilot in a process of its own, on a fake clock, for a writer it
may not be able to see:
    python unseen_writer_child.py ARRIVALS PAUSE_AT END

It runs the continuous loop with the module's settle periods. When the clock
reaches PAUSE_AT seconds it prints "PAUSE" and waits for a line on its
standard input; it stops at END. Each file given to the launcher's callback
prints "TAKEN <name>"; at the end one line "RESULT " and a JSON list of
[name, size, sha256] of what was taken, as it was at that moment.
"""
import hashlib
import json
import pathlib
import sys
import types

from fake_clock import Clock


def stand_in_processor():
    """core.processor as a single film needs it: the episode identity and the recap."""
    module = types.ModuleType("core.processor")

    class ReleaseProcessor:
        def __init__(self, config_path=None):
            pass

        @staticmethod
        def _extract_episode_info(path, root=None):
            stem = pathlib.Path(path).stem
            return (stem, 0, 0, stem)

        @staticmethod
        def display_batch_summary(results):
            pass

    module.ReleaseProcessor = ReleaseProcessor
    sys.modules["core.processor"] = module


def main():
    arrivals, pause_at, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    stand_in_processor()
    from rich.console import Console

    import core.watcher
    from core.watcher import FolderWatcher

    core.watcher.console = Console(file=sys.stdout, width=148, color_system=None)

    clock = Clock(setattr)
    taken = []

    def on_file_detected(path):
        data = path.read_bytes()
        taken.append([path.name, len(data), hashlib.sha256(data).hexdigest()])
        print("TAKEN", path.name, flush=True)
        # A finished loose release: its torrent and NFO beside it.
        for suffix in (".torrent", ".nfo"):
            path.with_suffix(suffix).write_text("x")
        return {"release_name": path.stem}

    def pause():
        print("PAUSE", flush=True)
        sys.stdin.readline()

    clock.actions[pause_at] = pause
    clock.run(FolderWatcher(arrivals, on_file_detected), end=end, poll=10.0)
    print("RESULT " + json.dumps(taken), flush=True)


if __name__ == "__main__":
    main()
