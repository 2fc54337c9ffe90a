"""Idle cost of the folder watcher: one one-shot cycle that finds nothing new.

Builds an arrival tree of 10,000 already-processed videos in finished release
folders (single releases and season packs, each with its torrent and NFO),
marks them in the watcher's state, then times FolderWatcher.start() (reload
and cleaning of the state, the scan, the no-new-media line) against `find`
listing the same tree, measured in the same run. The ratio is what continuous
mode costs per poll compared with a bare directory walk (target: 3 or less).

Run by hand:  .venv/bin/python bench/bench_watch.py [videos]
"""
import contextlib
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import peers  # noqa: E402
from core.watcher import FolderWatcher  # noqa: E402

ROUNDS = 15


def build_tree(arrivals, videos):
    """Half the videos in season packs of 10 episodes, half as single releases."""
    paths = []
    packs = videos // 20
    for p in range(packs):
        folder = arrivals / f"Serie.{p:04d}.S01.MULTi.1080p.WEB.x264-ZORVAN"
        folder.mkdir(parents=True)
        for e in range(1, 11):
            paths.append(folder / f"Serie.{p:04d}.S01E{e:02d}.MULTi.1080p.WEB.x264-ZORVAN.mkv")
        for suffix in (".torrent", ".nfo"):
            (folder / f"{folder.name}{suffix}").touch()
    for s in range(videos - packs * 10):
        folder = arrivals / f"Film.{s:05d}.2019.MULTi.1080p.BluRay.x264-ZORVAN"
        folder.mkdir(parents=True)
        paths.append(folder / f"{folder.name}.mkv")
        for suffix in (".torrent", ".nfo"):
            (folder / f"{folder.name}{suffix}").touch()
    for path in paths:
        path.touch()
    return paths


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


@contextlib.contextmanager
def quiet_stdout():
    saved = sys.stdout
    with open(os.devnull, "w", encoding="utf-8") as sink:
        sys.stdout = sink
        try:
            yield
        finally:
            sys.stdout = saved


def main():
    videos = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    peers.require("find")
    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_watch_"))
    try:
        arrivals = work / "arrivals"
        paths = build_tree(arrivals, videos)
        watcher = FolderWatcher(arrivals, lambda path: None)
        watcher.mark_processed(*paths)
        entries = sum(1 for _ in arrivals.rglob("*"))
        print(f"Arrivée : {len(paths)} vidéos traitées, {entries} entrées, "
              f"état de {watcher.state_file.stat().st_size / 1e6:.1f} Mo")

        def cycle():
            with quiet_stdout():
                watcher.start()

        def listing():
            subprocess.run(["find", str(arrivals)], stdout=subprocess.DEVNULL, check=True)

        cycle()
        listing()
        assert len(watcher.processed_files) == 2 * len(paths), "the state must hold every video"
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(timed(cycle))
            peer.append(timed(listing))
        ours_ms = statistics.median(ours) * 1000
        peer_ms = statistics.median(peer) * 1000
        print(f"Cycle à vide (one-shot) : {ours_ms:8.1f} ms (médiane de {ROUNDS})")
        print(f"find sur le même arbre  : {peer_ms:8.1f} ms")
        print(f"Rapport cycle / find    : {ours_ms / peer_ms:8.2f}  (cible <= 3)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
