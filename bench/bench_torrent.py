"""Times our create_torrent against mktorrent -t 8 and torf on one 4 GiB file,
and against the floor: SHA-1 of the same byte count from memory on the same
number of threads, which no torrent builder can beat here.

    .venv/bin/python bench/bench_torrent.py [path-of-the-4GiB-file]

Needs mktorrent (apt-get install mktorrent) and torf (requirements.txt); both
are checked first. The file is created when missing (and removed at the end
when this script created it in a temporary folder). The page cache is warmed
before each run. Each contender runs ROUNDS times, interleaved, and keeps its
best time, so that a burst of other work on the machine does not decide the
ratios. Prints the wall-time ratios ours/floor, ours/mktorrent and ours/torf
and our peak memory.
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
PYTHON = sys.executable
SIZE = 4 * 1073741824
ANNOUNCE = "https://tracker.invalid/announce/bench"
PIECE_SIZE = 8 * 1048576  # what our rule gives for 4 GiB
THREADS = 8
ROUNDS = 3


def make_file(path):
    if path.exists() and path.stat().st_size == SIZE:
        return
    block = os.urandom(16 * 1048576)
    with open(path, "wb") as out:
        for _ in range(SIZE // len(block)):
            out.write(block)


def warm(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(16 * 1048576):
            pass


# Each contender runs in a child process so that its peak memory is its own.
OURS = textwrap.dedent("""
    import resource, sys, time
    sys.path.insert(0, sys.argv[1])
    from core.seedlo import Seedlo
    start = time.perf_counter()
    Seedlo(sys.argv[4]).create_torrent(sys.argv[2], sys.argv[3])
    wall = time.perf_counter() - start
    print(wall, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
""")

TORF = textwrap.dedent("""
    import resource, sys, time
    import torf
    start = time.perf_counter()
    t = torf.Torrent(path=sys.argv[2], trackers=[sys.argv[4]], private=True,
                     source="Vexa", piece_size=int(sys.argv[5]))
    t.generate(threads=int(sys.argv[6]))
    t.write(sys.argv[3], overwrite=True)
    wall = time.perf_counter() - start
    print(wall, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
""")


# SHA-1 of SIZE bytes in pieces on THREADS threads (hashlib runs OpenSSL's
# SHA-1 without the GIL), read from a buffer far larger than the caches, as
# pages of a file are: no reading, no scheduling of ours, only the hashing.
FLOOR = textwrap.dedent("""
    import hashlib, os, sys, threading, time
    size, piece, threads = map(int, sys.argv[1:4])
    memory = memoryview(os.urandom(256 * 1048576))
    pieces, in_memory = size // piece, len(memory) // piece

    def hash_every(first):
        for index in range(first, pieces, threads):
            offset = (index % in_memory) * piece
            hashlib.sha1(memory[offset:offset + piece]).digest()

    workers = [threading.Thread(target=hash_every, args=(n,)) for n in range(threads)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    print(time.perf_counter() - start)
""")


def run_floor():
    result = subprocess.run([PYTHON, "-c", FLOOR, str(SIZE), str(PIECE_SIZE), str(THREADS)],
                            check=True, capture_output=True, text=True)
    return float(result.stdout)


def run_python(code, data, out):
    warm(data)
    result = subprocess.run(
        [PYTHON, "-c", code, str(ROOT), str(data), str(out), ANNOUNCE, str(PIECE_SIZE),
         str(THREADS)],
        check=True, capture_output=True, text=True)
    wall, peak_kib = result.stdout.split()
    return float(wall), int(peak_kib) / 1024


def run_mktorrent(data, out):
    warm(data)
    out.unlink(missing_ok=True)
    start = time.perf_counter()
    subprocess.run(["mktorrent", "-t", str(THREADS), "-l", str(PIECE_SIZE.bit_length() - 1),
                    "-p", "-s", "Vexa", "-a", ANNOUNCE, "-o", str(out), str(data)],
                   check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    peers.require("mktorrent", "torf")
    import torf

    given = Path(sys.argv[1]) if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        data = given or tmp / "bench.bin"
        make_file(data)
        try:
            ours = mk = torf_wall = floor = float("inf")
            peak = 0.0
            for _ in range(ROUNDS):
                wall, memory = run_python(OURS, data, tmp / "ours.torrent")
                ours, peak = min(ours, wall), max(peak, memory)
                mk = min(mk, run_mktorrent(data, tmp / "mk.torrent"))
                torf_wall = min(torf_wall, run_python(TORF, data, tmp / "torf.torrent")[0])
                floor = min(floor, run_floor())
            same = torf.Torrent.read(tmp / "ours.torrent").hashes == \
                torf.Torrent.read(tmp / "torf.torrent").hashes
        finally:
            if given is None:
                data.unlink(missing_ok=True)
    print(f"best of {ROUNDS} runs each, page cache warm")
    print(f"ours       {ours:7.2f} s   peak memory {peak:.1f} MiB")
    print(f"floor      {floor:7.2f} s   (SHA-1 of the same bytes from memory, {THREADS} threads)")
    print(f"mktorrent  {mk:7.2f} s")
    print(f"torf       {torf_wall:7.2f} s")
    print(f"ours/floor     = {ours / floor:.2f}  (target <= 1.2)")
    print(f"ours/mktorrent = {ours / mk:.2f}  (target <= 1.0)")
    print(f"ours/torf      = {ours / torf_wall:.2f}")
    print(f"peak memory    = {peak:.1f} MiB  (target < 100 MiB)")
    print(f"pieces equal to torf's: {same}")


if __name__ == "__main__":
    main()
