"""Times one release of a 2 GiB film, made by
process(copy_mode="copy", interactive=False, show_summary=False), against
the same release made by hand: cp of the video, mkvpropedit with the same
edits, mktorrent -t 8 of the copy. Also times a dry run and reads our peak
memory.

    .venv/bin/python bench/bench_release.py

The film is a real MKV (the test fixture with a large attachment), made once
in a temporary folder and removed at the end. The metadata service is the
tests' loopback stand-in. The page cache is warmed before each run; each
side runs ROUNDS times, interleaved, and keeps its best time.
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_pack import ANNOUNCE, HAND_EDITS, PYTHON, ROOT, THREADS, clear, piece_exponent, warm

FIXTURE = ROOT / "tests" / "fixtures" / "film_1080p_x264_multi.mkv"
FILM_SIZE = 2 * 1073741824 + 64 * 1048576
FILM = "Bench.Film.2019.MULTi.1080p.BluRay.x264.mkv"
NAME = "Bench.Film.2019.MULTI.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"
ROUNDS = 5


def make_film(folder):
    # mkvmerge takes attachments below 2 GiB: the size is split over two.
    folder.mkdir()
    attachments = [folder / "attachment-1.bin", folder / "attachment-2.bin"]
    block = os.urandom(4 * 1048576)
    for attachment in attachments:
        with open(attachment, "wb") as out:
            remaining = (FILM_SIZE - FIXTURE.stat().st_size) // 2
            while remaining > 0:
                out.write(block[:remaining])
                remaining -= len(block)
    path = folder / FILM
    command = ["mkvmerge", "-q", "-o", str(path), str(FIXTURE)]
    for attachment in attachments:
        command += ["--attachment-mime-type", "application/octet-stream", "--attach-file", str(attachment)]
    subprocess.run(command, check=True)
    for attachment in attachments:
        attachment.unlink()
    return path


def ours_in_child(workspace, film):
    """Our side, run in a child process (see run_ours) so that its peak
    memory is its own: a dry run, then the real one."""
    from bench_child import peak_kib, quiet_processor

    def fill(catalogue):
        catalogue.film("Bench Film", (4242, "Bench Film", 2019))
        catalogue.record("movie", 4242, "Bench Film", 2019)

    processor, service = quiet_processor(workspace, ANNOUNCE, fill)
    start = time.perf_counter()
    processor.process(film, dry_run=True, interactive=False, show_summary=False)
    dry = time.perf_counter() - start
    start = time.perf_counter()
    record = processor.process(film, copy_mode="copy", interactive=False, show_summary=False)
    wall = time.perf_counter() - start
    service.close()
    print(wall, dry, peak_kib(), record["torrent"], record["mkv"])


def run_ours(film, workspace):
    warm([film])
    result = subprocess.run([PYTHON, __file__, "--child", str(workspace), str(film)],
                            check=True, capture_output=True, text=True)
    wall, dry, peak_kib, torrent, placed = result.stdout.split()
    return float(wall), float(dry), int(peak_kib) / 1024, Path(torrent), Path(placed)


def run_by_hand(film, folder):
    warm([film])
    start = time.perf_counter()
    folder.mkdir()
    target = folder / (NAME + ".mkv")
    subprocess.run(["cp", str(film), str(target)], check=True)
    subprocess.run(["mkvpropedit", "-q", str(target), *HAND_EDITS], check=True)
    subprocess.run(["mktorrent", "-t", str(THREADS), "-l", str(piece_exponent(target.stat().st_size)),
                    "-p", "-s", "Vexa", "-a", ANNOUNCE, "-o", str(folder / (NAME + ".torrent")),
                    str(target)], check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    import torf

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        film = make_film(tmp / "src")
        workspace = tmp / "ws"
        by_hand_folder = tmp / "by-hand"
        ours = dry = by_hand = float("inf")
        peak = 0.0
        for _ in range(ROUNDS):
            clear(workspace)
            wall, dry_run, memory, torrent, placed = run_ours(film, workspace)
            ours, dry, peak = min(ours, wall), min(dry, dry_run), max(peak, memory)
            verified = torf.Torrent.read(torrent).verify(str(placed))
            clear(workspace)
            clear(by_hand_folder)
            by_hand = min(by_hand, run_by_hand(film, by_hand_folder))
            clear(by_hand_folder)
    print(f"one film of {FILM_SIZE / 1073741824:.2f} GiB, best of {ROUNDS} runs each, page cache warm")
    print(f"ours      {ours:7.2f} s   peak memory {peak:.1f} MiB   torrent verified: {verified}")
    print(f"by hand   {by_hand:7.2f} s   (cp, mkvpropedit, mktorrent -t {THREADS})")
    print(f"ours/by-hand = {ours / by_hand:.2f}  (target <= 0.9)")
    print(f"dry run      = {dry:.3f} s  (target < 0.3 s)")
    print(f"peak memory  = {peak:.1f} MiB  (target < 150 MiB)")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        ours_in_child(*sys.argv[2:])
    else:
        main()
