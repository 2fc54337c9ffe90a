"""Arrival trees for the watcher tests, built in a temporary folder."""
import pathlib

from core.watcher import DOWNLOAD_TEMP_SUFFIXES

MATROSKA_SUFFIXES = (".mkv", ".webm")


def whole_matroska(size):
    """The smallest whole Matroska structure of `size` bytes (10 or more): an
    EBML header padded with "v", then an empty segment."""
    padding = size - 10
    if padding <= 126:
        header = bytes([0x1A, 0x45, 0xDF, 0xA3, 0x80 | padding])
    else:
        padding -= 7
        header = bytes([0x1A, 0x45, 0xDF, 0xA3, 0x01]) + padding.to_bytes(7, "big")
    return header + b"v" * padding + bytes([0x18, 0x53, 0x80, 0x67, 0x80])


def make_file(path, size=16):
    """A video of `size` bytes: a whole Matroska file for an MKV or WebM name,
    or a download of one (the autopilot takes no MKV whose structure does not
    read to its end), else `size` bytes "v"."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    finished = pathlib.Path(next((path.name[:-len(s)] for s in DOWNLOAD_TEMP_SUFFIXES if path.name.endswith(s)),
                                 path.name))
    whole = finished.suffix.lower() in MATROSKA_SUFFIXES and size >= 10
    path.write_bytes(whole_matroska(size) if whole else b"v" * size)
    return path


def make_release(folder, name=None, torrent=True, nfo=True):
    """A finished release folder: its torrent and NFO beside the video."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    stem = name or folder.name
    if torrent:
        (folder / f"{stem}.torrent").write_bytes(b"d4:infoe")
    if nfo:
        (folder / f"{stem}.nfo").write_text("nfo", encoding="utf-8")
    return folder
