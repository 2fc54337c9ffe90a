"""A download still arriving is never taken by the autopilot: a writer that
holds the file open and pauses, one that reopens it for each chunk, a file
pre-allocated at its final size, an MKV cut short. The autopilot runs
continuously on a clock that moves only when it sleeps: the writes happen at
set moments of its cycles."""
import ctypes
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from core import watcher as watcher_module
from core.watcher import FolderWatcher

from fake_clock import Clock
from watch_tree import whole_matroska

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
DEADLINE = 60
CHUNK = 64 * 1024
POLL = 0.25
# A writer's pause: longer than the 0.5 s between the two samples of the
# readiness test, and several cycles of the autopilot.
PAUSE = 1.0
# What the autopilot is given, after the last write, to take what it must.
ENOUGH = 5.0


class Autopilot:
    """A continuous autopilot over `arrivals`. Each file or pack it takes is
    recorded with the moment and the bytes it held then, and placed in the
    workspace as a finished release. The writes scheduled with `write_at`
    note what had been taken and how many cycles had run before them."""

    def __init__(self, arrivals, workspace, processor, clock):
        self.workspace = workspace
        self.clock = clock
        self.taken = []
        self.cycles = 0
        self.before_writes = []
        self.watcher = FolderWatcher(arrivals, self.take_single)
        processor.pack_result = self.take_pack
        load_state = self.watcher._load_state

        def counted_cycle():
            load_state()
            self.cycles += 1

        self.watcher._load_state = counted_cycle

    def place(self, files, name):
        folder = self.workspace / name
        folder.mkdir(parents=True)
        for file in files:
            shutil.move(file, folder / file.name)
        (folder / f"{name}.nfo").write_text("nfo")
        (folder / f"{name}.torrent").write_bytes(b"t")
        return folder

    def take_single(self, path):
        self.taken.append((self.clock.elapsed, {path.name: path.read_bytes()}))
        folder = self.place([path], path.stem)
        return {"release_name": path.stem, "release_folder": str(folder)}

    def take_pack(self, files):
        self.taken.append((self.clock.elapsed, {file.name: file.read_bytes() for file in files}))
        folder = self.place(files, "PACK")
        return [{"pack_name": "PACK", "pack_folder": str(folder)}]

    def write_at(self, moment, write):
        def noted():
            self.before_writes.append((list(self.taken), self.cycles))
            write()

        self.clock.at(moment, noted)

    def run(self, end):
        self.clock.run(self.watcher, end, poll=POLL)

    def nothing_taken_before_the_writes(self, cycles):
        """Nothing was taken before any write, and at least `cycles` cycles ran
        before each one."""
        counts = [count for _, count in self.before_writes]
        assert [taken for taken, _ in self.before_writes] == [[]] * len(counts)
        assert all(later - earlier >= cycles for earlier, later in zip([0] + counts, counts)), counts

    def contents(self):
        return [files for _, files in self.taken]


@pytest.fixture
def clock(monkeypatch):
    return Clock(monkeypatch)


@pytest.fixture
def arrivals(tmp_path):
    folder = tmp_path / "arrivee"
    folder.mkdir()
    return folder


@pytest.fixture
def autopilot(arrivals, tmp_path, processor, screen, clock):
    return Autopilot(arrivals, tmp_path / "ws", processor, clock)


def content(size):
    """A whole Matroska file of `size` bytes: the autopilot takes no MKV whose structure does not read to its end."""
    return whole_matroska(size)


class Writer:
    def finish(self, data):
        """The last chunk, and the file closed."""
        self.write(data)
        self.close()


class HeldOpen(Writer):
    """A writer that keeps the file open from its first byte to its last."""

    def __init__(self, path, size, preallocated):
        self.out = open(path, "wb")
        if preallocated:
            os.posix_fallocate(self.out.fileno(), 0, size)

    def write(self, data):
        self.out.write(data)
        self.out.flush()

    def close(self):
        self.out.close()


class Reopening(Writer):
    """A writer that opens the path again for each chunk, as some clients and
    `wget` do; a pre-allocated file is filled in place."""

    def __init__(self, path, size, preallocated):
        self.path = path
        self.at = 0
        with open(path, "wb") as out:
            if preallocated:
                os.posix_fallocate(out.fileno(), 0, size)

    def write(self, data):
        with open(self.path, "r+b") as out:
            out.seek(self.at)
            out.write(data)
        self.at += len(data)

    def close(self):
        pass


@pytest.mark.parametrize("writer", [HeldOpen, Reopening])
@pytest.mark.parametrize("preallocated", [False, True], ids=["appended", "preallocated"])
def test_a_file_still_written_is_taken_only_once_complete(autopilot, arrivals, monkeypatch, writer,
                                                          preallocated):
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    whole = content(4 * CHUNK)
    chunks = [whole[i:i + CHUNK] for i in range(0, len(whole), CHUNK)]
    # Held open, the writer alone keeps the file back: a settle period of 0
    # shows it. Reopened for each chunk, the file is closed during the pauses,
    # which the settle period must outlast.
    settle = 0.0 if writer is HeldOpen else 2 * PAUSE
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", settle)
    out = writer(video, len(whole), preallocated)
    out.write(chunks[0])
    for number, chunk in enumerate(chunks[1:-1], 1):
        autopilot.write_at(number * PAUSE, lambda chunk=chunk: out.write(chunk))
    last = (len(chunks) - 1) * PAUSE
    autopilot.write_at(last, lambda: out.finish(chunks[-1]))
    autopilot.run(end=last + settle + ENOUGH)
    autopilot.nothing_taken_before_the_writes(cycles=2)
    assert autopilot.contents() == [{video.name: whole}]
    assert autopilot.taken[0][0] >= last + settle


def test_a_pack_waits_for_an_episode_held_open(autopilot, arrivals):
    first = arrivals / "Une.Serie.S01E01.1080p.WEB.mkv"
    first.write_bytes(content(CHUNK))
    second = arrivals / "Une.Serie.S01E02.1080p.WEB.mkv"
    out = HeldOpen(second, 2 * CHUNK, preallocated=False)
    out.write(content(CHUNK))
    autopilot.write_at(PAUSE, lambda: out.finish(content(CHUNK)))
    autopilot.run(end=PAUSE + ENOUGH)
    autopilot.nothing_taken_before_the_writes(cycles=2)
    assert autopilot.contents() == [{first.name: content(CHUNK), second.name: content(CHUNK) * 2}]


def test_a_pack_still_arriving_is_announced_once_and_again_when_taken(autopilot, arrivals, screen):
    first = arrivals / "Une.Serie.S01E01.1080p.WEB.mkv"
    first.write_bytes(content(CHUNK))
    out = HeldOpen(arrivals / "Une.Serie.S01E02.1080p.WEB.mkv", CHUNK, preallocated=False)
    autopilot.write_at(2 * PAUSE, lambda: out.finish(content(CHUNK)))
    autopilot.run(end=2 * PAUSE + ENOUGH)
    autopilot.nothing_taken_before_the_writes(cycles=5)
    assert len(autopilot.taken) == 1
    text = screen.getvalue()
    assert text.count(">> Détection Pack Saison (2 épisodes)") == 2
    assert text.count("-> Pas encore arrivé (un programme l'a encore ouvert en écriture)") == 1


def test_an_mkv_cut_short_is_taken_once_complete(autopilot, arrivals):
    complete = (FIXTURES / "film_1080p_x264_multi.mkv").read_bytes()
    start = (FIXTURES / "truncated.mkv").read_bytes()
    assert complete.startswith(start) and len(start) < len(complete)
    video = arrivals / "Un.Film.2001.1080p.BluRay.mkv"
    video.write_bytes(start)

    def append_the_rest():
        with open(video, "ab") as out:
            out.write(complete[len(start):])

    autopilot.write_at(PAUSE, append_the_rest)
    autopilot.run(end=PAUSE + ENOUGH)
    autopilot.nothing_taken_before_the_writes(cycles=3)
    assert autopilot.contents() == [{video.name: complete}]


def changed_at(path):
    """The later of a file's two times, in nanoseconds of the wall clock."""
    stat = path.stat()
    return max(stat.st_mtime_ns, stat.st_ctime_ns)


# Seconds between the write and the first pass -> whether that pass takes the file.
@pytest.mark.parametrize("first_look", [0.0, 0.25, 0.5, 3.0])
def test_a_one_shot_pass_takes_what_has_been_still_for_the_settle_period(arrivals, processor, screen, monkeypatch,
                                                                        clock, first_look):
    settle = 0.5
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", settle)
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    video.write_bytes(content(CHUNK))
    clock.wall_ns = changed_at(video)
    clock.now += first_look
    taken = []
    watcher = FolderWatcher(arrivals, taken.append)
    # A file the watcher has never seen is still since its own times say.
    watcher.start(poll_interval=POLL)
    assert taken == ([video] if first_look >= settle else [])
    # One seen before keeps the moment it was found still since.
    if not taken:
        clock.now += settle - first_look
        watcher.start(poll_interval=POLL)
        assert taken == [video]


LEASE_REFUSED_CHILD = textwrap.dedent("""
    import errno, fcntl, os, sys
    from core.watcher import FolderWatcher

    video = sys.argv[1]
    fd = os.open(video, os.O_RDONLY)
    try:
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
        lease = "accordé"
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    except OSError as error:
        lease = errno.errorcode[error.errno]
    os.close(fd)
    print(lease, FolderWatcher(os.path.dirname(video), print).are_files_ready([video], wait_interval=0))
""")


def without_the_right_to_lease():
    """Run in the child before it starts: it loses CAP_LEASE for good."""
    pr_capbset_drop, cap_lease = 24, 28
    if ctypes.CDLL(None, use_errno=True).prctl(pr_capbset_drop, cap_lease, 0, 0, 0) != 0:
        os._exit(77)


def test_a_writer_is_seen_where_no_lease_can_be_taken(arrivals):
    if os.geteuid() != 0:
        pytest.skip("il faut être root pour donner le fichier à un autre utilisateur")
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    video.write_bytes(content(CHUNK))
    os.chown(video, 65534, 65534)
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env["PYTHONPATH"] = str(ROOT)

    def check():
        done = subprocess.run([sys.executable, "-c", LEASE_REFUSED_CHILD, str(video)], env=env, cwd=ROOT,
                              preexec_fn=without_the_right_to_lease, capture_output=True, text=True,
                              timeout=DEADLINE)
        if done.returncode == 77:
            pytest.skip("CAP_LEASE ne peut pas être retiré ici")
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout.split()

    writer = open(video, "ab")
    try:
        # The lease is refused to a reader that does not own the file: the open
        # descriptors of this process tell the writer.
        assert check() == ["EACCES", "False"]
    finally:
        writer.close()
    assert check() == ["EACCES", "True"]


def test_a_file_dated_in_the_future_settles_from_its_first_sighting(autopilot, arrivals, monkeypatch, clock):
    # A network file system whose server clock runs ahead: the file's own
    # times tell nothing, the autopilot's memory of it does.
    settle = 2 * PAUSE
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", settle)
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    video.write_bytes(content(CHUNK))
    ahead = changed_at(video) + 3600 * 10**9
    os.utime(video, ns=(ahead, ahead))
    clock.wall_ns = video.stat().st_ctime_ns
    autopilot.run(end=settle + ENOUGH)
    assert autopilot.contents() == [{video.name: content(CHUNK)}]
    assert autopilot.taken[0][0] >= settle


def test_a_one_shot_pass_takes_a_file_dated_in_the_future_once_still_by_the_kernels_clock(arrivals, processor,
                                                                                          screen, monkeypatch, clock):
    # Unpacked from an archive made where the clock runs a day ahead: its
    # change time, which the kernel sets, says it arrived a while ago.
    settle = 2 * PAUSE
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", settle)
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    video.write_bytes(content(CHUNK))
    ahead = video.stat().st_ctime_ns + 86400 * 10**9
    os.utime(video, ns=(ahead, ahead))
    clock.wall_ns = video.stat().st_ctime_ns + round(settle * 1e9)
    taken = []
    FolderWatcher(arrivals, taken.append).start(poll_interval=POLL)
    assert taken == [video]
    assert "Pas encore arrivé" not in screen.getvalue()
