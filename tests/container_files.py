"""Small video files built byte by byte, as their writers lay them out: an
MP4 whose sample tables place its chunks (its media box sized or running to
the end of the file), a fragmented MP4, an OpenDML AVI of several RIFF
chunks, MPEG transport stream packets. Each builder returns the file's
bytes, or the pieces a writer appends one after the other."""
import struct


def box(kind, payload=b"", large=False):
    """An ISO media box, with a 64-bit size when `large`."""
    if large:
        return struct.pack(">I4sQ", 1, kind, 16 + len(payload)) + payload
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, payload, version=0, flags=0):
    return box(kind, bytes([version]) + flags.to_bytes(3, "big") + payload)


FTYP = box(b"ftyp", b"isom\0\0\2\0isomiso2avc1mp41")


def movie_header(timescale, duration=0):
    return full_box(b"mvhd", struct.pack(">IIII", 0, 0, timescale, duration) + bytes(80))


def track_box(track_id, timescale, tables=b""):
    tkhd = full_box(b"tkhd", struct.pack(">IIIII", 0, 0, track_id, 0, 0) + bytes(60), flags=3)
    mdhd = full_box(b"mdhd", struct.pack(">IIIIHH", 0, 0, timescale, 0, 0x55C4, 0))
    stbl = box(b"stbl", tables)
    return box(b"trak", tkhd + box(b"mdia", mdhd + box(b"minf", stbl)))


def compact_sizes(sizes, field_bits):
    """The sizes as `stz2` holds them: fields of 4 (two a byte, the first
    in the high half), 8 or 16 bits."""
    if field_bits == 4:
        padded = list(sizes) + [0] * (len(sizes) % 2)
        fields = bytes(high << 4 | low for high, low in zip(padded[::2], padded[1::2]))
    else:
        fields = b"".join(s.to_bytes(field_bits // 8, "big") for s in sizes)
    return full_box(b"stz2", struct.pack(">II", field_bits, len(sizes)) + fields)


def sample_tables(offsets, per_chunk, sizes, co64=False, field_bits=32):
    """`field_bits` other than 32: the sizes in a compact table (`stz2`)."""
    runs = full_box(b"stsc", struct.pack(">IIII", 1, 1, per_chunk, 1))
    stsz = (full_box(b"stsz", struct.pack(">II", 0, len(sizes)) + b"".join(struct.pack(">I", s) for s in sizes))
            if field_bits == 32 else compact_sizes(sizes, field_bits))
    if co64:
        chunks = full_box(b"co64", struct.pack(">I", len(offsets)) + b"".join(struct.pack(">Q", o) for o in offsets))
    else:
        chunks = full_box(b"stco", struct.pack(">I", len(offsets)) + b"".join(struct.pack(">I", o) for o in offsets))
    return runs + stsz + chunks


def progressive_mp4(samples=40, per_chunk=4, sample_size=997, media_to_end=False, index_last=False, index_tail=b"",
                    field_bits=32):
    """A movie of one track, its chunks one after the other in its media
    box: its index (`moov`) first, or after the media when `index_last`. With
    `media_to_end`, the media box is the last box and has size 0.
    `index_tail` ends the index's own list of boxes."""
    sizes = [sample_size + n % 7 for n in range(samples)]
    chunks = [sizes[i:i + per_chunk] for i in range(0, samples, per_chunk)]
    media = b"".join(bytes([n % 251 + 1]) * size for n, size in enumerate(sizes))

    def moov(offsets):
        return box(b"moov", movie_header(1000) + track_box(1, 1000, sample_tables(offsets, per_chunk, sizes,
                                                                                  field_bits=field_bits))
                   + index_tail)

    def offsets_from(start):
        found, at = [], start
        for chunk in chunks:
            found.append(at)
            at += sum(chunk)
        return found

    mdat_header = struct.pack(">I4s", 0 if media_to_end else 8 + len(media), b"mdat")
    if index_last:
        assert not media_to_end
        return FTYP + mdat_header + media + moov(offsets_from(len(FTYP) + 8))
    head = len(FTYP) + len(moov([0] * len(chunks)))
    return FTYP + moov(offsets_from(head + 8)) + mdat_header + media


TRACK_SCALE, MOVIE_SCALE, SAMPLE_TICKS = 90000, 1000, 3600


def fragmented_mp4(fragments=4, samples=5, length=True, random_access=False, durations_in="trun",
                   decode_times=True, length_shift=0, mfro_shift=0, last_sample_short=0):
    """A fragmented movie (`mvex` in its `moov`) of one track whose time
    scale is not the movie's: (head, [each fragment: moof + mdat], tail).
    `length` writes the whole duration in `mehd`; `random_access` ends the
    file with its `mfra`. Sample durations come from each `trun`, the
    `tfhd` defaults or the `trex` ones (`durations_in`). `length_shift` and
    `mfro_shift` add to the length `mehd` says and to the size `mfro` says;
    `last_sample_short` ticks come off the last sample's duration (`trun`)."""
    mehd = full_box(b"mehd", struct.pack(">I", fragments * samples * SAMPLE_TICKS * MOVIE_SCALE // TRACK_SCALE
                                         + length_shift))
    trex_duration = SAMPLE_TICKS if durations_in == "trex" else 0
    trex = full_box(b"trex", struct.pack(">IIIII", 1, 1, trex_duration, 0, 0))
    mvex = box(b"mvex", (mehd if length else b"") + trex)
    head = FTYP + box(b"moov", movie_header(MOVIE_SCALE) + track_box(1, TRACK_SCALE, sample_tables([], 1, []))
                      + mvex)
    pieces = []
    for n in range(fragments):
        data = bytes([n + 1]) * (samples * 300)
        tfhd_flags = 0x020000 | (0x08 if durations_in == "tfhd" else 0)
        tfhd = full_box(b"tfhd", struct.pack(">I", 1) + (struct.pack(">I", SAMPLE_TICKS)
                                                         if durations_in == "tfhd" else b""), flags=tfhd_flags)
        tfdt = full_box(b"tfdt", struct.pack(">Q", n * samples * SAMPLE_TICKS), version=1) if decode_times else b""
        if durations_in == "trun":
            ticks = [SAMPLE_TICKS] * samples
            if n == fragments - 1:
                ticks[-1] -= last_sample_short
            trun = full_box(b"trun", struct.pack(">Ii", samples, 0)
                            + b"".join(struct.pack(">II", t, 300) for t in ticks),
                            flags=0x01 | 0x100 | 0x200)
        else:
            trun = full_box(b"trun", struct.pack(">Ii", samples, 0)
                            + b"".join(struct.pack(">I", 300) for _ in range(samples)), flags=0x01 | 0x200)
        moof = box(b"moof", full_box(b"mfhd", struct.pack(">I", n + 1)) + box(b"traf", tfhd + tfdt + trun))
        pieces.append(moof + box(b"mdat", data))
    tail = b""
    if random_access:
        tfra = full_box(b"tfra", struct.pack(">III", 1, 0x3F, 0), version=1)
        size = 8 + len(tfra) + 16
        tail = box(b"mfra", tfra + full_box(b"mfro", struct.pack(">I", size + mfro_shift)))
    return head, pieces, tail


def chunk(code, data):
    return code + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff(form, *chunks):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def _movi(frames, frame):
    """A list of frames and, after them, their standard index (`ix00`):
    (the list, the offset of the index within it)."""
    stored = chunk(b"00dc", frame)
    entries = b"".join(struct.pack("<II", 12 + i * len(stored) + 8, len(frame)) for i in range(frames))
    index = chunk(b"ix00", struct.pack("<HBBI4sQI", 2, 0, 1, frames, b"00dc", 0, 0) + entries)
    return chunk(b"LIST", b"movi" + stored * frames + index), 12 + len(stored) * frames


def opendml_avi(riffs=3, frames=6, frame=b"f" * 201, super_index=True):
    """An OpenDML AVI: a RIFF "AVI " chunk, then `riffs - 1` RIFF "AVIX"
    ones of `frames` frames each. Its header gives the first chunk's frame
    count (`avih`), the whole file's (`dmlh`) and, with `super_index`, where
    each chunk's index lies (`indx`)."""
    def header(entries):
        avih = struct.pack("<14I", 40000, 0, 0, 0x10, frames, 0, 1, 0, 320, 240, 0, 0, 0, 0)
        strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"XVID", 0, 0, 0, 0, 1, 25, 0, frames * riffs, 0,
                           0xFFFFFFFF, 0, 0, 0, 320, 240)
        strf = struct.pack("<IiiHH4sIiiII", 40, 320, 240, 1, 24, b"XVID", 320 * 240 * 3, 0, 0, 0, 0)
        indx = chunk(b"indx", struct.pack("<HBBI4s12x", 4, 0, 0, len(entries), b"00dc")
                     + b"".join(struct.pack("<QII", o, s, frames) for o, s in entries))
        strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf) + (indx if super_index else b""))
        odml = chunk(b"LIST", b"odml" + chunk(b"dmlh", struct.pack("<I", frames * riffs)))
        return chunk(b"LIST", b"hdrl" + chunk(b"avih", avih) + strl + odml)

    movi, index_at = _movi(frames, frame)
    idx1 = chunk(b"idx1", b"".join(struct.pack("<4sIII", b"00dc", 0x10, 4 + i * (len(frame) + 9), len(frame))
                                   for i in range(frames)))
    first_size = 12 + len(header([(0, 0)] * riffs)) + len(movi) + len(idx1)
    extension = riff(b"AVIX", movi)
    starts = [0] + [first_size + n * len(extension) for n in range(riffs - 1)]
    hdrl_end = 12 + len(header([(0, 0)] * riffs))
    entries = [(start + (hdrl_end if n == 0 else 12) + index_at, len(movi) - index_at)
               for n, start in enumerate(starts)]
    return riff(b"AVI ", header(entries), movi, idx1) + extension * (riffs - 1)


def transport_stream(packets=2001):
    """Packets of 188 bytes, each starting with the sync byte."""
    return b"".join(b"\x47\x01\x00" + bytes([0x10 | n % 16]) + bytes([n % 251 + 1]) * 184 for n in range(packets))


def bdav_stream(packets=300):
    """The packets of a Blu-ray stream (M2TS), each behind a 4-byte time code."""
    return b"".join(struct.pack(">I", n * 300) + packet
                    for n, packet in enumerate(transport_stream(packets)[i:i + 188]
                                               for i in range(0, packets * 188, 188)))


def ebml(ident, payload, unknown=False):
    """One EBML element: its ID, its size on 8 bytes (all ones: unknown), its payload."""
    size = b"\x01\xff\xff\xff\xff\xff\xff\xff" if unknown else b"\x01" + len(payload).to_bytes(7, "big")
    return ident + size + payload


MATROSKA_HEAD = ebml(b"\x1a\x45\xdf\xa3", ebml(b"\x42\x82", b"matroska"))
SEGMENT = b"\x18\x53\x80\x67"
# An empty padding element: its ID, a size of 0.
VOID = b"\xec\x80"


def most_units(size):
    """The most units (elements, boxes, chunks, table entries) a walk counts
    in a file of `size` bytes."""
    return min(1 << 24, 4096 + size // 64)
