"""Undo journals of the MKV clean-up as files on disk, for the tests that
plant one beside a video as a download could carry it, or seal one as this
installation would."""


def journal_of(video):
    """Where the journal of `video` lies: a hidden file beside it."""
    return video.with_name(f".{video.name}.trimora-journal")


def _u64(n):
    return n.to_bytes(8, "little")


def _blob(data):
    return _u64(len(data)) + data


def _spans(spans):
    return _u64(len(spans)) + b"".join(_u64(offset) + _blob(data) for offset, data in spans)


def journal_bytes(name, size, kept=(), witnesses=(), seal=None):
    """A journal of the video `name` (its size, its times at zero, the kept
    and witness spans [(offset, bytes)]). Without `seal`: a hand-written file
    in the unsealed layout the program once applied as it stood. With it (a
    function of the bytes to seal): in the sealed layout, closed by
    `seal(payload)`."""
    body = (_blob(name.encode()) + _u64(size) + _u64(0) * 4 + _spans(kept) + _spans(witnesses)
            + b"FIN\n")
    if seal is None:
        return b"TRIMORA-JOURNAL 1\n" + body
    payload = b"TRIMORA-JOURNAL 2\n" + body
    return payload + seal(payload)


def plant_journal(video, size=1000, **fields):
    """A hand-written journal beside `video` that would cut it to `size`
    bytes; by default it has no witness at all."""
    journal_of(video).write_bytes(journal_bytes(video.name, size, **fields))
    return journal_of(video)


def journal_run(data):
    """(marker, run) that a journal of this installation names (its third
    layout): empty for a clean-up that belongs to no release run."""
    at = 0

    def take(count):
        nonlocal at
        at += count
        return data[at - count:at]

    def u64():
        return int.from_bytes(take(8), "little")

    assert take(18) == b"TRIMORA-JOURNAL 3\n"
    take(u64())  # the video's name
    take(8 * 5)  # its size and times
    for _ in range(2):  # the kept and witness spans
        for _ in range(u64()):
            take(8)
            take(u64())
    return take(u64()).decode(), take(u64()).decode()
