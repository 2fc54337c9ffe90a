"""Helpers of the torrent builder tests: test data and an independent check of written torrents."""
import hashlib
import os
from pathlib import Path

import torf
from torf import _flatbencode as bencode

MiB = 1048576
ANNOUNCE = "https://tracker.vexa.invalid/announce/passkey-5e3c9a7f"


def write_random(path, size, seed):
    """A file of `size` pseudo-random bytes, the same for the same seed."""
    path.parent.mkdir(parents=True, exist_ok=True)
    out = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest() * 64
        out += block
    path.write_bytes(bytes(out[:size]))
    return path


def read_torrent(torrent_path):
    """The torrent as torf reads it, plus the raw decoded metainfo."""
    raw = Path(torrent_path).read_bytes()
    decoded = bencode.decode(raw)
    # Canonical bencode (sorted keys, nothing extra): re-encoding gives the same bytes.
    assert bencode.encode(decoded) == raw
    return torf.Torrent.read(torrent_path), decoded


def assert_pieces_match(torrent, data_root):
    """Every piece hash equals SHA-1 of the matching bytes of the files on disk."""
    root = Path(data_root)
    if torrent.mode == "singlefile":
        paths = [root]
    else:
        paths = [root.joinpath(*Path(str(f)).parts[1:]) for f in torrent.files]
    data = b"".join(p.read_bytes() for p in paths)
    assert len(data) == torrent.size
    size = torrent.piece_size
    expected = [hashlib.sha1(data[i:i + size]).digest() for i in range(0, len(data), size)]
    assert list(torrent.hashes) == expected
    assert torrent.verify(str(root))


def listing(folder):
    return sorted(os.listdir(folder))
