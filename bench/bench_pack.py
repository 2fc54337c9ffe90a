"""Times one season pack of 8 episodes of 256 MiB each, made by
process_season_pack(copy_mode="copy", interactive=False), against the same
pack made by hand: cp of the episodes, mkvpropedit on each, mktorrent -t 8.

    .venv/bin/python bench/bench_pack.py

The episodes are real MKV files (the test fixture with a large attachment),
made in a temporary folder and removed at the end. The metadata service is
the tests' loopback stand-in. The page cache is warmed before each run; each
side runs ROUNDS times, interleaved, and keeps its best time. Prints the
ratio ours/by-hand and our peak memory.
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import peers

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
FIXTURE = ROOT / "tests" / "fixtures" / "film_1080p_x264_multi.mkv"
PYTHON = sys.executable
EPISODES = 8
EPISODE_SIZE = 256 * 1048576
ANNOUNCE = "https://vexa.example/PASSKEY0000/announce"
THREADS = 8
ROUNDS = 5
# The edits our MKV cleaner makes on the fixture's tracks (two audio, two subtitles).
HAND_EDITS = ["--edit", "info", "--set", "title=",
              "--edit", "track:a1", "--set", "flag-default=1", "--set", "name=Français AC3 5.1",
              "--edit", "track:a2", "--set", "flag-default=0", "--set", "name=English AAC 2.0",
              "--edit", "track:s1", "--set", "flag-forced=1", "--set", "flag-default=1", "--set", "name=Français Forcés",
              "--edit", "track:s2", "--set", "flag-forced=0", "--set", "flag-default=0", "--set", "name=Français Complets"]


def make_episodes(folder):
    folder.mkdir()
    paths = []
    for n in range(1, EPISODES + 1):
        attachment = folder / f"attachment-{n}.bin"
        block = os.urandom(4 * 1048576)
        with open(attachment, "wb") as out:
            remaining = EPISODE_SIZE - FIXTURE.stat().st_size - 4096
            while remaining > 0:
                out.write(block[:remaining])
                remaining -= len(block)
        path = folder / f"Bench.Show.S01E{n:02d}.1080p.WEB.mkv"
        subprocess.run(["mkvmerge", "-q", "-o", str(path), str(FIXTURE), "--attachment-mime-type",
                        "application/octet-stream", "--attach-file", str(attachment)], check=True)
        attachment.unlink()
        paths.append(path)
    return paths


def warm(paths):
    for path in paths:
        with open(path, "rb", buffering=0) as f:
            while f.read(16 * 1048576):
                pass


OURS = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, sys.argv[1])
    from bench_child import peak_kib, quiet_processor

    def fill(catalogue):
        catalogue.series("Bench Show", (4242, "Bench Show", 2024))
        catalogue.record("tv", 4242, "Bench Show", 2024)

    processor, service = quiet_processor(sys.argv[2], sys.argv[3], fill)
    start = time.perf_counter()
    (record,) = processor.process_season_pack(file_paths=sys.argv[4:], copy_mode="copy", interactive=False)
    wall = time.perf_counter() - start
    service.close()
    print(wall, peak_kib(), record["torrent"])
""")


def run_ours(episodes, workspace):
    warm(episodes)
    result = subprocess.run([PYTHON, "-c", OURS, str(ROOT / "bench"), str(workspace), ANNOUNCE, *map(str, episodes)],
                            check=True, capture_output=True, text=True)
    wall, peak_kib, torrent = result.stdout.split(maxsplit=2)
    return float(wall), int(peak_kib) / 1024, Path(torrent.strip())


def piece_exponent(total):
    # mktorrent takes the piece size as a power of two
    from core.seedlo import Seedlo
    return Seedlo.calculate_optimal_piece_size(total).bit_length() - 1


def run_by_hand(episodes, folder):
    warm(episodes)
    start = time.perf_counter()
    folder.mkdir()
    placed = []
    for n, episode in enumerate(episodes, 1):
        target = folder / f"Bench.Show.S01E{n:02d}.MULTI.VFF.1080p.WEB.AC3.5.1.H264-ZORVAN.mkv"
        subprocess.run(["cp", str(episode), str(target)], check=True)
        placed.append(target)
    for target in placed:
        subprocess.run(["mkvpropedit", "-q", str(target), *HAND_EDITS], check=True)
    total = sum(p.stat().st_size for p in placed)
    subprocess.run(["mktorrent", "-t", str(THREADS), "-l", str(piece_exponent(total)), "-p", "-s", "Vexa",
                    "-a", ANNOUNCE, "-o", str(folder / "pack.torrent"), str(folder)],
                   check=True, capture_output=True)
    return time.perf_counter() - start


def clear(folder):
    if folder.exists():
        subprocess.run(["rm", "-rf", str(folder)], check=True)


def main():
    peers.require("cp", "mkvmerge", "mkvpropedit", "mktorrent", "torf")
    import torf

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        episodes = make_episodes(tmp / "src")
        workspace = tmp / "ws"
        by_hand_folder = tmp / "by-hand"
        ours = by_hand = float("inf")
        peak = 0.0
        for _ in range(ROUNDS):
            clear(workspace)
            wall, memory, torrent = run_ours(episodes, workspace)
            ours, peak = min(ours, wall), max(peak, memory)
            verified = torf.Torrent.read(torrent).verify(str(torrent.parent))
            clear(workspace)
            clear(by_hand_folder)
            by_hand = min(by_hand, run_by_hand(episodes, by_hand_folder))
            clear(by_hand_folder)
    print(f"{EPISODES} episodes of {EPISODE_SIZE // 1048576} MiB, best of {ROUNDS} runs each, page cache warm")
    print(f"ours      {ours:7.2f} s   peak memory {peak:.1f} MiB   torrent verified: {verified}")
    print(f"by hand   {by_hand:7.2f} s   (cp, mkvpropedit, mktorrent -t {THREADS})")
    print(f"ours/by-hand = {ours / by_hand:.2f}  (target <= 0.9)")
    print(f"peak memory  = {peak:.1f} MiB  (target < 150 MiB)")


if __name__ == "__main__":
    main()
