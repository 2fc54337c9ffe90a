"""How far a video's structure reads, told from its headers alone: a file
that ends before its structure says is cut short, bytes that are no header
where one must be (zeros a download has not written yet) are unreadable.
The container is the one its first bytes say, whatever its name; an MP4 is
whole once every chunk its tables place is in the file, a fragmented one
once its fragments last as long as it says (or its random-access box ends
it), an OpenDML AVI once its super index points within the file. Every walk
stops at a bound its file's size sets."""
import struct

import pytest

import _common_probe as probe
from tests.container_files import (FTYP, MATROSKA_HEAD, SEGMENT, VOID, bdav_stream, box, chunk, ebml,
                                   fragmented_mp4, full_box, most_units, movie_header, opendml_avi,
                                   progressive_mp4, riff, sample_tables, track_box, transport_stream)

HEAD = MATROSKA_HEAD
CLUSTER = ebml(b"\x1f\x43\xb6\x75", ebml(b"\xe7", b"\x00\x01"))
MKV = HEAD + ebml(SEGMENT, CLUSTER)
MP4 = progressive_mp4()
MDAT = MP4.index(b"mdat") - 4
MP4_TO_END = progressive_mp4(media_to_end=True)
ZEROED_INDEX = progressive_mp4(index_tail=bytes(8))
MP4_INDEX_LAST = progressive_mp4(index_last=True)
AVI = riff(b"AVI ", chunk(b"LIST", b"hdrl" + b"h" * 20), chunk(b"LIST", b"movi" + chunk(b"00dc", b"f" * 33)),
           chunk(b"idx1", b"i" * 16))
TS = b"".join(b"\x47" + bytes([n]) * 187 for n in range(1, 6))
M2TS = bdav_stream(4)
ODML = opendml_avi()
ODML_FIRST = 8 + int.from_bytes(ODML[4:8], "little")
ODML_PLAIN = opendml_avi(super_index=False)
ODML_PLAIN_FIRST = 8 + int.from_bytes(ODML_PLAIN[4:8], "little")
LAST_INDEX = ODML.rindex(b"ix00")


def nested(kinds, depth):
    """Empty boxes each inside the next, the last of `kinds` outermost."""
    return b"".join(struct.pack(">I4s", 8 * (level + 1), kinds[level % len(kinds)])
                    for level in reversed(range(depth)))


MANY_TRACKS = FTYP + box(b"moov", movie_header(1000) + box(b"trak") * 65537) + box(b"free", bytes(5 << 20))
NESTED = nested([b"stbl", b"minf", b"mdia"], 300_000)


def fragmented(pieces=None, **options):
    head, fragments, tail = fragmented_mp4(**options)
    return head + b"".join(fragments[:pieces]) + (tail if pieces is None else b"")


RANDOM_ACCESS = fragmented(length=False, random_access=True)
FRAGMENTED_HEAD = fragmented_mp4()[0]
FRAGMENT = len(fragmented_mp4()[1][0])
# A 64-bit box size that an offset added to it would wrap past 2^64 to 4.
WRAPPING = FTYP + struct.pack(">I4sQ", 1, b"mdat", 2 ** 64 - len(FTYP) + 4)
WRAPPING += bytes(128 - len(WRAPPING))
CHUNK_PAST_2_64 = FTYP + box(b"moov", movie_header(1000) + track_box(
    1, 1000, sample_tables([2 ** 64 - 10], 1, [100], co64=True))) + box(b"mdat", bytes(100))


WALKS = [
    ("a.mp4", MP4, ("none", 0, 0, False)),
    # QuickTime's own: a user box typed with '©', a list ended by a zero word.
    ("a.mov", progressive_mp4(index_tail=box(b"\xa9nam", b"Un film") + bytes(4)), ("none", 0, 0, False)),
    # Zeros where the index's next box must be: not written yet.
    ("a.mov", ZEROED_INDEX, ("unreadable", ZEROED_INDEX.index(b"mdat") - 4 - 8, 0, False)),
    # Boxes nested as deep as the file allows: the walk goes only where the tables lie.
    ("a.mp4", FTYP + box(b"moov", movie_header(1000) + box(b"trak", NESTED)), ("none", 0, 0, False)),
    # More tracks than any film has: no film's index.
    ("a.mp4", MANY_TRACKS, ("unreadable", len(FTYP) + 8 + len(movie_header(1000)) + 65536 * 8, 0, False)),
    ("a.MOV", box(b"ftyp", b"qt  ") + box(b"moov", movie_header(600)) + box(b"mdat", b"d" * 50, large=True),
     ("none", 0, 0, False)),
    # A last box of size 0 runs to the end of the file: whole once it holds every chunk its tables place.
    ("a.m4v", MP4_TO_END, ("none", 0, 0, False)),
    ("a.m4v", MP4_TO_END[:len(MP4_TO_END) // 2], ("cut_short", len(MP4_TO_END) // 2, len(MP4_TO_END), False)),
    ("a.m4v", MP4_TO_END[:-1], ("cut_short", len(MP4_TO_END) - 1, len(MP4_TO_END), False)),
    # Its index after its media, stopped right after the media: nothing places the media, nothing says it is all.
    ("a.mp4", MP4_INDEX_LAST, ("none", 0, 0, False)),
    ("a.mp4", MP4_INDEX_LAST[:MP4_INDEX_LAST.index(b"moov") - 4],
     ("cut_short", MP4_INDEX_LAST.index(b"moov") - 4, 0, False)),
    ("a.mp4", FTYP + struct.pack(">I4s", 0, b"mdat") + b"d" * 99, ("cut_short", len(FTYP) + 107, 0, False)),
    ("a.mp4", MP4[:-30], ("cut_short", MDAT, len(MP4), False)),
    ("a.mp4", box(b"ftyp") + box(b"mdat", b"d" * 50, large=True)[:-20], ("cut_short", 8, 8 + 66, False)),
    ("a.mp4", MP4[:MDAT + 4], ("cut_short", MDAT, 0, False)),
    # Zeros where a header must be: no size 0 of a box without a type.
    ("a.mp4", box(b"ftyp") + bytes(40), ("unreadable", 8, 0, False)),
    ("a.mp4", box(b"ftyp") + struct.pack(">I4s", 4, b"free") + b"xxxx", ("unreadable", 8, 0, False)),
    # A hostile 64-bit size wraps nothing: no file is that large.
    ("a.mp4", WRAPPING, ("unreadable", len(FTYP), 0, False)),
    ("a.mp4", CHUNK_PAST_2_64, ("unreadable", CHUNK_PAST_2_64.index(b"co64") - 4, 0, False)),
    # A table that says more entries than its box holds.
    ("a.mp4", MP4.replace(struct.pack(">4sII", b"stsz", 0, 0) + struct.pack(">I", 40),
                          struct.pack(">4sII", b"stsz", 0, 0) + struct.pack(">I", 2 ** 32 - 1)),
     ("unreadable", MP4.index(b"stsz") - 4, 0, False)),
    # Fragmented: whole once its fragments reach the length `mehd` gives, or
    # with its random-access box at the end; otherwise whole so far.
    ("a.mp4", fragmented(), ("none", 0, 0, False)),
    ("a.mp4", fragmented(durations_in="tfhd"), ("none", 0, 0, False)),
    ("a.mp4", fragmented(durations_in="trex", decode_times=False), ("none", 0, 0, False)),
    ("a.mp4", fragmented(pieces=3), ("none", 0, 0, True)),
    ("a.mp4", fragmented(pieces=3, durations_in="trex", decode_times=False), ("none", 0, 0, True)),
    ("a.mp4", fragmented(length=False), ("none", 0, 0, True)),
    ("a.mp4", fragmented(length=False, random_access=True), ("none", 0, 0, False)),
    # Their boundaries, one unit either side: the length in `mehd` (in the
    # movie's ticks) and the size `mfro` gives its own box.
    ("a.mp4", fragmented(length_shift=-1), ("none", 0, 0, False)),
    ("a.mp4", fragmented(length_shift=1), ("none", 0, 0, True)),
    ("a.mp4", fragmented(last_sample_short=1), ("none", 0, 0, True)),
    ("a.mp4", fragmented(length=False, random_access=True, mfro_shift=1), ("none", 0, 0, True)),
    ("a.mp4", fragmented(length=False, random_access=True, mfro_shift=-1), ("none", 0, 0, True)),
    ("a.mp4", RANDOM_ACCESS[:-16], ("cut_short", RANDOM_ACCESS.rindex(b"mfra") - 4, len(RANDOM_ACCESS), False)),
    ("a.mp4", fragmented(pieces=2)[:-10], ("cut_short", len(FRAGMENTED_HEAD) + 2 * FRAGMENT - 8 - 1500,
                                           len(FRAGMENTED_HEAD) + 2 * FRAGMENT, False)),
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
    # OpenDML: every RIFF chunk whole, and yet the super index points past the end.
    ("a.avi", ODML, ("none", 0, 0, False)),
    ("a.avi", ODML[:ODML_FIRST], ("cut_short", ODML_FIRST, len(ODML), False)),
    ("a.avi", ODML[:len(ODML) - (len(ODML) - ODML_FIRST) // 2],
     ("cut_short", len(ODML) - (len(ODML) - ODML_FIRST) // 2, len(ODML), False)),
    ("a.avi", ODML[:LAST_INDEX] + bytes(len(ODML) - LAST_INDEX), ("unreadable", LAST_INDEX, 0, False)),
    # Without one, more frames than the first chunk's need an AVIX chunk.
    ("a.avi", ODML_PLAIN, ("none", 0, 0, False)),
    ("a.avi", ODML_PLAIN[:ODML_PLAIN_FIRST], ("cut_short", ODML_PLAIN_FIRST, 0, False)),
    ("a.ts", TS, ("none", 0, 0, False)),
    ("a.ts", TS[:-100], ("cut_short", 4 * 188, 0, False)),
    ("a.ts", TS[:-188] + bytes(188), ("unreadable", 4 * 188, 0, False)),
    ("a.m2ts", M2TS, ("none", 0, 0, False)),
    # Packets of 188 bytes named as 192-byte ones: walked as what they are.
    ("a.m2ts", TS[:3 * 192], ("cut_short", 3 * 188, 0, False)),
    ("a.mkv", MKV, ("none", 0, 0, False)),
    # A live recording's segment, of unknown size: whole so far.
    ("a.webm", HEAD + ebml(SEGMENT, CLUSTER, unknown=True), ("none", 0, 0, True)),
    ("a.mkv", MKV[:-3], ("cut_short", len(HEAD), len(HEAD) + 12 + len(CLUSTER), False)),
    # No structure to walk: the hole test alone decides.
    ("a.wmv", b"\0" * 10, ("none", 0, 0, False)),
    # The name lies: the bytes say which walk.
    ("a.mkv", MP4, ("none", 0, 0, False)),
    ("a.mkv", MP4[:-30], ("cut_short", MDAT, len(MP4), False)),
    ("a.mp4", MKV, ("none", 0, 0, False)),
    ("a.avi", MKV, ("none", 0, 0, False)),
    ("a.avi", MKV[:-3], ("cut_short", len(HEAD), len(HEAD) + 12 + len(CLUSTER), False)),
    ("a.mkv", TS, ("none", 0, 0, False)),
    ("a.mkv", TS[:-100], ("cut_short", 4 * 188, 0, False)),
    ("a.ts", M2TS, ("none", 0, 0, False)),
    ("a.mp4", ODML, ("none", 0, 0, False)),
    ("a.wmv", MKV[:-3], ("cut_short", len(HEAD), len(HEAD) + 12 + len(CLUSTER), False)),
    # Bytes that say nothing (not written yet): the name's walk.
    ("a.mkv", bytes(400), ("unreadable", 0, 0, False)),
    ("a.mp4", bytes(400), ("unreadable", 0, 0, False)),
]


@pytest.mark.parametrize("name, data, reach", WALKS, ids=[f"{n}-{name}" for n, (name, _, _) in enumerate(WALKS)])
def test_structure_reads_to_its_end(tmp_path, name, data, reach):
    path = tmp_path / name
    path.write_bytes(data)
    assert probe.walk_to_end(bytes(path)) == reach


def at_bound(fixed, build):
    """The number of repeated units that, with `fixed` others, makes the
    file built by `build` count exactly its bound, one more passing it."""
    count = most_units(len(build(0))) - fixed
    while not (fixed + count == most_units(len(build(count)))
               and fixed + count + 1 > most_units(len(build(count + 1)))):
        count += 1
    return count


def matroska_voids(count):
    return MATROSKA_HEAD + ebml(SEGMENT, VOID * count)


def iso_frees(count):
    return FTYP + box(b"moov", movie_header(1000)) + box(b"free") * count


def avi_junk(count):
    return riff(b"AVI ", *[chunk(b"JUNK", b"")] * count)


# Each walk's units before the repeated ones: the EBML header and the
# segment; ftyp, moov and its mvhd; the RIFF chunk.
BOUNDS = [("a.mkv", matroska_voids, 2, lambda n: len(MATROSKA_HEAD) + 12 + 2 * n),
          ("a.mp4", iso_frees, 3, lambda n: len(iso_frees(0)) + 8 * n),
          ("a.avi", avi_junk, 1, lambda n: 12 + 8 * n)]


@pytest.mark.parametrize("field_bits, sample_size", [(16, 997), (8, 200), (4, 8)])
def test_compact_sample_sizes_are_checked_against_the_end(tmp_path, field_bits, sample_size):
    """Sizes in a compact table (`stz2`) place the media as `stsz` ones do: a
    file cut at 60 % whose media box runs to the end is cut short."""
    whole = progressive_mp4(sample_size=sample_size, media_to_end=True, field_bits=field_bits)
    path = tmp_path / "a.mp4"
    path.write_bytes(whole)
    assert probe.walk_to_end(bytes(path)) == ("none", 0, 0, False)
    path.write_bytes(whole[:len(whole) * 6 // 10])
    reach, at, end, _ = probe.walk_to_end(bytes(path))
    assert (reach, end) == ("cut_short", len(whole))


@pytest.mark.parametrize("name, build, fixed, offset_of", BOUNDS, ids=["matroska", "iso", "avi"])
def test_every_walk_stops_at_its_bound(tmp_path, name, build, fixed, offset_of):
    count = at_bound(fixed, build)
    path = tmp_path / name
    path.write_bytes(build(count))
    assert probe.walk_to_end(bytes(path)) == ("none", 0, 0, False)
    path.write_bytes(build(count + 1))
    assert probe.walk_to_end(bytes(path)) == ("unreadable", offset_of(count), 0, False)


def test_the_layout_walk_of_the_clean_up_stops_at_its_bound_too(tmp_path):
    # The walk that maps a video before a clean-up or a placement counts its
    # elements against the same bound: past it, no layout rather than a walk
    # as long as a planted file asks.
    count = at_bound(2, matroska_voids)
    path = tmp_path / "a.mkv"
    path.write_bytes(matroska_voids(count))
    assert probe.matroska_layout(bytes(path)) == (len(matroska_voids(count)), [], False)
    path.write_bytes(matroska_voids(count + 1))
    assert probe.matroska_layout(bytes(path)) is None


def test_a_flood_of_void_elements_is_no_film(tmp_path):
    # 16 million empty padding elements: read as far as the bound, not to the end.
    path = tmp_path / "a.mkv"
    data = matroska_voids(16_000_000)
    path.write_bytes(data)
    bound = most_units(len(data))
    assert probe.walk_to_end(bytes(path)) == ("unreadable", len(MATROSKA_HEAD) + 12 + 2 * (bound - 2), 0, False)
