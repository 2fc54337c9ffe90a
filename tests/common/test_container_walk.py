"""How far a video's structure reads, told from its headers alone: a file
that ends before its structure says is cut short, bytes that are no header
where one must be (zeros a download has not written yet) are unreadable."""
import struct

import pytest

import _common_probe as probe


def box(kind, payload=b"", large=False):
    """An ISO media box, with a 64-bit size when `large`."""
    if large:
        return struct.pack(">I4sQ", 1, kind, 16 + len(payload)) + payload
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def chunk(code, data):
    return code + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff(form, *chunks):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def ebml(ident, payload, unknown=False):
    size = b"\x01\xff\xff\xff\xff\xff\xff\xff" if unknown else b"\x01" + len(payload).to_bytes(7, "big")
    return ident + size + payload


HEAD = ebml(b"\x1a\x45\xdf\xa3", ebml(b"\x42\x82", b"matroska"))
CLUSTER = ebml(b"\x1f\x43\xb6\x75", ebml(b"\xe7", b"\x00\x01"))
MP4 = box(b"ftyp", b"isom" * 4) + box(b"moov", b"m" * 40) + box(b"mdat", b"d" * 100)
MDAT = MP4.index(b"mdat") - 4
AVI = riff(b"AVI ", chunk(b"LIST", b"hdrl" + b"h" * 20), chunk(b"LIST", b"movi" + chunk(b"00dc", b"f" * 33)),
           chunk(b"idx1", b"i" * 16))
TS = b"".join(b"\x47" + bytes([n]) * 187 for n in range(1, 6))


@pytest.mark.parametrize("name, data, reach", [
    ("a.mp4", MP4, ("none", 0, 0, False)),
    ("a.MOV", box(b"ftyp", b"qt  ") + box(b"mdat", b"d" * 50, large=True), ("none", 0, 0, False)),
    # A last box of size 0 runs to the end of the file.
    ("a.m4v", box(b"ftyp") + struct.pack(">I4s", 0, b"mdat") + b"d" * 99, ("none", 0, 0, False)),
    ("a.mp4", MP4[:-30], ("cut_short", MDAT, len(MP4), False)),
    ("a.mp4", box(b"ftyp") + box(b"mdat", b"d" * 50, large=True)[:-20], ("cut_short", 8, 8 + 66, False)),
    ("a.mp4", MP4[:MDAT + 4], ("cut_short", MDAT, 0, False)),
    # Zeros where a header must be: no size 0 of a box without a type.
    ("a.mp4", box(b"ftyp") + bytes(40), ("unreadable", 8, 0, False)),
    ("a.mp4", box(b"ftyp") + struct.pack(">I4s", 4, b"free") + b"xxxx", ("unreadable", 8, 0, False)),
    ("a.avi", AVI, ("none", 0, 0, False)),
    # Past the first gigabyte, AVIX chunks follow the first.
    ("a.avi", AVI + riff(b"AVIX", chunk(b"LIST", b"movi" + chunk(b"00dc", b"g" * 8))), ("none", 0, 0, False)),
    # The pad byte of a last chunk of odd size may be left out.
    ("a.avi", riff(b"AVI ", chunk(b"LIST", b"hdrl"), b"JUNK" + struct.pack("<I", 5) + b"j" * 5), ("none", 0, 0, False)),
    ("a.avi", AVI[:len(AVI) * 7 // 10], ("cut_short", 0, len(AVI), False)),
    ("a.avi", AVI + riff(b"AVIX", chunk(b"LIST", b"movi" + b"g" * 40))[:30],
     ("cut_short", len(AVI), len(AVI) + 8 + 4 + 8 + 44, False)),
    ("a.avi", AVI[:-24] + bytes(24), ("unreadable", len(AVI) - 24, 0, False)),
    ("a.avi", AVI + b"junk" * 5, ("unreadable", len(AVI), 0, False)),
    ("a.avi", riff(b"AVIX", chunk(b"LIST", b"movi")), ("unreadable", 0, 0, False)),
    ("a.ts", TS, ("none", 0, 0, False)),
    ("a.ts", TS[:-100], ("cut_short", 4 * 188, 0, False)),
    ("a.ts", TS[:-188] + bytes(188), ("unreadable", 4 * 188, 0, False)),
    ("a.m2ts", b"".join(b"\0\0\0\1\x47" + b"p" * 187 for _ in range(3)), ("none", 0, 0, False)),
    ("a.m2ts", TS[:3 * 192], ("unreadable", 0, 0, False)),
    ("a.mkv", HEAD + ebml(b"\x18\x53\x80\x67", CLUSTER), ("none", 0, 0, False)),
    # A live recording's segment, of unknown size: whole so far.
    ("a.webm", HEAD + ebml(b"\x18\x53\x80\x67", CLUSTER, unknown=True), ("none", 0, 0, True)),
    ("a.mkv", (HEAD + ebml(b"\x18\x53\x80\x67", CLUSTER))[:-3], ("cut_short", len(HEAD), len(HEAD) + 12 + len(CLUSTER),
                                                                False)),
    # No structure to walk: the hole test alone decides.
    ("a.wmv", b"\0" * 10, ("none", 0, 0, False)),
])
def test_structure_reads_to_its_end(tmp_path, name, data, reach):
    path = tmp_path / name
    path.write_bytes(data)
    assert probe.walk_to_end(bytes(path)) == reach
