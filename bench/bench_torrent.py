"""Times our create_torrent against mktorrent -t 8 and torf on one 4 GiB file,
and against the floor: OpenSSL's own SHA-1 throughput from memory on the same
number of processes, which no torrent builder can beat here.

    .venv/bin/python bench/bench_torrent.py [path-of-the-4GiB-file]

Needs mktorrent (apt-get install mktorrent), openssl and torf (requirements.txt); both
are checked first. The file is created when missing (and removed at the end
when this script created it in a temporary folder). The page cache is warmed
before each run. Each contender runs ROUNDS times, interleaved, and keeps its
best time, so that a burst of other work on the machine does not decide the
ratios. Prints the wall-time ratios ours/floor, ours/mktorrent and ours/torf,
the processor-time ratio ours/floor and our peak memory.
"""
import os
import resource
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import peers

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
from core.seedlo import Seedlo  # noqa: E402
PYTHON = sys.executable
SIZE = 4 * 1073741824
ANNOUNCE = "https://tracker.invalid/announce/bench"
PIECE_SIZE = Seedlo.calculate_optimal_piece_size(SIZE)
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
# Ours also reports the processor time (user and system) of the build alone.
OURS = textwrap.dedent("""
    import resource, sys, time
    sys.path.insert(0, sys.argv[1])
    from core.seedlo import Seedlo

    def cpu():
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    start, cpu_start = time.perf_counter(), cpu()
    Seedlo(sys.argv[4]).create_torrent(sys.argv[2], sys.argv[3])
    wall, cpu_used = time.perf_counter() - start, cpu() - cpu_start
    print(wall, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, cpu_used)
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


FLOOR_SECONDS = 3


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# OpenSSL's own SHA-1 over piece-sized buffers in memory, on THREADS
# processes at once: hashing alone, no reading and no scheduling of ours,
# which no torrent builder can beat. Returns the wall time and the processor
# time it needs for SIZE bytes. Timed on the wall clock (-elapsed), so that
# other load on the machine slows the floor as it slows ours.
def run_floor():
    cpu_start = children_cpu()
    result = subprocess.run(
        ["openssl", "speed", "-elapsed", "-mr", "-multi", str(THREADS), "-bytes",
         str(PIECE_SIZE), "-seconds", str(FLOOR_SECONDS), "sha1"],
        check=True, capture_output=True, text=True)
    cpu_used = children_cpu() - cpu_start
    # The last "+F:" line without " from " is the sum over the processes, in bytes per second.
    total = [line for line in result.stdout.splitlines()
             if line.startswith("+F:") and " from " not in line][-1]
    # "+R:<blocks>:sha1:<seconds>", one line per process.
    blocks = sum(int(line.split(":")[1]) for line in result.stderr.splitlines()
                 if line.startswith("+R:"))
    return SIZE / float(total.rsplit(":", 1)[1]), cpu_used * SIZE / (blocks * PIECE_SIZE)


def run_python(code, data, out):
    warm(data)
    result = subprocess.run(
        [PYTHON, "-c", code, str(ROOT), str(data), str(out), ANNOUNCE, str(PIECE_SIZE),
         str(THREADS)],
        check=True, capture_output=True, text=True)
    wall, peak_kib, *cpu = result.stdout.split()
    return float(wall), int(peak_kib) / 1024, *map(float, cpu)


def run_mktorrent(data, out):
    warm(data)
    out.unlink(missing_ok=True)
    start = time.perf_counter()
    subprocess.run(["mktorrent", "-t", str(THREADS), "-l", str(PIECE_SIZE.bit_length() - 1),
                    "-p", "-s", "Vexa", "-a", ANNOUNCE, "-o", str(out), str(data)],
                   check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    peers.require("mktorrent", "openssl", "torf")
    import torf

    given = Path(sys.argv[1]) if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        data = given or tmp / "bench.bin"
        make_file(data)
        try:
            ours = ours_cpu = mk = torf_wall = floor = floor_cpu = float("inf")
            peak = 0.0
            for _ in range(ROUNDS):
                wall, memory, cpu = run_python(OURS, data, tmp / "ours.torrent")
                ours, peak, ours_cpu = min(ours, wall), max(peak, memory), min(ours_cpu, cpu)
                mk = min(mk, run_mktorrent(data, tmp / "mk.torrent"))
                torf_wall = min(torf_wall, run_python(TORF, data, tmp / "torf.torrent")[0])
                floor_wall, cpu = run_floor()
                floor, floor_cpu = min(floor, floor_wall), min(floor_cpu, cpu)
            same = torf.Torrent.read(tmp / "ours.torrent").hashes == \
                torf.Torrent.read(tmp / "torf.torrent").hashes
        finally:
            if given is None:
                data.unlink(missing_ok=True)
    print(f"best of {ROUNDS} runs each, page cache warm")
    print(f"ours       {ours:7.2f} s   processor {ours_cpu:6.2f} s   peak memory {peak:.1f} MiB")
    print(f"floor      {floor:7.2f} s   processor {floor_cpu:6.2f} s   "
          f"(openssl speed sha1, {THREADS} processes, {PIECE_SIZE} byte blocks)")
    print(f"mktorrent  {mk:7.2f} s")
    print(f"torf       {torf_wall:7.2f} s")
    print(f"ours/floor     = {ours / floor:.2f}  (target <= 1.2)")
    print(f"ours/floor processor time = {ours_cpu / floor_cpu:.2f}  (the same, whatever else runs)")
    print(f"ours/mktorrent = {ours / mk:.2f}  (target <= 1.0)")
    print(f"ours/torf      = {ours / torf_wall:.2f}")
    print(f"peak memory    = {peak:.1f} MiB  (target < 100 MiB)")
    print(f"pieces equal to torf's: {same}")


if __name__ == "__main__":
    main()
