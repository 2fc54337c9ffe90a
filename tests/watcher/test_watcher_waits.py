"""What the autopilot waits for, and what it says: a file is taken only once
whole (an MKV, MP4, AVI or MPEG-TS pre-allocated and not filled yet, with
holes, or cut short is not), a still file that is not whole is a failure
that follows the back-off, each reason a file waits for is said once, and a
file whose writer cannot be seen, or a live recording whose size is not
written, waits ten times longer. Time is a fake clock; processes meet on
events."""
import ctypes
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import pytest

from core import watcher as watcher_module
from core.watcher import FolderWatcher

from fake_clock import Clock
from tests.analyzer.avi_video import write_avi
from tests.container_files import fragmented_mp4, opendml_avi, progressive_mp4
from watch_tree import element, grow, live_matroska

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
FILM = FIXTURES / "film_1080p_x264_multi.mkv"
NAME = "Un.Film.2001.1080p.WEB.mkv"
CHANGED = "  -> Pas encore arrivé (modifié il y a moins de 30 s) : repris aux passages suivants."
HELD = "  -> Pas encore arrivé (un programme l'a encore ouvert en écriture) : repris aux passages suivants."
UNSEEN = ("  -> Pas encore arrivé (qui l'écrit ne peut pas être vu d'ici : immobile depuis moins de 300 s) : "
          "repris aux passages suivants.")
LIVE = ("  -> Pas encore arrivé (enregistrement en direct, sa taille n'est pas écrite : immobile depuis moins de "
        "300 s) : repris aux passages suivants.")
SUCCESS = "[ OK ] FICHIER TRAITÉ AVEC SUCCÈS"
# A check that hangs stops the test instead of the suite.
SAFETY = 120


@pytest.fixture
def clock(monkeypatch):
    monkeypatch.setattr(watcher_module, "SETTLE_SECONDS", 30.0)
    return Clock(monkeypatch.setattr)


@pytest.fixture
def arrivals(tmp_path):
    folder = tmp_path / "arrivee"
    folder.mkdir()
    return folder


class Launcher:
    """The launcher's callback: records each file it is given, with its bytes
    and the moment, and leaves it where it is as a finished release."""

    def __init__(self, clock):
        self.clock = clock
        self.taken = []

    def __call__(self, path):
        self.taken.append((self.clock.elapsed, path.name, path.read_bytes()))
        for suffix in (".torrent", ".nfo"):
            path.with_suffix(suffix).write_text("x")
        return {"release_name": path.stem}


class PackTaker(list):
    """The pack pipeline's stand-in: records each pack it is given, with the
    moment and its files' bytes, and moves them into a finished pack folder."""

    def __init__(self, arrivals, clock):
        super().__init__()
        self.arrivals, self.clock = arrivals, clock

    def __call__(self, files):
        self.append((self.clock.elapsed, {f.name: f.read_bytes() for f in files}))
        folder = self.arrivals.parent / "PACK"
        folder.mkdir()
        for name in ("PACK.nfo", "PACK.torrent"):
            (folder / name).write_text("x")
        for f in files:
            shutil.move(f, folder / f.name)
        return [{"pack_name": "PACK", "pack_folder": str(folder)}]


def lines(screen):
    return screen.getvalue().splitlines()


def log_entries(watcher):
    return watcher.log_file.read_text(encoding="utf-8").count("-" * 60) if watcher.log_file.exists() else 0


def live_stream():
    head, clusters = live_matroska(3)
    return head + b"".join(clusters)


def mp4():
    """The MP4 fixture, its index in front, its media data grown to a few hundred KB."""
    clip = (FIXTURES / "clip_720p.mp4").read_bytes()
    at = clip.index(b"mdat") - 4
    size = int.from_bytes(clip[at:at + 4], "big")
    assert at + size == len(clip) and clip.index(b"moov") < at
    more = bytes(range(1, 256)) * 1200
    return clip[:at] + (size + len(more)).to_bytes(4, "big") + clip[at + 4:] + more


def avi():
    """An AVI of a few hundred KB: headers, frames, then its index."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "film.avi"
        write_avi(path, "XVID", frames=3000)
        return path.read_bytes()


TS_PACKETS = 2001


def transport_stream():
    """Packets of 188 bytes, each starting with the sync byte."""
    return b"".join(b"\x47\x01\x00" + bytes([0x10 | n % 16]) + bytes([n % 251 + 1]) * 184
                    for n in range(TS_PACKETS))


def media_to_end():
    """An MP4 whose media box is its last and has size 0: it runs to the end of the file."""
    return progressive_mp4(samples=400, media_to_end=True)


def opendml():
    """An AVI past its first RIFF chunk: AVIX chunks follow, a super index points to their indexes."""
    return opendml_avi(riffs=3, frames=100, frame=bytes(range(1, 200)) * 10)


def fragments(random_access=False, length=True):
    head, pieces, tail = fragmented_mp4(fragments=6, length=length, random_access=random_access)
    return head + b"".join(pieces) + tail


def large_cluster():
    """A Matroska film whose first cluster holds one block of 1 MiB, then a small cluster."""
    def cluster(number, payload):
        return element(b"\x1f\x43\xb6\x75", element(b"\xe7", number.to_bytes(2, "big"))
                       + element(b"\xa3", b"\x81\x00\x00\x80" + payload))
    live_head, _ = live_matroska(0)
    info_and_tracks = live_head[live_head.index(b"\x15\x49\xa9\x66"):]
    body = info_and_tracks + cluster(0, bytes(range(1, 256)) * 4112) + cluster(1, b"\x07" * 4096)
    return element(b"\x1a\x45\xdf\xa3", element(b"\x42\x82", b"matroska")) + element(b"\x18\x53\x80\x67", body)


def preallocated(path, whole):
    """Made at its final size at once, as download tools do; a third written."""
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, len(whole))
        out.write(whole[:len(whole) // 3])


def sparse(path, whole):
    """Its head written, then made at its final size with a hole."""
    with open(path, "wb") as out:
        out.write(whole[:len(whole) // 3])
        out.truncate(len(whole))


def head_missing(path, whole):
    """Pre-allocated, and filled from the middle on: pieces come in any order."""
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, len(whole))
        out.seek(len(whole) // 2)
        out.write(whole[len(whole) // 2:])


def middle_missing(path, whole):
    """Pre-allocated, its head and its tail written: every header reads, the
    middle of the large cluster was never written."""
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, len(whole))
        out.write(whole[:64 << 10])
        out.seek(len(whole) - (64 << 10))
        out.write(whole[-(64 << 10):])


def zeros_written(path, whole):
    """A third written, the rest zeros written by the client itself: no hole."""
    path.write_bytes(whole[:len(whole) // 3] + bytes(len(whole) - len(whole) // 3))


def shows_preallocation_as_holes(folder):
    """Whether the file system of `folder` reports blocks allocated but never
    written as holes (ext4, XFS, btrfs)."""
    probe = folder / ".probe"
    with open(probe, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, 1 << 20)
        out.write(b"x" * 4096)
        out.flush()
        hole = os.lseek(out.fileno(), 0, os.SEEK_HOLE)
    probe.unlink()
    return hole < 1 << 20


def first_riff_only(path, whole):
    """Stopped at the end of its first RIFF chunk: every chunk present is whole."""
    path.write_bytes(whole[:8 + int.from_bytes(whole[4:8], "little")])


def cut_at(share):
    def cut(path, whole):
        path.write_bytes(whole[:int(len(whole) * share)])
    cut.__name__ = f"cut_at_{int(share * 100)}"
    return cut


HOLE = "Fichier à trous, pas encore écrit en entier : "
FILM_SIZE = FILM.stat().st_size


def cut_short(kind):
    """The fault of a file cut at 70 % whose structure says its whole size."""
    return lambda whole: (f"Fichier {kind} tronqué : {{name}} ({int(len(whole) * 0.7)} octets sur {len(whole)} "
                          "attendus)")


@pytest.mark.parametrize("whole, suffix, make, fault", [
    (FILM, ".mkv", preallocated, HOLE),
    (FILM, ".mkv", sparse, HOLE),
    (FILM, ".mkv", head_missing, f"{HOLE}{{name}} (trou à l'octet 0 sur {FILM_SIZE})"),
    (FILM, ".mkv", zeros_written, "Structure Matroska illisible : "),
    (FILM, ".mkv", cut_at(0.7), cut_short("Matroska")),
    (live_stream, ".mkv", cut_at(0.99), "Fichier Matroska tronqué : "),
    (mp4, ".mp4", cut_at(0.7), cut_short("MP4")),
    (avi, ".avi", preallocated, HOLE),
    (avi, ".avi", zeros_written, "Structure AVI illisible : "),
    (avi, ".avi", cut_at(0.7), cut_short("AVI")),
    (transport_stream, ".ts", cut_at(0.7), "Fichier MPEG-TS tronqué : {name} ("),
    (transport_stream, ".ts", zeros_written,
     f"Structure MPEG-TS illisible : {{name}} (à l'octet {(TS_PACKETS - 1) * 188})"),
    # Its media box runs to the end of the file: its tables say where that is.
    (media_to_end, ".mp4", cut_at(0.7), cut_short("MP4")),
    (opendml, ".avi", first_riff_only,
     lambda whole: f"Fichier AVI tronqué : {{name}} ({8 + int.from_bytes(whole[4:8], 'little')} octets sur "
                   f"{len(whole)} attendus)"),
    # The name lies: the bytes say which container it is.
    (mp4, ".mkv", cut_at(0.7), cut_short("MP4")),
    (FILM, ".mp4", cut_at(0.7), cut_short("Matroska")),
    (FILM, ".avi", cut_at(0.7), cut_short("Matroska")),
    (transport_stream, ".mkv", cut_at(0.7), "Fichier MPEG-TS tronqué : {name} ("),
], ids=lambda v: getattr(v, "__name__", None) if callable(v) else (v.name if isinstance(v, Path) else None))
def test_a_file_not_whole_is_a_failure_and_is_taken_once_whole(arrivals, clock, screen, processor, whole, suffix,
                                                               make, fault):
    if make in (preallocated, head_missing, middle_missing) and not shows_preallocation_as_holes(arrivals):
        pytest.skip("ce système de fichiers ne montre pas les blocs pré-alloués comme des trous")
    # Whole, a live recording or a packet stream must yet be still for longer.
    endless = whole in (live_stream, transport_stream)
    taken_from = 130 + (watcher_module.UNSEEN_WRITER_SECONDS - 30 if endless else 0)
    whole = whole() if callable(whole) else whole.read_bytes()
    video = (arrivals / NAME).with_suffix(suffix)
    fault = (fault(whole) if callable(fault) else fault).format(name=video.name)
    make(video, whole)
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    # The rest arrives after the failure and its first back-off.
    clock.actions[100] = lambda: video.write_bytes(whole)
    clock.run(watcher, end=taken_from + 10)
    assert [(name, data) for _, name, data in launcher.taken] == [(video.name, whole)]
    assert launcher.taken[0][0] >= taken_from
    shown = lines(screen)
    assert shown.count(SUCCESS.join(["  ", ""])) == 1
    # Still for the settle period and not whole: one failure, with its reason, then its back-off.
    failures = [line for line in shown if line.startswith("  [X] Erreur lors du traitement : ")]
    assert len(failures) == 1 and fault in failures[0], shown
    assert log_entries(watcher) == 1 and watcher.failures == 1
    assert fault.split(" : ")[0] in watcher.log_file.read_text(encoding="utf-8")
    assert [line for line in shown if "Échec identique" in line] == [
        "  -> Échec identique, déjà consigné : nouvel essai dans 2 min, ou dès que le fichier change."]


PIECE = 16 << 10


def bdav_stream():
    """Packets of 192 bytes: a time code, then a transport packet."""
    return b"".join(n.to_bytes(4, "big") + b"\x47\x01\x00" + bytes([0x10 | n % 16]) + bytes([n % 251 + 1]) * 184
                    for n in range(TS_PACKETS))


def all_pieces_but_one(path, whole):
    """Pre-allocated, written in pieces of 16 KiB from the last to the first
    as a torrent client gets them, one piece of the middle missing; then read
    whole, as a media analysis reads it. On ext4 and XFS a pre-allocated
    block that has been read is no hole to lseek(SEEK_HOLE) any more."""
    count = -(-len(whole) // PIECE)
    missing = count // 2
    with open(path, "wb") as out:
        os.posix_fallocate(out.fileno(), 0, len(whole))
        for n in reversed(range(count)):
            if n != missing:
                out.seek(n * PIECE)
                out.write(whole[n * PIECE:(n + 1) * PIECE])
    assert path.read_bytes() == whole[:missing * PIECE] + bytes(PIECE) + whole[(missing + 1) * PIECE:]
    return missing


@pytest.mark.parametrize("whole, suffix", [
    (FILM, ".mkv"), (mp4, ".mp4"), (mp4, ".mov"), (avi, ".avi"), (transport_stream, ".ts"),
    (bdav_stream, ".m2ts"),
], ids=["mkv", "mp4", "mov", "avi", "ts", "m2ts"])
def test_a_download_missing_a_piece_is_held_back_whatever_read_it(arrivals, clock, screen, processor, whole,
                                                                  suffix):
    if not shows_preallocation_as_holes(arrivals):
        pytest.skip("ce système de fichiers ne montre pas les blocs pré-alloués comme des trous")
    whole = whole() if callable(whole) else whole.read_bytes()
    video = (arrivals / NAME).with_suffix(suffix)
    missing = all_pieces_but_one(video, whole)

    def last_piece():
        with open(video, "r+b") as out:
            out.seek(missing * PIECE)
            out.write(whole[missing * PIECE:(missing + 1) * PIECE])

    clock.actions[100] = last_piece
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    # A packet stream proves no end: it must be still for longer.
    still = watcher_module.UNSEEN_WRITER_SECONDS if suffix in (".ts", ".m2ts") else 30
    clock.run(watcher, end=100 + still + 10)
    # Held back while the piece is missing, and taken whole once it came.
    assert [(name, data) for _, name, data in launcher.taken] == [(video.name, whole)]
    assert launcher.taken[0][0] >= 100 + still
    assert "Fichier à trous" in screen.getvalue()


def test_a_pack_of_downloads_missing_a_piece_each_is_held_back_and_each_is_said(arrivals, clock, screen, processor):
    if not shows_preallocation_as_holes(arrivals):
        pytest.skip("ce système de fichiers ne montre pas les blocs pré-alloués comme des trous")
    whole = mp4()
    episodes = [arrivals / f"Une.Serie.S01E0{n}.1080p.WEB.mp4" for n in (1, 2)]
    for episode in episodes:
        all_pieces_but_one(episode, whole)
    taken = PackTaker(arrivals, clock)
    processor.pack_result = taken
    clock.actions[100] = lambda: [episode.write_bytes(whole) for episode in episodes]
    watcher = FolderWatcher(arrivals, Launcher(clock))
    clock.run(watcher, end=140)
    assert [files for _, files in taken] == [{episode.name: whole for episode in episodes}]
    assert taken[0][0] >= 130
    said = [line for line in lines(screen) if line.startswith("  -> Fichier à trous : ")]
    assert sorted(line.split(" : ")[1].split(" (")[0] for line in said) == [e.name for e in episodes]
    assert watcher.failures == 0


DOWNLOADING = ("  -> Pas encore arrivé (un épisode de la même saison est encore en téléchargement) : repris aux "
               "passages suivants.")


@pytest.mark.parametrize("make", [cut_at(0.7), preallocated])
def test_an_unfinished_episode_in_an_incomplete_folder_holds_its_pack_back(arrivals, clock, screen, processor,
                                                                            make):
    # A client keeps its downloads in progress in a folder of the arrival folder; one stalled there.
    if make is preallocated and not shows_preallocation_as_holes(arrivals):
        pytest.skip("ce système de fichiers ne montre pas les blocs pré-alloués comme des trous")
    whole = FILM.read_bytes()
    first = arrivals / "Une.Serie.S01E01.1080p.WEB.mkv"
    first.write_bytes(whole)
    (arrivals / "incomplete").mkdir()
    second = arrivals / "incomplete" / "Une.Serie.S01E02.1080p.WEB.mkv"
    make(second, whole)
    taken = PackTaker(arrivals, clock)
    processor.pack_result = taken
    clock.actions[100] = lambda: second.write_bytes(whole)
    watcher = FolderWatcher(arrivals, Launcher(clock))
    clock.run(watcher, end=140)
    # It waits as a download beside it would, and is no failure.
    assert [files for _, files in taken] == [{first.name: whole, second.name: whole}]
    assert taken[0][0] >= 130
    assert lines(screen).count(DOWNLOADING) == 1
    assert watcher.failures == 0 and log_entries(watcher) == 0


def sparse_copy(path, whole):
    """A whole file copied with `cp --sparse=always`: its runs of zeros became holes."""
    source = path.parent.parent / "source.mp4"
    source.write_bytes(whole)
    subprocess.run(["cp", "--sparse=always", str(source), str(path)], check=True)


def zeros_inside():
    """The MP4 of the tests with 256 KiB of zeros inside its media data."""
    clip = mp4()
    at = clip.index(b"mdat") - 4
    size = int.from_bytes(clip[at:at + 4], "big")
    zeros = bytes(256 << 10)
    return clip[:at] + (size + len(zeros)).to_bytes(4, "big") + clip[at + 4:at + 8 + 4096] + zeros + clip[at + 8 + 4096:]


def copied_again(screen, video, whole):
    """Runs the command the line gives, as its user would."""
    said = " ".join(screen.getvalue().split())
    command = said[said.index("recopiez-le sans trous : ") + len("recopiez-le sans trous : "):].splitlines()[0]
    command = command[:command.index(f"'{video}'", command.index(" mv ")) + len(f"'{video}'")]
    subprocess.run(["sh", "-c", command], check=True)


def written_whole(screen, video, whole):
    video.write_bytes(whole)


@pytest.mark.parametrize("whole, suffix, make, complete", [
    (zeros_inside, ".mp4", sparse_copy, copied_again),
    # Downloads whose headers were written: their structure reads whole.
    (large_cluster, ".mkv", middle_missing, written_whole),
    (mp4, ".mp4", preallocated, written_whole),
], ids=["copied_sparse", "middle_missing", "mp4_preallocated"])
def test_a_whole_structure_with_holes_is_said_once_and_is_no_failure(arrivals, clock, screen, processor, whole,
                                                                      suffix, make, complete):
    whole = whole()
    video = (arrivals / NAME).with_suffix(suffix)
    make(video, whole)
    with open(video, "rb") as file:
        if os.lseek(file.fileno(), 0, os.SEEK_HOLE) >= len(whole):
            pytest.skip("ce système de fichiers ne garde pas de trous")
    clock.actions[300] = lambda: complete(screen, video, whole)
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    clock.run(watcher, end=340)
    # Neither taken nor a failure while it has holes: one line says what it is and what to do.
    said = [line for line in lines(screen) if "Fichier à trous" in line]
    assert len(said) == 1 and said[0].startswith(f"  -> Fichier à trous : {video.name} (zones jamais écrites"), said
    assert "s'il est complet, recopiez-le sans trous : cp --sparse=never" in " ".join(screen.getvalue().split())
    assert watcher.failures == 0 and log_entries(watcher) == 0
    assert [(name, data) for _, name, data in launcher.taken] == [(video.name, whole)]
    assert launcher.taken[0][0] >= 330


@pytest.mark.parametrize("whole, suffix", [
    (FILM, ".mkv"), (FIXTURES / "clip_720p.mp4", ".mp4"), (mp4, ".mp4"), (mp4, ".MOV"), (avi, ".avi"),
    (large_cluster, ".mkv"), (media_to_end, ".mp4"), (opendml, ".avi"),
    (fragments, ".mp4"), (lambda: fragments(random_access=True, length=False), ".mp4"),
    (mp4, ".mkv"), (FILM, ".mp4"), (FILM, ".avi"),
], ids=["film", "clip", "mp4", "mov", "avi", "large_cluster", "media_to_end", "opendml", "fragments",
        "random_access", "mp4_as_mkv", "mkv_as_mp4", "mkv_as_avi"])
def test_a_whole_file_is_taken_once_still_for_the_settle_period(arrivals, clock, screen, processor, whole, suffix):
    data = whole() if callable(whole) else whole.read_bytes()
    video = (arrivals / NAME).with_suffix(suffix)
    video.write_bytes(data)
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    clock.run(watcher, end=40)
    assert [(name, taken) for _, name, taken in launcher.taken] == [(video.name, data)]
    assert 30 <= launcher.taken[0][0] < 32
    assert lines(screen).count(CHANGED) == 1 and watcher.failures == 0


@pytest.mark.parametrize("goes_on_at", [None, 100], ids=["stopped", "goes_on"])
def test_a_live_recording_is_taken_once_still_for_the_unseen_period(arrivals, clock, screen, processor, goes_on_at):
    # Stopped at a cluster's end, its file closed: it reads whole, but its
    # size is not written, so its writer may go on after a pause.
    head, clusters = live_matroska(4)
    video = arrivals / NAME
    video.write_bytes(head + clusters[0] + clusters[1])
    whole = head + b"".join(clusters[:2] if goes_on_at is None else clusters)
    if goes_on_at is not None:
        clock.actions[goes_on_at] = lambda: grow(video, clusters[2] + clusters[3])
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    still_from = goes_on_at or 0
    clock.run(watcher, end=still_from + watcher_module.UNSEEN_WRITER_SECONDS + 10)
    assert [(name, data) for _, name, data in launcher.taken] == [(NAME, whole)]
    assert launcher.taken[0][0] >= still_from + watcher_module.UNSEEN_WRITER_SECONDS
    shown = lines(screen)
    assert shown.count(LIVE) == 1 and shown.count(CHANGED) == 1 and watcher.failures == 0


STREAM = ("  -> Pas encore arrivé (flux MPEG-TS, sa fin n'est écrite nulle part : immobile depuis moins de 300 s) : "
          "repris aux passages suivants.")


@pytest.mark.parametrize("whole, suffix", [
    (transport_stream, ".ts"), (bdav_stream, ".m2ts"), (transport_stream, ".mkv"),
], ids=["ts", "m2ts", "ts_as_mkv"])
@pytest.mark.parametrize("closed_at", [None, 20], ids=["found_still", "writer_closed"])
def test_a_packet_stream_waits_the_unseen_period_unless_its_writer_is_seen_to_close_it(
        arrivals, clock, screen, processor, whole, suffix, closed_at):
    # Cut at a packet's end (here 46 % of it), a stream reads whole: nothing in it says where it ends.
    data = whole()
    packet = 192 if suffix == ".m2ts" else 188
    cut = data[:len(data) * 46 // 100 // packet * packet]
    video = (arrivals / NAME).with_suffix(suffix)
    if closed_at is None:
        video.write_bytes(cut)
        data = cut
        taken_from, end = watcher_module.UNSEEN_WRITER_SECONDS, watcher_module.UNSEEN_WRITER_SECONDS + 10
    else:
        # Written by a recorder held open, then closed: its writer ended it.
        out = open(video, "wb")
        out.write(cut)
        out.flush()

        def finish():
            out.write(data[len(cut):])
            out.close()

        clock.actions[closed_at] = finish
        taken_from, end = closed_at + 30, closed_at + 40
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    try:
        clock.run(watcher, end=end)
    finally:
        if closed_at is not None:
            out.close()
    assert [(name, taken) for _, name, taken in launcher.taken] == [(video.name, data)]
    assert taken_from <= launcher.taken[0][0] < taken_from + 2
    shown = lines(screen)
    assert shown.count(STREAM) == (closed_at is None) and shown.count(HELD) == (closed_at is not None)
    assert watcher.failures == 0


def test_a_fragmented_mp4_cut_between_fragments_waits_for_the_rest(arrivals, clock, screen, processor):
    # Every box present is whole, and its fragments do not last as long as
    # its header says: its writer, paused, may go on.
    head, pieces, _ = fragmented_mp4(fragments=6)
    video = (arrivals / NAME).with_suffix(".mp4")
    video.write_bytes(head + b"".join(pieces[:2]))
    clock.actions[150] = lambda: grow(video, b"".join(pieces[2:]))
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    clock.run(watcher, end=200)
    assert [(name, data) for _, name, data in launcher.taken] == [(video.name, head + b"".join(pieces))]
    assert launcher.taken[0][0] >= 180
    shown = lines(screen)
    assert shown.count(LIVE) == 1 and watcher.failures == 0


def test_each_reason_a_file_waits_for_is_said_once(arrivals, clock, screen, processor):
    whole = FILM.read_bytes()
    video = arrivals / NAME
    out = open(video, "wb")
    out.write(whole[:len(whole) // 2])
    out.flush()

    def finish():
        out.write(whole[len(whole) // 2:])
        out.close()

    # Held open for 20 s, then closed: it must then stay still for the settle period.
    clock.actions[20] = finish
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    try:
        clock.run(watcher, end=60)
    finally:
        out.close()
    assert [(name, data) for _, name, data in launcher.taken] == [(NAME, whole)]
    assert launcher.taken[0][0] >= 50
    shown = lines(screen)
    assert shown.count(HELD) == 1 and shown.count(CHANGED) == 1
    assert shown.count(f"  >> Détection Fichier Solo  {NAME}") == 2
    assert watcher.failures == 0


CAP_SYS_PTRACE, CAP_LEASE = 19, 28


def without_capabilities(*capabilities):
    """Run in a child before it starts: it loses these rights for good."""
    def drop():
        pr_capbset_drop = 24
        for capability in capabilities:
            if ctypes.CDLL(None, use_errno=True).prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
                os._exit(77)
    return drop


def child_env():
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env["PYTHONPATH"] = str(ROOT)
    return env


# A download client running as its own user: it writes what it is given on
# its standard input to the file open on its standard output, says so, and
# waits for the word to write the rest.
WRITER = 'head -c "$1" && echo ecrit >&2 && read go && cat && echo fini >&2'
AUTOPILOT = Path(__file__).with_name("unseen_writer_child.py")


def test_a_writer_that_cannot_be_seen_is_not_raced(arrivals):
    if os.geteuid() != 0:
        pytest.skip("il faut être root pour écrire en tant que nobody")
    head, clusters = live_matroska(4)
    first, rest = head + clusters[0] + clusters[1], clusters[2] + clusters[3]
    video = arrivals / NAME
    fd = os.open(video, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.fchown(fd, 65534, 65534)
    writer = subprocess.Popen(["sh", "-c", WRITER, "sh", str(len(first))], stdin=subprocess.PIPE, stdout=fd,
                              stderr=subprocess.PIPE, user=65534, group=65534, extra_groups=[], cwd="/")
    os.close(fd)
    autopilot = None
    try:
        # A live recording written up to a cluster boundary: its structure reads to the end.
        writer.stdin.write(first)
        writer.stdin.flush()
        assert writer.stderr.readline() == b"ecrit\n"
        # The autopilot runs without the rights to lease another user's file or
        # to read the descriptors of another user's process.
        autopilot = subprocess.Popen([sys.executable, str(AUTOPILOT), str(arrivals), "100", "600"],
                                     env=child_env(), cwd=arrivals.parent, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     preexec_fn=without_capabilities(CAP_LEASE, CAP_SYS_PTRACE))
        before = []
        for line in autopilot.stdout:
            if line == "PAUSE\n":
                break
            before.append(line.rstrip("\n"))
        else:
            if autopilot.wait(SAFETY) == 77:
                pytest.skip("les droits CAP_LEASE et CAP_SYS_PTRACE ne peuvent pas être retirés ici")
            pytest.fail("\n".join(before))
        # Still for 100 s, far past the settle period: it still waits, and says why, once.
        assert not any(line.startswith("TAKEN") for line in before), "\n".join(before)
        assert before.count(UNSEEN) == 1, "\n".join(before)
        writer.stdin.write(b"go\n" + rest)
        writer.stdin.close()
        assert writer.stderr.readline() == b"fini\n"
        assert writer.wait(SAFETY) == 0
        out, _ = autopilot.communicate("\n", timeout=SAFETY)
    finally:
        # Both children reaped and their pipes closed, whatever ended the test.
        for child in (writer, autopilot):
            if child is not None:
                child.kill()
                child.wait()
                for pipe in (child.stdin, child.stdout, child.stderr):
                    if pipe is not None:
                        pipe.close()
    after = out.splitlines()
    assert autopilot.returncode == 0, out
    whole = first + rest
    result = json.loads(next(line for line in after if line.startswith("RESULT "))[len("RESULT "):])
    assert result == [[NAME, len(whole), hashlib.sha256(whole).hexdigest()]]
    assert (before + after).count(UNSEEN) == 1


DESCRIPTOR_CHILD = textwrap.dedent("""
    import os, sys
    from core.watcher import FolderWatcher

    video = sys.argv[1]
    print(FolderWatcher(os.path.dirname(video), print).are_files_ready([video], wait_interval=0))
""")


def test_the_descriptors_of_other_processes_are_never_stat_ed(arrivals):
    # A stat of /proc/<pid>/fd/<n> asks the file system that holds the file:
    # a dead network mount would hang the watcher.
    if os.geteuid() != 0:
        pytest.skip("il faut être root pour donner le fichier à un autre utilisateur")
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace absent (apt-get install strace)")
    video = arrivals / NAME
    video.write_bytes(FILM.read_bytes())
    os.chown(video, 65534, 65534)
    trace = arrivals.parent / "trace.txt"
    with open(video, "ab") as writer:
        done = subprocess.run([strace, "-f", "-qq", "-o", str(trace), "-e", "trace=%%stat",
                               sys.executable, "-c", DESCRIPTOR_CHILD, str(video)],
                              env=child_env(), cwd=ROOT, capture_output=True, text=True, timeout=SAFETY,
                              preexec_fn=without_capabilities(CAP_LEASE))
        writer.write(b"")
    if done.returncode == 77:
        pytest.skip("CAP_LEASE ne peut pas être retiré ici")
    assert done.returncode == 0, done.stdout + done.stderr
    # The lease is refused: this process, holding the file open, is found in /proc.
    assert done.stdout.split() == ["False"]
    stats = [line for line in trace.read_text().splitlines() if "/proc/" in line and "/fd/" in line]
    assert stats == []


@pytest.mark.parametrize("planted", [False, True], ids=["log", "log-linked"])
def test_a_file_name_cannot_write_lines_of_its_own_in_the_log(arrivals, clock, screen, processor, planted):
    """A file cut short is logged with its name; a name holding line breaks
    stays within its entry's lines, and a link put in the log's place leads
    the entry nowhere."""
    name = "x\n* * * * * root touch PWNED\n.Film.2019.mkv"
    cut_at(0.7)(arrivals / name, FILM.read_bytes())
    log = arrivals.parent / "logs" / "autopilot_errors.log"
    victim = arrivals.parent / "victime"
    victim.write_text("# intact\n", encoding="utf-8")
    if planted:
        log.parent.mkdir()
        log.symlink_to(victim)
    watcher = FolderWatcher(arrivals, Launcher(clock))
    clock.run(watcher, end=40)
    assert watcher.failures == 1
    assert victim.read_text(encoding="utf-8") == "# intact\n"
    if planted:
        assert log.is_symlink()
        assert f"[!] Journal d'erreurs refusé, rien n'y est écrit : « {log} » est un lien symbolique." in " ".join(
            screen.getvalue().split())
        return
    escaped = "x\\n* * * * * root touch PWNED\\n.Film.2019.mkv"
    entry = log.read_text(encoding="utf-8").splitlines()
    assert "* * * * * root touch PWNED" not in entry
    assert entry[0].endswith(f"] ERROR: Erreur lors du traitement du fichier {escaped}")
    assert entry[1].startswith(f"Cause : Fichier Matroska tronqué : {escaped} (")
    assert entry[2] == "Suite : l'autopilot réessaiera ce fichier dans 1 min, ou dès qu'il change."
    # The report (the exception's own line: no Python frame raised it) quotes the name within that line.
    assert len(entry) == 6 and entry[3].startswith(f"ValueError: Fichier Matroska tronqué : {escaped} (")
    assert entry[-2:] == ["", "-" * 60]
