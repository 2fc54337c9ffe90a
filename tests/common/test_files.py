"""Files written through a temporary name beside the target."""
import os

import pytest

import _common_probe as probe


def _leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".tmp"))


@pytest.mark.parametrize("operation", ["copy_over", "move_over"])
def test_file_replaces_the_target_with_its_times_and_mode(tmp_path, operation):
    source = tmp_path / "in" / "source.bin"
    source.parent.mkdir()
    content = os.urandom(300_000)
    source.write_bytes(content)
    os.chmod(source, 0o640)
    os.utime(source, ns=(1_500_000_000_123_456_789, 1_600_000_000_987_654_321))
    target = tmp_path / "out" / "target.bin"
    target.parent.mkdir()
    target.write_bytes(b"older release")

    getattr(probe, operation)(bytes(source), bytes(target))

    assert target.read_bytes() == content
    assert target.stat().st_mtime_ns == 1_600_000_000_987_654_321
    assert target.stat().st_mode & 0o7777 == 0o640
    assert source.exists() == (operation == "copy_over")
    assert _leftovers(target.parent) == []


@pytest.mark.parametrize("operation", ["copy_over", "move_over"])
def test_longest_legal_target_name(tmp_path, operation):
    source = tmp_path / "source.bin"
    source.write_bytes(b"x" * 1000)
    target = tmp_path / ("E" * 251 + ".mkv")  # 255 bytes
    getattr(probe, operation)(bytes(source), bytes(target))
    assert target.read_bytes() == b"x" * 1000
    assert _leftovers(tmp_path) == []


def test_copy_of_a_missing_source_leaves_the_target(tmp_path):
    target = tmp_path / "target.bin"
    target.write_bytes(b"kept")
    with pytest.raises(FileNotFoundError):
        probe.copy_over(bytes(tmp_path / "missing.bin"), bytes(target))
    assert target.read_bytes() == b"kept"
    assert _leftovers(tmp_path) == []


def test_copy_into_a_missing_folder_fails_cleanly(tmp_path):
    source = tmp_path / "source.bin"
    source.write_bytes(b"x")
    with pytest.raises(FileNotFoundError):
        probe.move_over(bytes(source), bytes(tmp_path / "nowhere" / "target.bin"))
    assert source.read_bytes() == b"x"


def test_move_across_file_systems_copies_then_removes(tmp_path):
    shm = "/dev/shm"
    if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("no second file system here")
    source = tmp_path / "source.bin"
    source.write_bytes(b"episode" * 1000)
    os.utime(source, ns=(1, 2_000_000_123))
    target_dir = os.path.join(shm, f"files-test-{os.getpid()}")
    os.makedirs(target_dir)
    try:
        target = os.path.join(target_dir, "target.bin")
        probe.move_over(bytes(source), os.fsencode(target))
        assert not source.exists()
        with open(target, "rb") as f:
            assert f.read() == b"episode" * 1000
        assert os.stat(target).st_mtime_ns == 2_000_000_123
    finally:
        for name in os.listdir(target_dir):
            os.unlink(os.path.join(target_dir, name))
        os.rmdir(target_dir)
