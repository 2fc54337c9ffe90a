import contextlib
import datetime
import fnmatch
import os
import pathlib
import random
import stat
import subprocess
import sys
import textwrap
import threading

import pytest
import torf
from seedlo_torrents import ANNOUNCE, MiB, assert_pieces_match, listing, read_torrent, write_random
from special_files import fifo_in_place

from core.seedlo import Seedlo, Torrent

GiB = 1073741824


@pytest.mark.parametrize("total, piece", [
    (0, MiB),
    (-5, MiB),
    (1, MiB),
    (GiB - 1, MiB),
    (GiB, 2 * MiB),
    (2 * GiB - 1, 2 * MiB),
    (2 * GiB, 4 * MiB),
    (3 * GiB - 1, 4 * MiB),
    (3 * GiB, 8 * MiB),
    (8 * GiB - 1, 8 * MiB),
    (8 * GiB, 16 * MiB),
    (10 ** 30, 16 * MiB),
    (-10 ** 30, MiB),
    (1.5 * GiB, 2 * MiB),
    (2 * GiB - 0.5, 2 * MiB),
    (True, MiB),
])
def test_piece_size_table(total, piece):
    assert Seedlo.calculate_optimal_piece_size(total) == piece
    assert Seedlo.calculate_optimal_piece_size(total_bytes=total) == piece


@pytest.mark.parametrize("value, kind", [("1073741824", "str"), (None, "NoneType"), ([1], "list")])
def test_piece_size_refuses_non_numbers(value, kind):
    with pytest.raises(TypeError) as info:
        Seedlo.calculate_optimal_piece_size(value)
    assert str(info.value) == f"Argument 'total_bytes' has incorrect type (expected int, got {kind})"


def test_fields_and_defaults():
    s = Seedlo(ANNOUNCE)
    assert (s.announce_url, s.source, s.created_by) == (ANNOUNCE, "Vexa", "Studio Orlo (ZORVAN)")
    s = Seedlo("u", source="S", created_by="C")
    assert (s.announce_url, s.source, s.created_by) == ("u", "S", "C")
    with pytest.raises(AttributeError):
        s.source = "other"


def test_single_file(seedlo, tmp_path):
    video = write_random(tmp_path / "in" / "Film.2024.mkv", 2 * MiB + 12345, "single")
    before = int(datetime.datetime.now().timestamp())
    result = seedlo.create_torrent(video, tmp_path / "out" / "Film.torrent")
    assert result == tmp_path / "out" / "Film.torrent"
    assert isinstance(result, pathlib.Path)
    torrent, raw = read_torrent(result)
    assert torrent.mode == "singlefile"
    assert torrent.name == "Film.2024.mkv"
    assert torrent.size == 2 * MiB + 12345
    assert torrent.piece_size == MiB
    assert len(torrent.hashes) == 3
    assert_pieces_match(torrent, video)
    assert torrent.trackers == [[ANNOUNCE]]
    assert torrent.private is True
    assert torrent.source == "Vexa"
    assert torrent.created_by == "Studio Orlo (ZORVAN)"
    assert torrent.comment == "Release par ZORVAN pour Vexa"
    assert before <= raw[b"creation date"] <= int(datetime.datetime.now().timestamp())
    assert sorted(raw) == [b"announce", b"comment", b"created by", b"creation date", b"info"]
    assert sorted(raw[b"info"]) == [b"length", b"name", b"piece length", b"pieces", b"private",
                                    b"source"]
    assert raw[b"info"][b"private"] == 1


@pytest.fixture
def pack(tmp_path):
    """A season pack with its side files around the episodes."""
    root = tmp_path / "Serie.S01.MULTi.1080p.WEB.x264-ZORVAN"
    episodes = {
        "Serie.S01E01.mkv": 1 * MiB + 1000,
        "Serie.S01E02.mkv": 700000,
        "Extras/Making.of.mkv": 333333,
        "Extras/b/Deep.mkv": MiB,
    }
    for name, size in episodes.items():
        write_random(root / name, size, name)
    side = ["Serie.S01.nfo", "NOTES.TXT", "Extras/cover.JPG", "poster.png", "a.jpeg", "link.url",
            "page.HTML", "setup.exe", ".DS_Store", "Extras/Thumbs.db", "thumbs.DB", "old.torrent",
            "Extras/b/info.Nfo"]
    for name in side:
        write_random(root / name, 5000, name)
    # Hidden files and empty files carry nothing for the tracker.
    write_random(root / ".hidden.mkv", 4000, "hidden")
    write_random(root / ".cache" / "x.mkv", 4000, "hidden2")
    (root / "empty.mkv").touch()
    (root / "Empty folder").mkdir()
    return root


def test_folder_with_side_files(seedlo, pack, tmp_path):
    result = seedlo.create_torrent(str(pack), str(tmp_path / "pack.torrent"), comment="Pack X")
    torrent, raw = read_torrent(result)
    assert torrent.mode == "multifile"
    assert torrent.name == pack.name
    paths = [f[b"path"] for f in raw[b"info"][b"files"]]
    assert paths == [[b"Extras", b"Making.of.mkv"], [b"Extras", b"b", b"Deep.mkv"],
                     [b"Serie.S01E01.mkv"], [b"Serie.S01E02.mkv"]]
    assert sorted(raw[b"info"]) == [b"files", b"name", b"piece length", b"pieces", b"private",
                                    b"source"]
    # The pieces run over the files end to end, across their boundaries.
    assert_pieces_match(torrent, pack)
    assert torrent.comment == "Pack X"


GLOBS = ["*.nfo", "*.torrent", "*.txt", "*.png", "*.jpg", "*.jpeg", "*.url", "*.html", "*.exe",
         ".DS_Store", "Thumbs.db"]


def test_same_metainfo_as_torf(seedlo, tmp_path, monkeypatch):
    """Same files, order and fields as torf builds from the same folder and fields."""
    # torf tests emptiness on paths relative to the working folder.
    monkeypatch.chdir(tmp_path)
    root = tmp_path / "Pack"
    names = ["b.mkv", "A.mkv", "a2.mkv", "Extras/x.mkv", "Extras.mkv", "Extras 2/y.mkv",
             "Extras-3/z.mkv", "_u.mkv", "[x].mkv", "Éa.mkv", "éb.mkv", "z/Z/deep.mkv",
             "cover.Jpeg", "readme.TXT", "Extras/site.html"]
    for i, name in enumerate(names):
        write_random(root / name, 1000 + 37 * i, name)
    write_random(root / ".hidden" / "h.mkv", 500, "hidden")
    (root / "empty.mkv").touch()
    # A linked folder is followed; a link back up the path is not walked twice.
    write_random(tmp_path / "store" / "linked.mkv", 777, "linked")
    (root / "Linked").symlink_to(tmp_path / "store")
    (root / "z" / "up").symlink_to(root)
    ours = seedlo.create_torrent(root, tmp_path / "ours.torrent", comment="c")
    (root / "z" / "up").unlink()  # torf walks a link loop until the path is too long
    theirs = torf.Torrent(path=str(root), exclude_globs=GLOBS, trackers=[ANNOUNCE], private=True,
                          source="Vexa", comment="c", created_by="Studio Orlo (ZORVAN)",
                          piece_size=MiB)
    theirs.generate(threads=2)
    theirs.write(tmp_path / "torf.torrent")
    _, ours_raw = read_torrent(ours)
    _, torf_raw = read_torrent(tmp_path / "torf.torrent")
    assert ours_raw.pop(b"creation date") > 0
    torf_raw.pop(b"creation date", None)
    assert ours_raw == torf_raw
    assert [b"Linked", b"linked.mkv"] in [f[b"path"] for f in ours_raw[b"info"][b"files"]]


def _is_side_file(name):
    folded = name.casefold()
    return any(fnmatch.fnmatch(folded, glob.casefold()) for glob in GLOBS)


def test_exclusion_matches_casefolded_fnmatch(seedlo, tmp_path):
    """Which names stay out, against the host's fnmatch on casefolded names."""
    fixed = ["Thumbs.db", "THUMBS.DB", "Thumbſ.db", "thumbs.db.mkv", "x.nfo", "x.NFO", "x.nfo.mkv",
             "x.ﬆ", "nfo", "a.Torrent", "a.torrent ", "a.jpeg", "a.jpg2", "a.JPG",
             "page.HtMl", "x.url", "x.exe", "x.png", "x.txt", "x\n.txt", "x.txt\n", "İ.nfo",
             "DS_Store", "a.tXt.exe", "*.nfo", "?.url", "[a].png", "ß.html"]
    rng = random.Random(20260517)
    pieces = ["x", "X", ".", ".nfo", ".NFO", ".txt", ".Txt", ".tor", "rent", ".jp", "e", "g",
              "Thumbs", "Thumbſ", ".db", ".DB", "ſ", "K", "ß", "é", "İ", "\n", " ", "*", "?",
              "[", "]", ".html", ".exe", ".url", ".png", ".jpeg", "DS_Store", ".mkv"]
    names = set(fixed)
    while len(names) < 400:
        name = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 5)))
        if not name.startswith("."):
            names.add(name)
    root = tmp_path / "names"
    root.mkdir()
    for name in names:
        (root / name).write_bytes(b"v")
    torrent, raw = read_torrent(seedlo.create_torrent(root, tmp_path / "n.torrent"))
    kept = {f[b"path"][0].decode() for f in raw[b"info"][b"files"]}
    assert kept == {name for name in names if not _is_side_file(name)}
    assert "Thumbſ.db" not in kept and "x.nfo.mkv" in kept


def test_pieces_span_many_small_files(seedlo, tmp_path):
    root = tmp_path / "many"
    for i in range(23):
        write_random(root / f"part{i:02d}.mkv", 100003 + 7919 * i, str(i))
    torrent, _ = read_torrent(seedlo.create_torrent(root, tmp_path / "m.torrent"))
    assert len(torrent.files) == 23
    assert_pieces_match(torrent, root)


@pytest.mark.parametrize("size, pieces", [(MiB, 1), (1, 1), (MiB + 1, 2), (3 * MiB, 3)])
def test_piece_boundaries(seedlo, tmp_path, size, pieces):
    video = write_random(tmp_path / "v.mkv", size, str(size))
    torrent, raw = read_torrent(seedlo.create_torrent(video, tmp_path / "v.torrent"))
    assert len(raw[b"info"][b"pieces"]) == 20 * pieces
    assert_pieces_match(torrent, video)


def test_side_files_count_in_the_piece_size(seedlo, tmp_path):
    root = tmp_path / "pack"
    root.mkdir()
    # Sparse: a GiB of zeros that costs no disk space.
    with open(root / "video.mkv", "wb") as f:
        f.truncate(GiB - 100)
    write_random(root / "pack.nfo", 200, "nfo")
    seen = []
    result = seedlo.create_torrent(root, tmp_path / "p.torrent",
                                   callback=lambda t, *_: seen.append(t.piece_size))
    torrent, _ = read_torrent(result)
    assert torrent.piece_size == 2 * MiB
    assert [str(f) for f in torrent.files] == ["pack/video.mkv"]
    assert set(seen) == {2 * MiB}


@pytest.mark.parametrize("name, make", [
    pytest.param("target", lambda p: p.touch(), id="empty-file"),
    pytest.param("target", lambda p: (p.mkdir(), (p / "x.nfo").write_text("nfo"), (p / "e.mkv").touch()),
                 id="folder-of-side-files"),
    pytest.param("target", lambda p: p.mkdir(), id="empty-folder"),
    pytest.param("Release.NFO", lambda p: p.write_text("nfo"), id="side-file-alone"),
    pytest.param("Thumbs.db", lambda p: p.write_text("db"), id="thumbnail-cache-alone"),
])
def test_nothing_to_share_is_refused(seedlo, tmp_path, name, make):
    target = tmp_path / name
    make(target)
    out = tmp_path / "new" / "deep" / "t.torrent"
    with pytest.raises(ValueError, match="Rien à mettre dans le torrent"):
        seedlo.create_torrent(target, out)
    # The output folders are made first and stay; no file is written.
    assert listing(out.parent) == []


def test_missing_target(seedlo, tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        seedlo.create_torrent(tmp_path / "nope.mkv", tmp_path / "t.torrent")
    assert info.value.filename == str(tmp_path / "nope.mkv")
    assert "introuvable" in str(info.value)
    assert not (tmp_path / "t.torrent").exists()


def test_callback_reports_progress(seedlo, tmp_path, pack):
    calls, threads = [], set()

    def callback(*args):
        calls.append(args)
        threads.add(threading.get_ident())

    seedlo.create_torrent(pack, tmp_path / "p.torrent", comment=None, callback=callback)
    # Only the calling thread ever runs Python code.
    assert threads == {threading.get_ident()}
    torrent = calls[0][0]
    assert isinstance(torrent, Torrent)
    assert all(c[0] is torrent for c in calls)
    total = calls[0][3]
    assert total == 3 == torrent.pieces
    assert [c[2] for c in calls] == sorted({c[2] for c in calls})
    assert calls[-1][2] == total
    assert {c[1] for c in calls} <= {str(p) for p in pack.rglob("*.mkv")}
    assert torrent.path == str(pack)
    assert torrent.name == pack.name
    assert torrent.trackers == [ANNOUNCE]
    assert torrent.private is True
    assert torrent.source == "Vexa"
    assert torrent.comment is None
    assert torrent.created_by == "Studio Orlo (ZORVAN)"
    assert torrent.piece_size == MiB
    assert torrent.exclude_globs == ["*.nfo", "*.torrent", "*.txt", "*.png", "*.jpg", "*.jpeg",
                                     "*.url", "*.html", "*.exe", ".DS_Store", "Thumbs.db"]
    assert isinstance(torrent.creation_date, datetime.datetime)
    assert ANNOUNCE not in repr(torrent)


def test_explicit_none_comment_is_left_out(seedlo, tmp_path):
    video = write_random(tmp_path / "v.mkv", 1000, "c")
    _, raw = read_torrent(seedlo.create_torrent(video, tmp_path / "v.torrent", comment=None))
    assert b"comment" not in raw


@pytest.mark.parametrize("processors, threads", [(16, 8), (8, 8), (2, 2), (1, 1), (None, 4), (0, 4)])
def test_thread_count(seedlo, tmp_path, monkeypatch, processors, threads):
    video = write_random(tmp_path / "v.mkv", 1000, "t")
    monkeypatch.setattr(os, "cpu_count", lambda: processors)
    seen = []
    seedlo.create_torrent(video, tmp_path / "v.torrent", callback=lambda t, *_: seen.append(t.threads))
    assert seen == [threads]


class Refused(Exception):
    pass


def test_callback_error_stops_the_build(seedlo, tmp_path):
    video = write_random(tmp_path / "in" / "v.mkv", 6 * MiB, "err")
    out = tmp_path / "out" / "v.torrent"
    out.parent.mkdir()
    out.write_bytes(b"earlier torrent")
    calls = []

    def callback(torrent, path, done, total):
        calls.append(done)
        raise Refused("stop")

    with pytest.raises(Refused, match="stop"):
        seedlo.create_torrent(video, out, callback=callback)
    assert len(calls) == 1
    # Neither the earlier file nor its folder is touched: no half-written or temporary file.
    assert out.read_bytes() == b"earlier torrent"
    assert listing(out.parent) == ["v.torrent"]


def test_existing_torrent_is_replaced(seedlo, tmp_path):
    video = write_random(tmp_path / "v.mkv", 5000, "over")
    out = tmp_path / "v.torrent"
    out.write_bytes(b"x" * 100000)
    seedlo.create_torrent(video, out)
    torrent, _ = read_torrent(out)
    assert_pieces_match(torrent, video)
    assert listing(tmp_path) == ["v.mkv", "v.torrent"]


@pytest.mark.parametrize("umask", [0o022, 0o000])
@pytest.mark.parametrize("earlier", [None, 0o644], ids=["new", "replacing-a-readable-one"])
def test_torrent_is_readable_by_its_owner_only(seedlo, tmp_path, umask, earlier):
    """The announce URL holds the passkey: other local users never read it."""
    video = write_random(tmp_path / "v.mkv", 5000, "private")
    out = tmp_path / "v.torrent"
    if earlier is not None:
        out.write_bytes(b"earlier torrent")
        out.chmod(earlier)
    previous = os.umask(umask)
    try:
        seedlo.create_torrent(video, out)
    finally:
        os.umask(previous)
    assert stat.S_IMODE(out.stat().st_mode) == 0o600
    assert listing(tmp_path) == ["v.mkv", "v.torrent"]


def test_longest_legal_torrent_name(seedlo, tmp_path):
    video = write_random(tmp_path / "v.mkv", 5000, "long")
    out = tmp_path / ("T" * 247 + ".torrent")  # 255 bytes
    seedlo.create_torrent(video, out)
    torrent, _ = read_torrent(out)
    assert_pieces_match(torrent, video)
    assert listing(tmp_path) == sorted(["v.mkv", out.name])


def test_torrent_on_a_full_disk_keeps_the_previous_one(seedlo, tmp_path, disk_full_after):
    video = write_random(tmp_path / "v.mkv", 5000, "full")
    out = tmp_path / "v.torrent"
    out.write_bytes(b"earlier torrent")
    with disk_full_after(64), pytest.raises(OSError):
        seedlo.create_torrent(video, out)
    assert out.read_bytes() == b"earlier torrent"
    assert listing(tmp_path) == ["v.mkv", "v.torrent"]


def _link(path, to):
    path.symlink_to(to)


def _hard_link(path, to):
    os.link(to, path)


# how the output path reaches a file the torrent hashes
@pytest.mark.parametrize("target, output, make", [
    ("v.mkv", "v.mkv", None),                                    # the video itself
    ("v.mkv", "v.torrent", lambda out, t: _link(out, t / "v.mkv")),  # a link to it
    ("pack", "pack.torrent", lambda out, t: _link(out, t / "pack" / "e1.mkv")),
    ("pack", "pack.torrent", lambda out, t: _hard_link(out, t / "pack" / "e2.mkv")),
    ("pack", "pack/e1.mkv", None),                               # a file inside the pack
], ids=["itself", "link", "link-to-episode", "hard-link-to-episode", "episode"])
def test_output_that_is_the_content_is_refused_before_writing(seedlo, tmp_path, target, output, make):
    write_random(tmp_path / "v.mkv", 5000, "self")
    write_random(tmp_path / "pack" / "e1.mkv", 3000, "e1")
    write_random(tmp_path / "pack" / "e2.mkv", 3000, "e2")
    before = {p: p.read_bytes() for p in tmp_path.rglob("*.mkv")}
    if make:
        make(tmp_path / output, tmp_path)
    with pytest.raises(ValueError, match="Le chemin du .torrent désigne le contenu à partager"):
        seedlo.create_torrent(tmp_path / target, tmp_path / output)
    assert {p: p.read_bytes() for p in tmp_path.rglob("*.mkv")} == before
    assert not [p for p in tmp_path.rglob("*.tmp")]


def test_output_on_a_folder_leaves_nothing_behind(seedlo, tmp_path):
    video = write_random(tmp_path / "v.mkv", 5000, "dir")
    out = tmp_path / "taken"
    (out / "inside").mkdir(parents=True)
    with pytest.raises(IsADirectoryError):
        seedlo.create_torrent(video, out)
    assert listing(tmp_path) == ["taken", "v.mkv"]
    assert listing(out) == ["inside"]


def test_paths_are_resolved(seedlo, tmp_path, monkeypatch):
    real = tmp_path / "real"
    write_random(real / "v.mkv", 5000, "link")
    (tmp_path / "link").symlink_to(real)
    monkeypatch.chdir(tmp_path)
    seen = []
    result = seedlo.create_torrent("link/v.mkv", "link/sub/../v.torrent",
                                   callback=lambda t, p, *_: seen.append((t.path, p)))
    assert result == real / "v.torrent"
    assert seen == [(str(real / "v.mkv"), str(real / "v.mkv"))]
    assert (real / "v.torrent").is_file()


def test_linked_file_inside_a_folder_is_followed(seedlo, tmp_path):
    outside = write_random(tmp_path / "store" / "ep.mkv", 4000, "linked")
    pack = tmp_path / "pack"
    pack.mkdir()
    (pack / "ep.mkv").symlink_to(outside)
    (pack / "loop").symlink_to(pack)
    # An entry whose size cannot be read is passed over without a word.
    (pack / "gone.mkv").symlink_to(tmp_path / "nowhere")
    torrent, _ = read_torrent(seedlo.create_torrent(pack, tmp_path / "p.torrent"))
    assert [str(f) for f in torrent.files] == ["pack/ep.mkv"]
    assert_pieces_match(torrent, pack)


def _refusal(param, expected, kind):
    return f"Argument '{param}' has incorrect type (expected {expected}, got {kind})"


@pytest.mark.parametrize("args, kwargs, message", [
    ((None,), {}, _refusal("announce_url", "str", "NoneType")),
    ((b"url",), {}, _refusal("announce_url", "str", "bytes")),
    (("u",), {"source": 1}, _refusal("source", "str", "int")),
    (("u",), {"created_by": None}, _refusal("created_by", "str", "NoneType")),
])
def test_constructor_refuses_non_texts(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Seedlo(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("kwargs, message", [
    ({"file_or_dir_path": None}, _refusal("file_or_dir_path", "str or os.PathLike", "NoneType")),
    ({"output_torrent_path": 3}, _refusal("output_torrent_path", "str or os.PathLike", "int")),
    ({"comment": 5}, _refusal("comment", "str", "int")),
    ({"comment": b"c"}, _refusal("comment", "str", "bytes")),
    ({"callback": "print"}, _refusal("callback", "callable", "str")),
])
def test_create_torrent_refuses_bad_kinds(seedlo, tmp_path, kwargs, message):
    video = write_random(tmp_path / "v.mkv", 1000, "kinds")
    call = {"file_or_dir_path": video, "output_torrent_path": tmp_path / "v.torrent", **kwargs}
    with pytest.raises(TypeError) as info:
        seedlo.create_torrent(**call)
    assert str(info.value) == message
    assert listing(tmp_path) == ["v.mkv"]


def test_empty_announce_is_refused_before_any_work(tmp_path):
    video = write_random(tmp_path / "v.mkv", 1000, "empty")
    with pytest.raises(ValueError, match="announce_url"):
        Seedlo("  ").create_torrent(video, tmp_path / "out" / "v.torrent")
    assert listing(tmp_path) == ["v.mkv"]


def test_passkey_is_never_printed(seedlo, tmp_path, capfd):
    video = write_random(tmp_path / "v.mkv", 3000, "quiet")
    seedlo.create_torrent(video, tmp_path / "v.torrent", callback=lambda *a: None)
    with pytest.raises(FileNotFoundError) as info:
        seedlo.create_torrent(tmp_path / "missing", tmp_path / "w.torrent")
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")
    assert "5e3c9a7f" not in str(info.value)
    assert "5e3c9a7f" not in repr(seedlo)


INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading
    from core.seedlo import Seedlo
    data, out = sys.argv[1], sys.argv[2]
    with open(data, "wb") as f:
        f.truncate(64 * 1073741824)  # sparse: takes seconds to hash, no disk space
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        Seedlo("https://t.invalid/a").create_torrent(data, out)
    except KeyboardInterrupt:
        print("interrupted", os.path.exists(out), sorted(os.listdir(os.path.dirname(out))))
""")


def test_ctrl_c_stops_hashing_and_writes_nothing(tmp_path):
    out_dir = tmp_path / "out"
    result = subprocess.run(
        [sys.executable, "-c", INTERRUPTED, str(tmp_path / "big.bin"), str(out_dir / "big.torrent")],
        capture_output=True, text=True, timeout=120, cwd=pathlib.Path(__file__).parents[2])
    assert result.returncode == 0, result.stderr
    assert result.stdout == "interrupted False []\n"


def test_comment_made_from_an_undecodable_name_keeps_its_bytes(seedlo, tmp_path):
    raw_name = b"Film.\xe9t\xe9.2019"
    video = write_random(tmp_path / os.fsdecode(raw_name + b".mkv"), 1000, "c")
    comment = os.fsdecode(raw_name)
    seen = []
    path = seedlo.create_torrent(video, tmp_path / "v.torrent", comment=comment,
                                 callback=lambda torrent, *progress: seen.append(torrent))
    _, raw = read_torrent(path)
    assert raw[b"comment"] == raw_name
    assert seen[0].comment == comment


def test_comment_holding_a_surrogate_no_name_can_hold_is_refused_first(seedlo, tmp_path):
    video = write_random(tmp_path / "v.mkv", 1000, "c")
    with pytest.raises(ValueError, match="ne vient pas d'un nom de fichier"):
        seedlo.create_torrent(video, tmp_path / "v.torrent", comment="\ud800")
    assert not (tmp_path / "v.torrent").exists()


def _append_bytes(path):
    with open(path, "ab") as f:
        f.write(b"tail")


def _rewrite_at_the_same_size(path):
    before = path.stat()
    with open(path, "r+b") as f:
        f.write(bytes(64))
    # One nanosecond later than before: the write may land within the clock's last tick.
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 1))


def _replace_keeping_size_and_time(path):
    before = path.stat()
    other = path.with_name(".replacement")
    other.write_bytes(bytes(before.st_size))
    os.utime(other, ns=(before.st_atime_ns, before.st_mtime_ns))
    os.replace(other, path)


@pytest.mark.parametrize("change", [_append_bytes, _rewrite_at_the_same_size,
                                    _replace_keeping_size_and_time],
                         ids=["grows", "rewritten-same-size", "replaced-same-size-and-time"])
@pytest.mark.parametrize("target, changed", [("v.mkv", "v.mkv"), ("pack", "pack/e2.mkv")],
                         ids=["single-file", "pack"])
def test_file_changed_while_hashed_gives_no_torrent(seedlo, tmp_path, change, target, changed):
    write_random(tmp_path / "v.mkv", 3 * MiB + 5, "changing")
    write_random(tmp_path / "pack" / "e1.mkv", 2 * MiB, "e1")
    write_random(tmp_path / "pack" / "e2.mkv", 2 * MiB + 7, "e2")
    out = tmp_path / "out" / "t.torrent"
    out.parent.mkdir()
    out.write_bytes(b"earlier torrent")
    changes = []

    def callback(torrent, path, done, total):
        if not changes:
            changes.append(path)
            change(tmp_path / changed)

    with pytest.raises(OSError) as info:
        seedlo.create_torrent(tmp_path / target, out, callback=callback)
    assert str(info.value) == f"Le fichier « {tmp_path / changed} » a changé pendant le hachage."
    assert out.read_bytes() == b"earlier torrent"
    assert listing(out.parent) == ["t.torrent"]
    # The file stands still now: the next attempt describes its bytes.
    torrent, _ = read_torrent(seedlo.create_torrent(tmp_path / target, out))
    assert_pieces_match(torrent, tmp_path / target)


@pytest.mark.parametrize("link_name", ["pack.torrent.added", "copie.mkv"])
def test_a_hard_link_of_the_torrent_in_its_folder_is_the_torrent_not_content(seedlo, tmp_path, link_name):
    """A pack's torrent lies in the pack folder; another name of it left there
    (by a client that took it, or by hand) is that torrent, not content: the
    next run writes the torrent again, of the episodes alone."""
    pack = tmp_path / "pack"
    write_random(pack / "e1.mkv", 2 * MiB, "e1")
    write_random(pack / "e2.mkv", MiB + 7, "e2")
    out = pack / "pack.torrent"
    seedlo.create_torrent(pack, out)
    first = out.read_bytes()
    os.link(out, pack / link_name)
    torrent, raw = read_torrent(seedlo.create_torrent(pack, out))
    assert [f[b"path"] for f in raw[b"info"][b"files"]] == [[b"e1.mkv"], [b"e2.mkv"]]
    assert_pieces_match(torrent, pack)
    assert (pack / link_name).read_bytes() == first


def test_fifo_put_in_an_episodes_place_while_hashed_is_refused_at_once(seedlo, tmp_path, monkeypatch):
    """An episode swapped for a FIFO once the hashing is under way: the
    hashing reaches it by its name and refuses it, instead of waiting for a
    writer for ever. One hashing thread, and a long first episode (a hole,
    which costs no disk): the second is opened long after the first report."""
    monkeypatch.setattr(os, "cpu_count", lambda: 1)
    write_random(tmp_path / "pack" / "e1.mkv", 2 * MiB, "e1")
    os.truncate(tmp_path / "pack" / "e1.mkv", 512 * MiB)
    write_random(tmp_path / "pack" / "e2.mkv", 2 * MiB + 7, "e2")
    out = tmp_path / "t.torrent"
    with contextlib.ExitStack() as swapped:
        seen = []

        def callback(torrent, path, done, total):
            if not seen:
                seen.append(path)
                swapped.enter_context(fifo_in_place(tmp_path / "pack" / "e2.mkv"))

        with pytest.raises(OSError) as info:
            seedlo.create_torrent(tmp_path / "pack", out, callback=callback)
    assert str(info.value) == (f"N'est pas un fichier ordinaire (tube nommé) : {tmp_path / 'pack' / 'e2.mkv'}. "
                               "Il n'est pas lu.")
    assert not out.exists()
