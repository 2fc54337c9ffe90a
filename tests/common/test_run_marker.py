"""The run check behind undo journals and resumed releases: a run is
unfinished while its marker is there, names it, and the folder's torrent is
still the one it found when it began. The torrent is told by its bytes, not
by its inode and times."""
import os

import pytest

import _common_probe as probe

NAME = "Le.Film.2024.FRENCH.1080p.WEB.H264-ZORVAN"
OLD_TORRENT = b"d8:announce30:https://tracker.example/announce4:infod4:name4:film12:piece lengthi1048576eee"
NEW_TORRENT = OLD_TORRENT.replace(b"1048576", b"2097152")


@pytest.fixture(autouse=True)
def secret():
    probe.keep_secret(b"")


class Folder:
    """A release folder, its torrent and the marker of one run."""

    def __init__(self, root, torrent):
        self.path = root / NAME
        self.path.mkdir()
        self.torrent = self.path / f"{NAME}.torrent"
        self.marker = self.path / f".{NAME}.unfinished"
        if torrent is not None:
            self.torrent.write_bytes(torrent)
        self.run = probe.new_run_id()
        self.mark(self.run, probe.torrent_identity(bytes(self.path)))

    def mark(self, run, torrent_before):
        members = '  "kind": "single",\n  "videos": []\n}\n'
        self.marker.write_bytes(probe.marker_text(NAME.encode(), run, torrent_before, members))

    def unfinished(self):
        return probe.run_unfinished(bytes(self.marker), self.run)


def earlier_identity(torrent):
    """What earlier versions kept of the torrent: device, inode, size, times."""
    st = os.lstat(torrent)
    return ":".join(str(n) for n in (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns // 10**9,
                                     st.st_mtime_ns % 10**9, st.st_ctime_ns // 10**9, st.st_ctime_ns % 10**9))


def _nothing(folder):
    pass


def _no_marker(folder):
    folder.marker.unlink()


def _another_run(folder):
    folder.mark(probe.new_run_id(), probe.torrent_identity(bytes(folder.path)))


def _torrent_written(folder):
    # As the run writes it: a new file renamed over the old one.
    fresh = folder.path / ".fresh.tmp"
    fresh.write_bytes(NEW_TORRENT)
    os.rename(fresh, folder.torrent)


def _torrent_rewritten_in_place(folder):
    folder.torrent.write_bytes(NEW_TORRENT)


def _torrent_removed(folder):
    folder.torrent.unlink()


def _chmod_same_mode(folder):
    os.chmod(folder.torrent, os.stat(folder.torrent).st_mode & 0o7777)


def _hard_link_added_and_removed(folder):
    link = folder.path.parent / "watch.torrent"
    os.link(folder.torrent, link)
    link.unlink()


def _touched(folder):
    os.utime(folder.torrent, ns=(1, 1))


def _copied_back(folder):
    # Another inode with the same bytes (a client's copy put back).
    data = folder.torrent.read_bytes()
    folder.torrent.unlink()
    folder.torrent.write_bytes(data)


@pytest.mark.parametrize("torrent, change, unfinished", [
    (OLD_TORRENT, _nothing, True),
    (None, _nothing, True),
    (OLD_TORRENT, _no_marker, False),
    (OLD_TORRENT, _another_run, False),
    (OLD_TORRENT, _torrent_written, False),
    (None, _torrent_written, False),
    (OLD_TORRENT, _torrent_rewritten_in_place, False),
    (OLD_TORRENT, _torrent_removed, False),
    (OLD_TORRENT, _chmod_same_mode, True),
    (OLD_TORRENT, _hard_link_added_and_removed, True),
    (OLD_TORRENT, _touched, True),
    (OLD_TORRENT, _copied_back, True),
], ids=["same-run-and-torrent", "same-run-no-torrent", "no-marker", "another-run", "torrent-written",
        "torrent-written-where-none-was", "torrent-rewritten-in-place", "torrent-removed", "chmod-same-mode",
        "hard-link-added-and-removed", "touch", "same-bytes-on-another-inode"])
def test_a_run_is_unfinished_until_its_torrent_changes(tmp_path, torrent, change, unfinished):
    folder = Folder(tmp_path, torrent)
    change(folder)
    assert folder.unfinished() is unfinished


@pytest.mark.parametrize("change, unfinished", [
    (_nothing, True),
    (_torrent_written, False),
    (_no_marker, False),
], ids=["as-it-found-it", "torrent-written", "no-marker"])
def test_a_marker_of_an_earlier_version_is_read_by_the_torrents_inode_and_times(tmp_path, change, unfinished):
    folder = Folder(tmp_path, OLD_TORRENT)
    folder.mark(folder.run, earlier_identity(folder.torrent).encode())
    change(folder)
    assert folder.unfinished() is unfinished


def test_a_huge_file_at_the_torrents_name_is_read_only_in_part(tmp_path):
    folder = Folder(tmp_path, None)
    with open(folder.torrent, "wb") as f:
        f.truncate(1 << 40)
    folder.mark(folder.run, probe.torrent_identity(bytes(folder.path)))
    assert folder.unfinished() is True
    with open(folder.torrent, "r+b") as f:
        f.truncate((1 << 40) + 1)
    assert folder.unfinished() is False


@pytest.mark.parametrize("make", [
    lambda torrent: torrent.mkdir(),
    lambda torrent: os.mkfifo(torrent),
    lambda torrent: torrent.symlink_to(torrent.with_name("ailleurs")),
], ids=["folder", "fifo", "link"])
def test_a_torrent_name_that_is_no_file_is_no_torrent(tmp_path, make):
    folder = Folder(tmp_path, None)
    make(folder.torrent)
    assert folder.unfinished() is False
    folder.mark(folder.run, probe.torrent_identity(bytes(folder.path)))
    assert folder.unfinished() is True
    _torrent_removed(folder) if not folder.torrent.is_dir() else folder.torrent.rmdir()
    folder.torrent.write_bytes(NEW_TORRENT)
    assert folder.unfinished() is False
