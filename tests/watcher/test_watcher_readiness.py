import os
import threading

import pytest

from core.watcher import FolderWatcher

from watch_tree import make_file


@pytest.fixture
def watcher(tmp_path):
    (tmp_path / "arrivals").mkdir()
    return FolderWatcher(tmp_path / "arrivals", lambda path: None)


def test_an_empty_list_is_not_ready(watcher, sleeps):
    assert watcher.are_files_ready([]) is False
    assert sleeps.calls == []


@pytest.mark.parametrize("name", [f"Film.mkv{s}" for s in (".part", ".crdownload", ".tmp", ".filepart",
                                                           ".!qB", ".downloading")])
def test_download_suffixes(watcher, tmp_path, sleeps, name):
    assert watcher.are_files_ready([make_file(tmp_path / name)]) is False
    assert sleeps.calls == []


def test_suffix_test_is_case_sensitive(watcher, tmp_path, sleeps):
    assert watcher.are_files_ready([make_file(tmp_path / "Film.mkv.PART")]) is True
    assert sleeps.calls == [0.5]


def test_a_missing_file_ends_the_test(watcher, tmp_path, sleeps):
    first = make_file(tmp_path / "a.mkv")
    assert watcher.are_files_ready([first, tmp_path / "absent.mkv", first]) is False
    assert sleeps.calls == []


def test_a_zero_size_file_is_not_ready(watcher, tmp_path, sleeps):
    files = [make_file(tmp_path / "a.mkv"), make_file(tmp_path / "b.mkv", size=0)]
    assert watcher.are_files_ready(files) is False
    assert sleeps.calls == []


def test_a_file_that_cannot_be_read(watcher, tmp_path, sleeps):
    folder = tmp_path / "dossier.mkv"
    folder.mkdir()
    assert watcher.are_files_ready([folder]) is False
    assert sleeps.calls == []


@pytest.mark.parametrize("writer", [False, True], ids=["no-writer", "a-silent-writer"])
def test_a_fifo_named_as_a_video_is_not_ready_at_once(watcher, tmp_path, sleeps, writer):
    fifo = tmp_path / "x.mkv"
    os.mkfifo(fifo)
    held = os.open(fifo, os.O_RDWR) if writer else None
    answers = []
    call = threading.Thread(target=lambda: answers.append(watcher.are_files_ready([fifo])))
    call.start()
    call.join(timeout=60)
    stuck = call.is_alive()
    if stuck:
        # A byte from a writer lets a waiting open and its read go.
        unblock = os.open(fifo, os.O_RDWR)
        os.write(unblock, b"x")
        os.close(unblock)
        call.join()
    if held is not None:
        os.close(held)
    assert not stuck and answers == [False]
    assert sleeps.calls == []


def test_a_file_growing_during_the_wait(watcher, tmp_path, sleeps):
    video = make_file(tmp_path / "a.mkv")

    def writer():
        with open(video, "ab") as out:
            out.write(b"+")

    def grow_from_a_thread():
        thread = threading.Thread(target=writer)
        thread.start()
        thread.join()

    sleeps.actions.append(grow_from_a_thread)
    assert watcher.are_files_ready([make_file(tmp_path / "b.mkv"), video]) is False
    assert sleeps.calls == [0.5]


def test_a_file_vanishing_during_the_wait(watcher, tmp_path, sleeps):
    video = make_file(tmp_path / "a.mkv")
    sleeps.actions.append(video.unlink)
    assert watcher.are_files_ready([video]) is False


def test_a_pack_of_stable_files_waits_once(watcher, tmp_path, sleeps):
    files = [make_file(tmp_path / f"e{i}.mkv", size=10 + i) for i in range(10)]
    assert watcher.are_files_ready(files, wait_interval=2) is True
    assert sleeps.calls == [2.0]


def test_single_file(watcher, tmp_path, sleeps):
    assert watcher.is_file_ready(make_file(tmp_path / "a.mkv")) is True
    assert watcher.is_file_ready(str(tmp_path / "absent.mkv")) is False
    assert sleeps.calls == [0.5]


def test_directory(watcher, tmp_path, sleeps):
    folder = tmp_path / "rel"
    make_file(folder / "a.nfo")
    make_file(folder / "cover.jpg")
    assert watcher.is_directory_ready(folder) is False
    assert watcher.is_directory_ready(tmp_path / "absent") is False
    assert sleeps.calls == []
    make_file(folder / "sub" / "e1.MKV")
    assert watcher.is_directory_ready(folder, 1) is True
    assert sleeps.calls == [1.0]
    watcher.valid_extensions.add(".part")
    make_file(folder / "e2.mkv.part")
    assert watcher.is_directory_ready(folder) is False


@pytest.mark.parametrize("call, argument", [
    (lambda w: w.are_files_ready(("a.mkv",)), "file_paths"),
    (lambda w: w.are_files_ready([], wait_interval="1"), "wait_interval"),
    (lambda w: w.is_file_ready("a.mkv", wait_interval=None), "wait_interval"),
    (lambda w: w.is_directory_ready("x", wait_interval=[]), "wait_interval"),
])
def test_argument_kinds(watcher, call, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        call(watcher)


def test_readiness_leaves_files_alone(watcher, tmp_path, sleeps):
    video = make_file(tmp_path / "a.mkv")
    before = os.stat(video)
    watcher.are_files_ready([video])
    after = os.stat(video)
    assert (before.st_size, before.st_mtime_ns) == (after.st_size, after.st_mtime_ns)


def test_a_file_written_at_a_fixed_size_during_the_wait(watcher, tmp_path, sleeps):
    video = make_file(tmp_path / "a.mkv", size=16)
    # Pre-allocated a while ago, as download tools do from the first second.
    os.utime(video, ns=(1_000_000_000, 1_000_000_000))

    def write_in_place():
        # The tool fills the pre-allocated file: the size stays.
        with open(video, "r+b") as out:
            out.write(b"V")

    sleeps.actions.append(write_in_place)
    assert watcher.are_files_ready([make_file(tmp_path / "b.mkv"), video]) is False
    assert video.stat().st_size == 16 and sleeps.calls == [0.5]
