"""Where a file's bytes were never written, as its file system tells: its
map of extents where it keeps one (ext4, XFS, btrfs), which reading the
file does not change, else lseek(SEEK_HOLE)."""
import os

import pytest

import _common_probe as probe

BLOCK = 4096
SIZE = 64 * BLOCK


def holes_kept(folder):
    """Whether the file system of `folder` keeps holes at all."""
    probe_file = folder / ".probe"
    with open(probe_file, "wb") as out:
        out.truncate(1 << 20)
        hole = os.lseek(out.fileno(), 0, os.SEEK_HOLE)
    probe_file.unlink()
    return hole == 0


def written(path):
    path.write_bytes(b"v" * SIZE)


def written_short_then_grown(path):
    with open(path, "wb") as out:
        out.write(b"v" * (SIZE // 2))
        out.truncate(SIZE)


def head_never_written(path):
    with open(path, "wb") as out:
        out.seek(SIZE // 2)
        out.write(b"v" * (SIZE // 2))


def preallocated_all_but_one_block(path):
    """Pre-allocated, filled from the end to the start but for one block, then read whole."""
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, SIZE)
        for n in reversed(range(SIZE // BLOCK)):
            if n != 40:
                out.seek(n * BLOCK)
                out.write(b"v" * BLOCK)
        out.flush()
        os.fsync(out.fileno())
    path.read_bytes()


def preallocated_and_filled(path):
    """Pre-allocated, then written whole: its writes may still wait in memory."""
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, SIZE)
        out.write(b"v" * SIZE)


@pytest.mark.parametrize("make, first", [
    (written, None),
    (written_short_then_grown, SIZE // 2),
    (head_never_written, 0),
    (preallocated_all_but_one_block, 40 * BLOCK),
    (preallocated_and_filled, None),
], ids=lambda v: getattr(v, "__name__", None))
def test_the_first_byte_never_written(tmp_path, make, first):
    if not holes_kept(tmp_path):
        pytest.skip("ce système de fichiers ne garde pas de trous")
    path = tmp_path / "video.mkv"
    make(path)
    asked, found = probe.first_unwritten(bytes(path), True)
    if asked != "extents" and make is preallocated_all_but_one_block:
        pytest.skip("sans carte des extents, un bloc pré-alloué lu n'est plus un trou pour SEEK_HOLE")
    assert asked in ("extents", "seek") and found == first


def test_a_map_of_extents_is_asked_again_once_the_writes_reach_the_disk(tmp_path):
    path = tmp_path / "video.mkv"
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, SIZE)
        out.write(b"v" * SIZE)
        out.flush()
        asked, before = probe.first_unwritten(bytes(path), False)
        if asked != "extents":
            pytest.skip("ce système de fichiers ne donne pas de carte des extents")
        if before is None:
            pytest.skip("les écritures ont atteint le disque avant la question")
        # Still in memory, over blocks the disk holds as never written.
        assert before == 0
        assert probe.first_unwritten(bytes(path), True) == ("extents", None)


def test_an_empty_file_has_nothing_unwritten(tmp_path):
    path = tmp_path / "empty.mkv"
    path.write_bytes(b"")
    assert probe.first_unwritten(bytes(path), True)[1] is None


@pytest.fixture
def one_extent_a_query():
    """Each query of the extent map asks for one extent; the second fails."""
    probe.limit_extent_queries(1, 1)
    yield
    probe.limit_extent_queries(0, -1)


def test_a_map_that_fails_part_of_the_way_is_no_answer(tmp_path, one_extent_a_query):
    """The first query answers (the written head), the next fails: what it
    did not tell is not known to be written, and the holes are asked for."""
    if not holes_kept(tmp_path):
        pytest.skip("ce système de fichiers ne garde pas de trous")
    path = tmp_path / "video.mkv"
    with open(path, "wb") as out:
        out.write(b"v" * (SIZE // 4))
        out.seek(SIZE // 2)
        out.write(b"v" * (SIZE // 2))
        os.fsync(out.fileno())
    assert probe.first_unwritten(bytes(path), False) == ("seek", SIZE // 4)
