"""A small AVI holding an MPEG-4 Visual or MPEG video stream under a chosen
four-character code: the codecs of old films, which no encoder on this
machine writes."""
import struct


class _Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits.extend((value >> i) & 1 for i in range(count - 1, -1, -1))

    def align(self):
        self.bits.append(0)
        while len(self.bits) % 8:
            self.bits.append(1)

    def data(self):
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def mpeg4_visual_frame(width, height, user_data=b""):
    """Sequence, object and layer headers, the encoder's user data, one intra picture."""
    vol = _Bits()
    for value, count in [(0, 1), (1, 8), (0, 1), (1, 4), (0, 1), (0, 2), (1, 1), (25, 16), (1, 1), (1, 1),
                         (1, 5), (1, 1), (width, 13), (1, 1), (height, 13), (1, 1), (0, 1), (1, 1), (0, 1),
                         (0, 1), (0, 1), (1, 1), (1, 1), (0, 1), (0, 1)]:
        vol.put(value, count)
    vol.align()
    vop = _Bits()
    for value, count in [(0, 2), (0, 1), (1, 1), (0, 5), (1, 1), (1, 1), (0, 3), (4, 5)]:
        vop.put(value, count)
    vop.align()
    user = b"\0\0\1\xb2" + user_data if user_data else b""
    return (b"\0\0\1\xb0\x01\0\0\1\xb5\x09\0\0\1\x00\0\0\1\x20" + vol.data() + user
            + b"\0\0\1\xb6" + vop.data() + b"\0" * 64)


def _chunk(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def _list(kind, *items):
    return _chunk(b"LIST", kind + b"".join(items))


def write_avi(path, fourcc, user_data=b"", width=640, height=480, frames=10):
    frame = mpeg4_visual_frame(width, height, user_data)
    code = fourcc.encode("ascii")
    avih = struct.pack("<14I", 40000, 0, 0, 0x10, frames, 0, 1, 0, width, height, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", code, 0, 0, 0, 0, 1, 25, 0, frames, 0,
                       0xFFFFFFFF, 0, 0, 0, width, height)
    strf = struct.pack("<IiiHH4sIiiII", 40, width, height, 1, 24, code, width * height * 3, 0, 0, 0, 0)
    hdrl = _list(b"hdrl", _chunk(b"avih", avih), _list(b"strl", _chunk(b"strh", strh), _chunk(b"strf", strf)))
    stored = _chunk(b"00dc", frame)
    movi = _list(b"movi", *[stored] * frames)
    index = b"".join(struct.pack("<4sIII", b"00dc", 0x10, 4 + i * len(stored), len(frame)) for i in range(frames))
    body = b"AVI " + hdrl + movi + _chunk(b"idx1", index)
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    return path
