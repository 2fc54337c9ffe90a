"""Files written through a temporary name beside the target."""
import contextlib
import errno
import hashlib
import hmac
import os
import shutil
import stat
import tempfile
from pathlib import Path, PurePosixPath

import pytest

import _common_probe as probe
from special_files import fifo_in_place


def _leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".tmp"))


@pytest.mark.parametrize("operation, taken", [
    ("copy_over", True), ("copy_to_free_name", False), ("move_to_free_name", False)])
def test_file_lands_with_its_times_and_mode(tmp_path, operation, taken):
    source = tmp_path / "in" / "source.bin"
    source.parent.mkdir()
    content = os.urandom(300_000)
    source.write_bytes(content)
    os.chmod(source, 0o640)
    os.utime(source, ns=(1_500_000_000_123_456_789, 1_600_000_000_987_654_321))
    target = tmp_path / "out" / "target.bin"
    target.parent.mkdir()
    if taken:
        target.write_bytes(b"older release")

    getattr(probe, operation)(bytes(source), bytes(target))

    assert target.read_bytes() == content
    assert target.stat().st_mtime_ns == 1_600_000_000_987_654_321
    assert target.stat().st_mode & 0o7777 == 0o640
    assert source.exists() == (operation != "move_to_free_name")
    assert _leftovers(target.parent) == []


def _second_file_system(tmp_path):
    """A folder of another file system than the temporary folder's."""
    shm = "/dev/shm"
    if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("no second file system here")
    return shm


@pytest.mark.parametrize("operation, elsewhere", [
    ("copy_to_free_name", False), ("move_to_free_name", False), ("move_to_free_name", True)],
    ids=["copy", "move", "move-across-file-systems"])
def test_a_taken_name_is_never_replaced(tmp_path, operation, elsewhere):
    source = tmp_path / "source.bin"
    source.write_bytes(b"episode" * 1000)
    folder = tmp_path / "out"
    if elsewhere:
        folder = Path(tempfile.mkdtemp(dir=_second_file_system(tmp_path)))
    folder.mkdir(exist_ok=True)
    target = folder / "target.bin"
    target.write_bytes(b"another release")
    try:
        with pytest.raises(FileExistsError):
            getattr(probe, operation)(bytes(source), bytes(target))
        assert target.read_bytes() == b"another release"
        assert source.read_bytes() == b"episode" * 1000
        assert _leftovers(folder) == []
    finally:
        if elsewhere:
            shutil.rmtree(folder)


@pytest.mark.parametrize("way", ["rename", "link", "claim"])
def test_every_way_to_a_free_name_refuses_a_taken_one(tmp_path, way):
    """The rename that refuses a taken name, and the ways that stand in for it
    where the file system lacks it."""
    moved, kept, taken = tmp_path / "moved", tmp_path / "kept", tmp_path / "taken"
    moved.write_bytes(b"moved")
    kept.write_bytes(b"kept")
    taken.write_bytes(b"taken")

    probe.rename_to_free_name(bytes(moved), bytes(tmp_path / "free"), way)
    with pytest.raises(FileExistsError):
        probe.rename_to_free_name(bytes(kept), bytes(taken), way)

    assert sorted(p.name for p in tmp_path.iterdir()) == ["free", "kept", "taken"]
    assert [(tmp_path / name).read_bytes() for name in ("free", "kept", "taken")] == [b"moved", b"kept", b"taken"]


@pytest.mark.parametrize("operation", ["copy_over", "move_to_free_name"])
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
        probe.move_to_free_name(bytes(source), bytes(tmp_path / "nowhere" / "target.bin"))
    assert source.read_bytes() == b"x"


@pytest.mark.parametrize("kind, refusal", [
    ("link", "Lien symbolique sur le chemin de « {source} » : il n'est pas suivi"),
    ("folder", "N'est pas un fichier ordinaire : {source}. Rien n'a été déplacé."),
    ("fifo", "N'est pas un fichier ordinaire : {source}. Rien n'a été déplacé."),
])
def test_a_move_takes_a_regular_file_only_and_puts_anything_else_back(tmp_path, kind, refusal):
    """What lies at the video's name when it is moved is what moves: a link or a
    folder put there since the video was checked goes back, and its contents stay."""
    elsewhere = tmp_path / "ailleurs"
    elsewhere.mkdir()
    (elsewhere / "film.mkv").write_bytes(b"a l'utilisateur root")
    source = tmp_path / "film.mkv"
    if kind == "link":
        source.symlink_to(elsewhere / "film.mkv")
    elif kind == "fifo":
        os.mkfifo(source)
    else:
        source.mkdir()
        (source / "dedans").write_bytes(b"x")
    target = tmp_path / "release" / "Film.mkv"
    target.parent.mkdir()
    with pytest.raises(OSError) as refused:
        probe.move_to_free_name(bytes(source), bytes(target))
    assert refusal.format(source=source) in str(refused.value)
    assert not os.path.lexists(target)
    if kind == "fifo":
        assert stat.S_ISFIFO(os.lstat(source).st_mode)
    else:
        assert source.is_symlink() if kind == "link" else (source / "dedans").read_bytes() == b"x"
    assert (elsewhere / "film.mkv").read_bytes() == b"a l'utilisateur root"


def _at_fifo(source):
    return fifo_in_place(source)


@contextlib.contextmanager
def _at_device(source):
    """A link to a character device at the name: a plain path is followed."""
    source.symlink_to("/dev/zero")
    yield source


@pytest.mark.parametrize("special, kind", [(_at_fifo, "tube nommé"), (_at_device, "périphérique")],
                         ids=["fifo", "device"])
@pytest.mark.parametrize("operation, elsewhere, outcome", [
    ("copy_over", False, "Rien n'a été copié"), ("copy_to_free_name", False, "Rien n'a été copié"),
    ("move_to_free_name", True, "Rien n'a été déplacé")],
    ids=["copy-over", "copy", "move-across-file-systems"])
def test_a_copy_refuses_a_special_file_at_once(tmp_path, special, kind, operation, elsewhere, outcome):
    """A FIFO or a device at the video's name is refused before anything is
    read: a FIFO opened to be read would wait for a writer for ever, a device
    would give endless or no bytes."""
    folder = Path(tempfile.mkdtemp(dir=_second_file_system(tmp_path))) if elsewhere else tmp_path / "release"
    folder.mkdir(exist_ok=True)
    source = tmp_path / "film.mkv"
    try:
        with special(source):
            with pytest.raises(OSError) as refused:
                getattr(probe, operation)(bytes(source), bytes(folder / "Film.mkv"))
            assert str(refused.value) == f"N'est pas un fichier ordinaire ({kind}) : {source}. {outcome}."
            assert os.path.lexists(source)
        assert os.listdir(folder) == []
    finally:
        if elsewhere:
            shutil.rmtree(folder)


def test_move_across_file_systems_copies_then_removes(tmp_path):
    shm = _second_file_system(tmp_path)
    source = tmp_path / "source.bin"
    source.write_bytes(b"episode" * 1000)
    os.utime(source, ns=(1, 2_000_000_123))
    target_dir = os.path.join(shm, f"files-test-{os.getpid()}")
    os.makedirs(target_dir)
    try:
        target = os.path.join(target_dir, "target.bin")
        probe.move_to_free_name(bytes(source), os.fsencode(target))
        assert not source.exists()
        with open(target, "rb") as f:
            assert f.read() == b"episode" * 1000
        assert os.stat(target).st_mtime_ns == 2_000_000_123
    finally:
        for name in os.listdir(target_dir):
            os.unlink(os.path.join(target_dir, name))
        os.rmdir(target_dir)


def _append(source):
    with open(source, "ab") as f:
        f.write(b"appended" * 1000)


def _cut(source):
    os.truncate(source, 1000)


def _rewrite(source):
    with open(source, "r+b") as f:
        f.write(b"EPISODE")


def _replace(source):
    fresh = source.with_name("fresh.bin")
    fresh.write_bytes(b"another download" * 5000)
    os.rename(fresh, source)


@pytest.mark.parametrize("write", [_append, _cut, _rewrite, _replace], ids=["appended", "cut", "rewritten", "replaced"])
def test_move_across_file_systems_of_a_file_being_written_keeps_it(tmp_path, write):
    """A writer changes the source once the copy is under way: the copy goes,
    the source stays as the writer left it."""
    shm = _second_file_system(tmp_path)
    source = tmp_path / "source.bin"
    source.write_bytes(b"episode" * 10000)
    os.utime(source, ns=(1, 2_000_000_123))  # times in the past: a rewrite moves them whatever the clock's grain
    calls = []

    def between_chunks():
        calls.append(None)
        if len(calls) == 2:  # one chunk copied
            write(source)

    target_dir = tempfile.mkdtemp(dir=shm)
    try:
        target = os.path.join(target_dir, "target.bin")
        with pytest.raises(OSError) as caught:
            probe.move_to_free_name(bytes(source), os.fsencode(target), between_chunks, 16 << 10)
        assert len(calls) >= 2
        assert caught.value.errno == errno.EBUSY
        assert str(caught.value) == (f"Le fichier est encore en cours d'écriture : {source}. "
                                     "Rien n'a été déplacé ; relancez une fois le fichier complet.")
        assert source.exists() and source.read_bytes() != b"episode" * 10000
        assert os.listdir(target_dir) == []
    finally:
        shutil.rmtree(target_dir)


@pytest.mark.parametrize("write", [_append, _cut, _rewrite, _replace], ids=["appended", "cut", "rewritten", "replaced"])
def test_copy_of_a_file_being_written_is_refused_and_leaves_no_copy(tmp_path, write):
    """A writer changes the source once its copy is under way: no copy takes
    the target's name, cut at the size the source had when it began."""
    source = tmp_path / "source.bin"
    source.write_bytes(b"episode" * 10000)
    os.utime(source, ns=(1, 2_000_000_123))
    calls = []

    def between_chunks():
        calls.append(None)
        if len(calls) == 2:  # one chunk copied
            write(source)

    target_dir = tmp_path / "copies"
    target_dir.mkdir()
    with pytest.raises(OSError) as caught:
        probe.copy_to_free_name(bytes(source), bytes(target_dir / "target.bin"), between_chunks, 16 << 10)
    assert len(calls) >= 2
    assert caught.value.errno == errno.EBUSY
    assert str(caught.value) == (f"Le fichier est encore en cours d'écriture : {source}. "
                                 "Rien n'a été copié ; relancez une fois le fichier complet.")
    assert source.read_bytes() != b"episode" * 10000
    assert os.listdir(target_dir) == []


@pytest.mark.parametrize("path", ["/", "/x", "//x", "a", "a/b", "/a/b/c.mkv", "..", "a/.b", "/a/b é\xff"])
def test_folder_and_name_of_a_path_as_pathlib_splits_it(path):
    raw = os.fsencode(path)
    pure = PurePosixPath(path)
    assert (probe.parent_of(raw), probe.name_of(raw)) == (os.fsencode(str(pure.parent)), os.fsencode(pure.name))


def test_small_file_of_ours_is_read_whole(tmp_path):
    own = tmp_path / "own.json"
    own.write_bytes(b"{}" * 100)
    assert probe.read_own_small(bytes(own), 1 << 20) == b"{}" * 100
    assert probe.read_own_small(bytes(own), 200) == b"{}" * 100


def _fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


def _link(tmp_path):
    target = tmp_path / "real.json"
    target.write_bytes(b"{}")
    link = tmp_path / "link.json"
    link.symlink_to(target)
    return link


def _sparse_giant(tmp_path):
    path = tmp_path / "giant"
    with open(path, "wb") as handle:
        handle.truncate(2 << 30)
    return path


def _folder(tmp_path):
    path = tmp_path / "folder"
    path.mkdir()
    return path


def _foreign(tmp_path):
    path = tmp_path / "foreign.json"
    path.write_bytes(b"{}")
    os.chown(path, 65534, 65534)
    return path


def _just_over(tmp_path):
    path = tmp_path / "over"
    path.write_bytes(b"x" * 201)
    return path


@pytest.mark.parametrize("make", [_fifo, _link, _sparse_giant, _folder, _foreign, _just_over],
                         ids=["fifo", "symlink", "sparse-2GiB", "folder", "other-owner", "over-cap"])
def test_small_file_reader_refuses_what_is_not_ours(tmp_path, make):
    if make is _foreign and os.geteuid() != 0:
        pytest.skip("giving a file away needs root")
    path = make(tmp_path)
    with pytest.raises(OSError) as raised:
        probe.read_own_small(bytes(path), 200)
    assert path.name in str(raised.value)


def test_installation_secret_is_made_once_private_and_kept(tmp_path):
    first = probe.secret_in(bytes(tmp_path))
    assert len(first) == 32
    assert (tmp_path / "secret.key").stat().st_mode & 0o777 == 0o600
    assert probe.secret_in(bytes(tmp_path)) == first
    assert [p.name for p in tmp_path.iterdir()] == ["secret.key"]


def test_damaged_or_planted_secret_is_refused(tmp_path):
    (tmp_path / "secret.key").write_bytes(b"short")
    with pytest.raises(OSError):
        probe.secret_in(bytes(tmp_path))
    (tmp_path / "secret.key").unlink()
    (tmp_path / "secret.key").symlink_to(tmp_path / "elsewhere")
    with pytest.raises(OSError):
        probe.secret_in(bytes(tmp_path))


OLD_SECRET = bytes(range(32))


def _private_secret(folder, data=OLD_SECRET):
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    (folder / "secret.key").write_bytes(data)
    os.chmod(folder / "secret.key", 0o600)
    return folder


def _mode(path):
    return path.lstat().st_mode & 0o777


def test_secret_folder_and_its_missing_parents_are_made_private(tmp_path):
    folder = tmp_path / "share" / "deep" / "vexa"
    secret = probe.find_secret(bytes(folder), bytes(tmp_path / "app" / "data"))
    assert len(secret) == 32 and secret != OLD_SECRET
    assert [_mode(p) for p in (tmp_path / "share", folder.parent, folder)] == [0o700] * 3
    assert _mode(folder / "secret.key") == 0o600
    assert [p.name for p in folder.iterdir()] == ["secret.key"]


def test_a_secret_an_earlier_version_kept_beside_the_package_is_carried_over(tmp_path):
    legacy = _private_secret(tmp_path / "app" / "data")
    folder = tmp_path / "share" / "vexa"
    assert probe.find_secret(bytes(folder), bytes(legacy)) == OLD_SECRET
    assert (folder / "secret.key").read_bytes() == OLD_SECRET and _mode(folder / "secret.key") == 0o600
    # Cleaning the checkout no longer loses it.
    shutil.rmtree(legacy)
    assert probe.find_secret(bytes(folder), bytes(legacy)) == OLD_SECRET


def _open_legacy_secret(legacy):
    os.chmod(legacy / "secret.key", 0o644)


def _open_legacy_folder(legacy):
    os.chmod(legacy, 0o755)


def _linked_legacy_secret(legacy):
    elsewhere = _private_secret(legacy.parent / "elsewhere")
    (legacy / "secret.key").unlink()
    (legacy / "secret.key").symlink_to(elsewhere / "secret.key")


def _foreign_legacy_secret(legacy):
    os.chown(legacy / "secret.key", 65534, 65534)


_AS_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="giving a file away needs root")


@pytest.mark.parametrize("spoil", [
    pytest.param(_open_legacy_secret, id="secret-0644"), pytest.param(_open_legacy_folder, id="folder-0755"),
    pytest.param(_linked_legacy_secret, id="symlink"),
    pytest.param(_foreign_legacy_secret, id="other-owner", marks=_AS_ROOT)])
def test_an_earlier_secret_not_ours_alone_is_left_out(tmp_path, spoil):
    legacy = _private_secret(tmp_path / "app" / "data")
    spoil(legacy)
    folder = tmp_path / "share" / "vexa"
    secret = probe.find_secret(bytes(folder), bytes(legacy))
    assert secret != OLD_SECRET and (folder / "secret.key").read_bytes() == secret


def _unkeepable(tmp_path):
    """A data folder that cannot be made, even by root: its parent is a file."""
    (tmp_path / "share").write_bytes(b"")
    return tmp_path / "share" / "vexa"


def test_where_no_secret_can_be_kept_the_earlier_one_is_read_where_it_lies(tmp_path):
    legacy = _private_secret(tmp_path / "app" / "data")
    assert probe.find_secret(bytes(_unkeepable(tmp_path)), bytes(legacy)) == OLD_SECRET


def test_where_no_secret_can_be_kept_one_line_names_the_folder(tmp_path):
    folder = _unkeepable(tmp_path)
    with pytest.raises(OSError) as raised:
        probe.find_secret(bytes(folder), bytes(tmp_path / "app" / "data"))
    message = str(raised.value)
    assert message.startswith(f"La clé de l'installation ne peut pas être gardée dans « {folder} » (")
    assert "\n" not in message and "XDG_DATA_HOME" in message


def _secret_open_to_others(folder):
    os.chmod(folder / "secret.key", 0o644)
    return folder / "secret.key", "est lisible par d'autres utilisateurs (mode 0644)"


def _folder_open_to_others(folder):
    os.chmod(folder, 0o755)
    return folder, "est ouvert à d'autres utilisateurs (mode 0755)"


def _folder_a_link(folder):
    real = folder.with_name("real")
    folder.rename(real)
    folder.symlink_to(real, target_is_directory=True)
    return folder, "est un lien symbolique"


def _folder_of_another_user(folder):
    os.chown(folder, 65534, 65534)
    return folder, "appartient à un autre utilisateur"


@pytest.mark.parametrize("spoil", [
    pytest.param(_secret_open_to_others, id="secret-0644"),
    pytest.param(_folder_open_to_others, id="folder-0755"),
    pytest.param(_folder_a_link, id="folder-symlink"),
    pytest.param(_folder_of_another_user, id="folder-other-owner", marks=_AS_ROOT)])
def test_a_secret_or_folder_open_to_others_is_refused_with_one_line(tmp_path, spoil):
    folder = _private_secret(tmp_path / "share" / "vexa", os.urandom(32))
    kept = (folder / "secret.key").read_bytes()
    named, words = spoil(folder)
    # Nor is an earlier secret taken instead of the one refused.
    legacy = _private_secret(tmp_path / "app" / "data")
    with pytest.raises(OSError) as raised:
        probe.find_secret(bytes(folder), bytes(legacy))
    assert f"« {named} » {words}" in str(raised.value) and "\n" not in str(raised.value)
    assert (folder / "secret.key").read_bytes() == kept


_IMPORT_PROCESSOR = """
import sys
sys.path.insert(0, sys.argv[1])
import core.processor
"""


def test_the_package_carries_an_earlier_secret_over_when_it_starts(tmp_path):
    import subprocess
    import sys
    home = tmp_path / "app"
    home.mkdir()
    (home / "core").symlink_to(Path(probe.__file__).resolve().parents[2] / "core", target_is_directory=True)
    _private_secret(home / "data")
    env = {**os.environ, "XDG_DATA_HOME": str(tmp_path / "share")}
    env.pop("PYTHONPATH", None)
    done = subprocess.run([sys.executable, "-c", _IMPORT_PROCESSOR, str(home)], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "share" / "vexa-release-core" / "secret.key").read_bytes() == OLD_SECRET


@pytest.mark.parametrize("xdg, home, expected", [
    ("/x/data", "/h", "/x/data/vexa-release-core"),
    ("/x/data/", "/h", "/x/data/vexa-release-core"),
    ("relative", "/h", "/h/.local/share/vexa-release-core"),
    (None, "/h", "/h/.local/share/vexa-release-core"),
    ("", "/h", "/h/.local/share/vexa-release-core"),
])
def test_user_data_folder_follows_xdg_data_home_else_home(monkeypatch, xdg, home, expected):
    if xdg is None:
        monkeypatch.delenv("XDG_DATA_HOME")
    else:
        monkeypatch.setenv("XDG_DATA_HOME", xdg)
    monkeypatch.setenv("HOME", home)
    assert probe.user_data_folder() == expected.encode()


def test_seal_depends_on_secret_purpose_and_every_byte():
    one, other = b"\x01" * 32, b"\x02" * 32
    base = probe.tag_with(one, "journal", b"payload")
    # HMAC-SHA256 keyed with the secret over the purpose, a NUL and the payload.
    assert base == hmac.new(one, b"journal\0payload", hashlib.sha256).hexdigest()
    assert base != probe.tag_with(other, "journal", b"payload")
    assert base != probe.tag_with(one, "unfinished", b"payload")
    assert base != probe.tag_with(one, "journal", b"payloaD")
    # The purpose is kept apart from the payload: moving a byte across gives another seal.
    assert probe.tag_with(one, "journa", b"lpayload") != base


@pytest.mark.parametrize("path, root, below", [
    ("/a/arrivals/x", "/a/arrivals", True),
    ("/a/arrivals/sub/x.mkv", "/a/arrivals", True),
    ("/a/arrivals/x", "/a/arrivals/", True),
    ("/a/arrivals", "/a/arrivals", False),     # a folder is not below itself
    ("/a/arrivals/", "/a/arrivals/", False),
    ("/a/arrivals2/x", "/a/arrivals", False),  # a name that only begins as the folder's
    ("/a/arrivalsx", "/a/arrivals", False),
    ("/a/x", "/a/arrivals", False),
    ("/a", "/a/arrivals", False),
    ("/a/arrivals/x", "", False),
])
def test_lies_beneath_is_strictly_below_the_folder(path, root, below):
    """What is below the arrival folder is reached beneath it: a path beside it that
    shares its name's beginning, or the folder itself, is not."""
    assert probe.lies_beneath(path.encode(), root.encode()) is below


@pytest.mark.parametrize("one_at_a_time", [False, True], ids=["openat2", "walk"])
@pytest.mark.parametrize("relative, error", [
    ("sub/deep/file.txt", None),
    ("./sub//deep/file.txt", None),
    ("sub/link-to-file.txt", errno.ELOOP),       # the last name a link
    ("linked-sub/file.txt", errno.ELOOP),        # a folder on the way a link
    ("sub/deep/../deep/file.txt", errno.EXDEV),  # no way up, even one that comes back
    ("/etc/hostname", errno.EXDEV),              # nor an absolute path
    ("sub/absent.txt", errno.ENOENT),
])
def test_open_beneath_follows_no_link(tmp_path, one_at_a_time, relative, error):
    """A name below a held folder is opened only when no link stands on its way:
    what another user put there never leads the opener elsewhere, on a kernel
    with openat2 and on one that walks the names one at a time."""
    root = tmp_path / "root"
    (root / "sub" / "deep").mkdir(parents=True)
    (root / "sub" / "deep" / "file.txt").write_bytes(b"inside")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "file.txt").write_bytes(b"secret")
    (root / "sub" / "link-to-file.txt").symlink_to(elsewhere / "file.txt")
    (root / "linked-sub").symlink_to(elsewhere)
    if error is None:
        assert probe.read_beneath(bytes(root), relative.encode(), one_at_a_time) == b"inside"
    else:
        with pytest.raises(OSError) as caught:
            probe.read_beneath(bytes(root), relative.encode(), one_at_a_time)
        assert caught.value.errno == error
