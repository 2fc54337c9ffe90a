"""What the autopilot waits for, and what it says: a file is taken only once
whole (a Matroska body not written yet, a file with holes, a file cut short
are not), a still file that is not whole is a failure that follows the
back-off, each reason a file waits for is said once, and a file whose writer
cannot be seen waits ten times longer. Time is a fake clock; processes meet
on events."""
import ctypes
import hashlib
import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from core import watcher as watcher_module
from core.watcher import FolderWatcher

from fake_clock import Clock
from watch_tree import live_matroska

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
FILM = FIXTURES / "film_1080p_x264_multi.mkv"
NAME = "Un.Film.2001.1080p.WEB.mkv"
CHANGED = "  -> Pas encore arrivé (modifié il y a moins de 30 s) : repris aux passages suivants."
HELD = "  -> Pas encore arrivé (un programme l'a encore ouvert en écriture) : repris aux passages suivants."
UNSEEN = ("  -> Pas encore arrivé (qui l'écrit ne peut pas être vu d'ici : immobile depuis moins de 300 s) : "
          "repris aux passages suivants.")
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


def lines(screen):
    return screen.getvalue().splitlines()


def log_entries(watcher):
    return watcher.log_file.read_text(encoding="utf-8").count("-" * 60) if watcher.log_file.exists() else 0


def live_stream():
    head, clusters = live_matroska(3)
    return head + b"".join(clusters)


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


def cut_at(share):
    def cut(path, whole):
        path.write_bytes(whole[:int(len(whole) * share)])
    cut.__name__ = f"cut_at_{int(share * 100)}"
    return cut


@pytest.mark.parametrize("whole, make, fault", [
    (FILM, preallocated, "Structure Matroska illisible : "),
    (FILM, sparse, "Fichier à trous, pas encore écrit en entier : "),
    (FILM, head_missing, f"Structure Matroska illisible : {NAME} (à l'octet 0)"),
    (FILM, cut_at(0.7), f"Fichier Matroska tronqué : {NAME} ({int(FILM.stat().st_size * 0.7)} octets sur "
                        f"{FILM.stat().st_size} attendus)"),
    (live_stream, cut_at(0.99), "Fichier Matroska tronqué : "),
], ids=lambda v: getattr(v, "__name__", None))
def test_a_file_not_whole_is_a_failure_and_is_taken_once_whole(arrivals, clock, screen, processor, whole, make,
                                                               fault):
    whole = whole() if callable(whole) else whole.read_bytes()
    video = arrivals / NAME
    make(video, whole)
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    # The rest arrives after the failure and its first back-off.
    clock.actions[100] = lambda: video.write_bytes(whole)
    clock.run(watcher, end=140)
    assert [(name, data) for _, name, data in launcher.taken] == [(NAME, whole)]
    assert launcher.taken[0][0] >= 130
    shown = lines(screen)
    assert shown.count(SUCCESS.join(["  ", ""])) == 1
    # Still for the settle period and not whole: one failure, with its reason, then its back-off.
    failures = [line for line in shown if line.startswith("  [X] Erreur lors du traitement : ")]
    assert len(failures) == 1 and fault in failures[0], shown
    assert log_entries(watcher) == 1 and watcher.failures == 1
    assert fault.split(" : ")[0] in watcher.log_file.read_text(encoding="utf-8")
    assert [line for line in shown if "Échec identique" in line] == [
        "  -> Échec identique, déjà consigné : nouvel essai dans 2 min, ou dès que le fichier change."]


@pytest.mark.parametrize("whole", [FILM, FIXTURES / "clip_720p.mp4", live_stream], ids=["film", "mp4", "live"])
def test_a_whole_file_is_taken_once_still_for_the_settle_period(arrivals, clock, screen, processor, whole):
    data = whole() if callable(whole) else whole.read_bytes()
    video = (arrivals / NAME).with_suffix(".mp4" if str(whole).endswith(".mp4") else ".mkv")
    video.write_bytes(data)
    launcher = Launcher(clock)
    watcher = FolderWatcher(arrivals, launcher)
    clock.run(watcher, end=40)
    assert [(name, taken) for _, name, taken in launcher.taken] == [(video.name, data)]
    assert 30 <= launcher.taken[0][0] < 32
    assert lines(screen).count(CHANGED) == 1 and watcher.failures == 0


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
