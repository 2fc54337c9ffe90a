"""A download still arriving is never taken by the autopilot: a writer that
holds the file open and pauses, one that reopens it for each chunk, a file
pre-allocated at its final size, an MKV cut short. The autopilot runs
continuously on its own thread; the tests wait on its cycles, never on the
clock alone."""
import ctypes
import os
import shutil
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from core import watcher as watcher_module
from core.watcher import FolderWatcher

from watch_tree import whole_matroska

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
DEADLINE = 60
CHUNK = 64 * 1024


class Autopilot:
    """A continuous autopilot over `arrivals` on a thread of its own. Each
    file or pack it takes is recorded with the bytes it held at that moment,
    then placed in the workspace as a finished release."""

    def __init__(self, arrivals, workspace, processor):
        self.workspace = workspace
        self.taken = []
        self.cycles = 0
        self.changed = threading.Condition()
        self.watcher = FolderWatcher(arrivals, self.take_single)
        processor.pack_result = self.take_pack
        load_state = self.watcher._load_state

        def counted_cycle():
            load_state()
            with self.changed:
                self.cycles += 1
                self.changed.notify_all()

        self.watcher._load_state = counted_cycle
        self.thread = threading.Thread(target=self.watcher.start,
                                       kwargs={"poll_interval": 0.01, "continuous": True})

    def place(self, files, name):
        folder = self.workspace / name
        folder.mkdir(parents=True)
        for file in files:
            shutil.move(file, folder / file.name)
        (folder / f"{name}.nfo").write_text("nfo")
        (folder / f"{name}.torrent").write_bytes(b"t")
        return folder

    def take_single(self, path):
        with self.changed:
            self.taken.append({path.name: path.read_bytes()})
            self.changed.notify_all()
        folder = self.place([path], path.stem)
        return {"release_name": path.stem, "release_folder": str(folder)}

    def take_pack(self, files):
        with self.changed:
            self.taken.append({file.name: file.read_bytes() for file in files})
            self.changed.notify_all()
        folder = self.place(files, "PACK")
        return [{"pack_name": "PACK", "pack_folder": str(folder)}]

    def wait_for(self, holds, what):
        with self.changed:
            assert self.changed.wait_for(holds, timeout=DEADLINE), f"attendu : {what}"

    def wait_cycles(self, count):
        first = self.cycles
        self.wait_for(lambda: self.cycles >= first + count, f"{count} cycles")

    def pause(self):
        """A writer's pause: longer than the 0.5 s between the two samples of the
        readiness test, and two cycles of the autopilot at least."""
        paused = time.monotonic()
        self.wait_for(lambda: time.monotonic() - paused > 0.6, "une pause de plus de 0,5 s")
        self.wait_cycles(2)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.watcher.stop()
        self.thread.join(DEADLINE)
        assert not self.thread.is_alive()


@pytest.fixture
def arrivals(tmp_path):
    folder = tmp_path / "arrivee"
    folder.mkdir()
    return folder


@pytest.fixture
def autopilot(arrivals, tmp_path, processor, screen):
    return Autopilot(arrivals, tmp_path / "ws", processor)


def content(size):
    """A whole Matroska file of `size` bytes: the autopilot takes no MKV whose structure does not read to its end."""
    return whole_matroska(size)


class HeldOpen:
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


class Reopening:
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
    settle = 0.0 if writer is HeldOpen else 2.0
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", settle)
    out = writer(video, len(whole), preallocated)
    with autopilot:
        for chunk in chunks[:-1]:
            out.write(chunk)
            autopilot.pause()
            assert autopilot.taken == []
        out.write(chunks[-1])
        out.close()
        autopilot.wait_for(lambda: autopilot.taken, "la prise du film")
    assert autopilot.taken == [{video.name: whole}]


def test_a_pack_waits_for_an_episode_held_open(autopilot, arrivals):
    first = arrivals / "Une.Serie.S01E01.1080p.WEB.mkv"
    first.write_bytes(content(CHUNK))
    second = arrivals / "Une.Serie.S01E02.1080p.WEB.mkv"
    out = HeldOpen(second, 2 * CHUNK, preallocated=False)
    out.write(content(CHUNK))
    with autopilot:
        autopilot.pause()
        assert autopilot.taken == []
        out.write(content(CHUNK))
        out.close()
        autopilot.wait_for(lambda: autopilot.taken, "la prise du pack")
    assert autopilot.taken == [{first.name: content(CHUNK), second.name: content(CHUNK) * 2}]


def test_a_pack_still_arriving_is_announced_once_and_again_when_taken(autopilot, arrivals, screen):
    first = arrivals / "Une.Serie.S01E01.1080p.WEB.mkv"
    first.write_bytes(content(CHUNK))
    out = HeldOpen(arrivals / "Une.Serie.S01E02.1080p.WEB.mkv", CHUNK, preallocated=False)
    with autopilot:
        autopilot.wait_cycles(5)
        out.write(content(CHUNK))
        out.close()
        autopilot.wait_for(lambda: autopilot.taken, "la prise du pack")
    text = screen.getvalue()
    assert text.count(">> Détection Pack Saison (2 épisodes)") == 2
    assert text.count("-> Pas encore arrivé (un programme l'a encore ouvert en écriture)") == 1


def test_an_mkv_cut_short_is_taken_once_complete(autopilot, arrivals):
    complete = (FIXTURES / "film_1080p_x264_multi.mkv").read_bytes()
    start = (FIXTURES / "truncated.mkv").read_bytes()
    assert complete.startswith(start) and len(start) < len(complete)
    video = arrivals / "Un.Film.2001.1080p.BluRay.mkv"
    video.write_bytes(start)
    with autopilot:
        autopilot.wait_cycles(3)
        assert autopilot.taken == []
        with open(video, "ab") as out:
            out.write(complete[len(start):])
        autopilot.wait_for(lambda: autopilot.taken, "la prise du film")
    assert autopilot.taken == [{video.name: complete}]


def test_a_one_shot_pass_takes_what_has_been_still_for_the_settle_period(arrivals, tmp_path, processor, screen,
                                                                        monkeypatch):
    settle = 0.5
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", settle)
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    video.write_bytes(content(CHUNK))
    taken = []
    watcher = FolderWatcher(arrivals, taken.append)
    watcher.start(poll_interval=0.01)
    # Just written: its own times say it moved a moment ago.
    assert taken == []
    changed = video.stat().st_ctime_ns
    while time.time_ns() - changed <= settle * 1e9:
        threading.Event().wait(0.05)
    watcher.start(poll_interval=0.01)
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


def test_a_file_dated_in_the_future_settles_from_its_first_sighting(autopilot, arrivals, monkeypatch):
    # A network file system whose server clock runs ahead: the file's own
    # times tell nothing, the autopilot's memory of it does.
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", 2.0)
    video = arrivals / "Un.Film.2001.1080p.WEB.mkv"
    video.write_bytes(content(CHUNK))
    ahead = time.time_ns() + 3600 * 10**9
    os.utime(video, ns=(ahead, ahead))
    with autopilot:
        autopilot.wait_cycles(2)
        assert autopilot.taken == []
        autopilot.wait_for(lambda: autopilot.taken, "la prise du film")
    assert autopilot.taken == [{video.name: content(CHUNK)}]
