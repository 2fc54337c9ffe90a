"""A file that fails in the autopilot waits for a change or for its back-off,
and its failure is logged and shown once for each state of the file."""
import os

import pytest

from core import watcher as watcher_module
from core.watcher import FolderWatcher

from fake_clock import Clock
from watch_tree import grow, make_file

FAILURE_LINE = "  [X] Erreur lors du traitement : en-tête EBML illisible"


class EveryFileReady(Clock):
    def run(self, watcher, end, poll=1.0):
        # Readiness is another matter: every file is ready here.
        watcher.is_file_ready = lambda *args, **kw: True
        watcher.are_files_ready = lambda *args, **kw: True
        super().run(watcher, end, poll)


@pytest.fixture
def clock(monkeypatch):
    monkeypatch.setattr(watcher_module, "FAILURE_RETRY_SECONDS", 10.0, raising=False)
    monkeypatch.setattr(watcher_module, "FAILURE_RETRY_MAX_SECONDS", 40.0, raising=False)
    return EveryFileReady(monkeypatch)


@pytest.fixture
def arrivals(tmp_path):
    return tmp_path / "arrivals"


class Failing:
    """The launcher's callback on a corrupt file: it fails, and remembers when it was called."""

    def __init__(self, clock, succeed_from=None):
        self.clock = clock
        self.tries = []
        self.succeed_from = succeed_from

    def __call__(self, path):
        self.tries.append(self.clock.elapsed)
        if self.succeed_from is not None and self.clock.elapsed >= self.succeed_from:
            # A finished loose release: its torrent and NFO beside it.
            for suffix in (".torrent", ".nfo"):
                path.with_suffix(suffix).write_text("x")
            return {"release_name": path.stem}
        raise ValueError("en-tête EBML illisible")


def log_count(watcher):
    return watcher.log_file.read_text(encoding="utf-8").count("-" * 60) if watcher.log_file.exists() else 0


def test_a_file_that_keeps_failing_is_tried_again_after_a_doubling_back_off(arrivals, processor, screen, clock):
    make_file(arrivals / "Corrompu.2019.mkv")
    callback = Failing(clock)
    watcher = FolderWatcher(arrivals, callback)
    clock.run(watcher, end=200)
    # 10 s, then 20, then 40, the longest.
    assert callback.tries == [0, 10, 30, 70, 110, 150, 190]
    assert log_count(watcher) == 1 and watcher.failures == 1
    shown = screen.getvalue().splitlines()
    assert shown.count(FAILURE_LINE) == 1
    repeats = [line for line in shown if line.startswith("  -> Échec identique, déjà consigné")]
    assert repeats == [f"  -> Échec identique, déjà consigné : nouvel essai dans {n} s, ou dès que le fichier change."
                       for n in (20, 40, 40, 40, 40, 40)]
    assert "Corrompu.2019.mkv" not in watcher.processed_files
    # A new start tries once more, and tells the failure again.
    watcher.start()
    assert len(callback.tries) == 8 and log_count(watcher) == 2 and watcher.failures == 1


def touch(path):
    stat = path.stat()
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1))


@pytest.mark.parametrize("change", [grow, touch])
def test_a_failed_file_that_changes_is_tried_at_the_next_pass(arrivals, processor, screen, clock, change):
    film = make_file(arrivals / "Corrompu.2019.mkv")
    callback = Failing(clock)
    watcher = FolderWatcher(arrivals, callback)
    clock.at(3, lambda: change(film))
    clock.run(watcher, end=8)
    assert callback.tries == [0, 3]
    # Each state of the file is told once.
    assert log_count(watcher) == 2 and watcher.failures == 2
    assert screen.getvalue().splitlines().count(FAILURE_LINE) == 2


def test_a_file_that_succeeds_after_its_back_off_is_processed(arrivals, processor, screen, clock):
    make_file(arrivals / "Corrompu.2019.mkv")
    callback = Failing(clock, succeed_from=10)
    watcher = FolderWatcher(arrivals, callback)
    clock.run(watcher, end=40)
    assert callback.tries == [0, 10]
    assert "Corrompu.2019.mkv" in watcher.processed_files
    assert log_count(watcher) == 1


def test_a_failing_pack_waits_and_is_tried_again_when_an_episode_joins(arrivals, processor, screen, clock):
    for number in (1, 2):
        make_file(arrivals / f"Dark.S01E0{number}.mkv")
    tries = []

    def broken(files):
        tries.append((clock.elapsed, sorted(f.name for f in files)))
        raise RuntimeError("mkvpropedit absent")

    processor.pack_result = broken
    # The third episode lands while the pack waits out its back-off.
    clock.at(4, lambda: make_file(arrivals / "Dark.S01E03.mkv"))
    watcher = FolderWatcher(arrivals, print)
    clock.run(watcher, end=16)
    two = ["Dark.S01E01.mkv", "Dark.S01E02.mkv"]
    three = two + ["Dark.S01E03.mkv"]
    # The pack of three fails afresh, then once more in the same state after its back-off.
    assert tries == [(0, two), (4, three), (14, three)]
    assert log_count(watcher) == 2 and watcher.failures == 2
    shown = screen.getvalue().splitlines()
    assert shown.count("  [X] Erreur lors du traitement du Season Pack : mkvpropedit absent") == 2
    assert [line for line in shown if "Échec identique" in line] == [
        "  -> Échec identique, déjà consigné : nouvel essai dans 20 s, ou dès qu'un épisode change."]
