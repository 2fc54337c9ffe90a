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


def grow(path, data=b"x"):
    """Appends to the file, as a download tool does."""
    with open(path, "ab") as file:
        file.write(data)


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


def element(ident, payload):
    """One EBML element: its ID, its size on 8 bytes, its payload."""
    return ident + b"\x01" + len(payload).to_bytes(7, "big") + payload


# The size of an element still being written: all value bits set.
UNKNOWN_SIZE = b"\x01\xff\xff\xff\xff\xff\xff\xff"


def live_matroska(clusters, block=4096):
    """A Matroska stream as a live recorder writes it, the segment and every
    cluster of unknown size: (its head, [each cluster's bytes])."""
    head = (element(b"\x1a\x45\xdf\xa3", element(b"\x42\x82", b"matroska"))
            + b"\x18\x53\x80\x67" + UNKNOWN_SIZE
            + element(b"\x15\x49\xa9\x66", element(b"\x2a\xd7\xb1", (1000000).to_bytes(3, "big")))
            + element(b"\x16\x54\xae\x6b", element(b"\xae", element(b"\xd7", b"\x01") + element(b"\x83", b"\x01")
                                                    + element(b"\x86", b"V_MPEG4/ISO/AVC"))))
    frames = [b"\x81\x00\x00\x80" + bytes([n % 251]) * block for n in range(2)]
    return head, [b"\x1f\x43\xb6\x75" + UNKNOWN_SIZE + element(b"\xe7", n.to_bytes(2, "big"))
                  + b"".join(element(b"\xa3", frame) for frame in frames) for n in range(clusters)]
