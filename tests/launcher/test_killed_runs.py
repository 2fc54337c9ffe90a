"""A run killed at any point is finished by the next one as if it had never
stopped. The launcher runs as a child process with a stand-in for
mkvpropedit first on its PATH: at a chosen call it damages the header it was
asked to edit (random bytes inside the header, junk appended) and kills its
caller. Running the command again (for the autopilot, the next pass) must
give what a run of the same inputs that was never interrupted gives, in
another folder: the same release name, the same video bytes, a torrent with
the same info, and no journal or partial copy left behind."""
import fcntl
import hashlib
import hmac
import json
import os
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest
import torf

TESTS = Path(__file__).resolve().parents[1]
ROOT = TESTS.parent
CHILD = Path(__file__).with_name("launcher_child.py")
FIXTURE = TESTS / "fixtures" / "film_1080p_x264_multi.mkv"
sys.path.insert(0, str(TESTS / "processor"))

from catalogue import ANNOUNCE  # noqa: E402

FILM = "Le.Voyage.Immobile.2019.1080p.BluRay.x264.mkv"
NAME = "Le.Voyage.Immobile.2019.MULTI.VFF.1080p.BluRay.AC3.5.1.x264-ZORVAN"
PACK = "Le.Show.S01.MULTI.VFF.1080p.WEB.AC3.5.1.H264-ZORVAN"
# Inside the segment information and the tracks of the fixture: the bytes a
# header edit rewrites, so the journal must put them back.
HEADER_DAMAGE = (4200, 500)
# The damage is the same at every run: some random headers send MediaInfo into
# an endless parse, which would make a dry run on the damaged file fail at random.
JUNK = random.Random(1).randbytes(HEADER_DAMAGE[1] + 3000)
# Module settings of the autopilot's child, shortened for the tests ("module.attribute=value").
WATCH_SETTINGS = ("core.watcher.SETTLE_SECONDS=0.0",)

KILLING_TOOL = """#!/bin/sh
# Call number {kill_at} of this tool is killed while it writes: it damages the
# header it was asked to edit, then kills its caller. Every other call edits.
count=$(( $(cat "{counter}" 2>/dev/null || echo 0) + 1 ))
echo $count > "{counter}"
if [ $count -ne {kill_at} ]; then exec "{real}" "$@"; fi
head -c {length} "{junk}" | dd of="$1" bs=1 seek={offset} conv=notrunc 2>/dev/null
tail -c 3000 "{junk}" >> "$1"
kill -KILL $PPID
"""

# Call number {kill_at} of this tool edits, then kills its caller before it learns the edit is done.
EDITING_THEN_KILLING_TOOL = """#!/bin/sh
count=$(( $(cat "{counter}" 2>/dev/null || echo 0) + 1 ))
echo $count > "{counter}"
"{real}" "$@" || exit $?
if [ $count -eq {kill_at} ]; then kill -KILL $PPID; fi
"""


# Says it has started, then waits to be told to go: meanwhile the run is in its clean-up.
WAITING_TOOL = """#!/bin/sh
echo started > "{started}"
read answer < "{go}"
[ "$answer" = go ] || exit 1
exec "{real}" "$@"
"""


class Home:
    """One user's folder: the launcher with its config.yaml (app/), the
    inputs (in/), the workspace (ws/) and the stand-in tool (tools/)."""

    def __init__(self, root, service, kill_at=0, tool=KILLING_TOOL):
        self.root = root
        root.mkdir()
        self.app, self.inputs, self.workspace = root / "app", root / "in", root / "ws"
        for folder in (self.app, self.inputs, self.workspace, root / "tools"):
            folder.mkdir()
        shutil.copy(ROOT / "launcher.py", self.app / "launcher.py")
        (self.app / "core").symlink_to(ROOT / "core", target_is_directory=True)
        (self.app / "config.yaml").write_text(
            f"workspace_dir: '{self.workspace}'\ncinezo_api_key: clé-test\n"
            f"cinezo_api_url: '{service.api_root}'\ncinezo_web_url: '{service.web_root}'\n"
            f"announce_url: {ANNOUNCE}\n", encoding="utf-8")
        tool_text, tool = tool, root / "tools" / "mkvpropedit"
        offset, length = HEADER_DAMAGE
        (root / "tools" / "junk").write_bytes(JUNK)
        self.started, self.go = root / "tools" / "started", root / "tools" / "go"
        tool.write_text(tool_text.format(kill_at=kill_at, counter=root / "tools" / "calls",
                                            junk=root / "tools" / "junk", real=shutil.which("mkvpropedit"),
                                            offset=offset, length=length, started=self.started, go=self.go))
        tool.chmod(0o755)

    def video(self, relative):
        path = self.inputs / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(FIXTURE, path)
        return path

    def start(self, *args, settings=(), file_limit=None):
        """The launcher started, its output and errors on one pipe. With `file_limit`,
        no file it writes may grow past that many bytes, as on a disk that fills up
        (writes fail with EFBIG)."""
        env = {k: v for k, v in os.environ.items() if k not in ("PYTEST_CURRENT_TEST", "PYTHONPATH")}
        env["PATH"] = f"{self.root / 'tools'}{os.pathsep}{env.get('PATH', '')}"
        env["PYTHONDONTWRITEBYTECODE"] = "1"

        def limit_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        return subprocess.Popen([sys.executable, str(CHILD), str(self.app), *settings, "--", *map(str, args)],
                                cwd=self.root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, preexec_fn=limit_files if file_limit else None)

    def run(self, *args, settings=(), file_limit=None):
        """The launcher to its exit (with a deadline); its exit status and output."""
        with self.start(*args, settings=settings, file_limit=file_limit) as proc:
            try:
                out, _ = proc.communicate(timeout=240)
            finally:
                proc.kill()
        return proc.returncode, out

    def terminated_during_the_clean_up(self, *args):
        """The launcher on `args`, sent SIGTERM while the stand-in tool (WAITING_TOOL)
        holds its first clean-up; its exit status and output."""
        os.mkfifo(self.started)
        os.mkfifo(self.go)
        told = os.open(self.started, os.O_RDONLY | os.O_NONBLOCK)
        # A writer of our own: the pipe never reads as ended before the tool writes.
        kept = os.open(self.started, os.O_WRONLY | os.O_NONBLOCK)
        proc = self.start(*args)
        try:
            while not select.select([told], [], [], 1)[0]:
                assert proc.poll() is None, proc.communicate()[0]
            proc.send_signal(signal.SIGTERM)
            out, _ = proc.communicate(timeout=240)
        finally:
            proc.kill()
            proc.wait()
            os.close(told)
            os.close(kept)
            # A tool that outlived its launcher is let go, and gives up.
            try:
                release = os.open(self.go, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                pass
            else:
                os.write(release, b"stop\n")
                os.close(release)
        return proc.returncode, out

    def recover(self, video):
        """core.trimora.recover_interrupted on `video`, as this home's package runs it."""
        code = "import sys; sys.path.insert(0, sys.argv[1]); from core.trimora import recover_interrupted; " \
               "recover_interrupted(sys.argv[2])"
        done = subprocess.run([sys.executable, "-c", code, str(self.app), str(video)], cwd=self.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr

    def marker(self):
        [marker] = self.workspace.rglob(".*.unfinished")
        return marker

    def left_by_the_kill(self):
        """The journals beside the videos a killed clean-up left damaged."""
        return sorted(p.relative_to(self.root) for p in self.root.rglob(".*.trimora-journal"))

    def video_now(self, given):
        """The video a command was given, or where it lies now when the killed
        run renamed or moved it."""
        if given.exists():
            return given
        [video] = sorted(self.inputs.rglob("*.mkv")) + sorted(self.workspace.rglob("*.mkv"))
        return video

    def outcome(self):
        """Every file of the inputs and the workspace (hidden ones included):
        the bytes of videos, the info of torrents."""
        seen = {}
        for path in sorted(self.root.rglob("*")):
            relative = path.relative_to(self.root)
            if relative.parts[0] not in ("in", "ws") or not path.is_file():
                continue
            if path.suffix == ".mkv":
                seen[str(relative)] = hashlib.sha256(path.read_bytes()).hexdigest()
            elif path.suffix == ".torrent":
                seen[str(relative)] = torf.Torrent.read(str(path)).metainfo["info"]
            else:
                seen[str(relative)] = None
        return seen


@pytest.fixture
def catalogue(catalogue):
    catalogue.film("Le Voyage Immobile", (5150, "Le Voyage Immobile", 2019))
    catalogue.record("movie", 5150, "Le Voyage Immobile", 2019, imdb="tt5150515")
    catalogue.series("Show", (1399, "Le Show", 2019))
    catalogue.record("tv", 1399, "Le Show", 2019, imdb="tt0944947")
    return catalogue


def killed(status):
    return status == -signal.SIGKILL


@pytest.mark.parametrize("mode", ["move", "rename_in_place", "copy"])
def test_a_film_killed_during_its_clean_up_is_finished_by_the_same_command(tmp_path, service, catalogue, mode):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run("--copy-mode", mode, whole.video(FILM))
    assert status == 0, out
    assert sorted(p.name for p in whole.workspace.iterdir()) == [NAME]

    home = Home(tmp_path / "killed", service, kill_at=1)
    film = home.video(FILM)
    status, out = home.run("--copy-mode", mode, film)
    assert killed(status), out
    assert home.left_by_the_kill()
    # Renamed or moved before its clean-up, the video is run again where it now lies.
    status, out = home.run("--copy-mode", mode, home.video_now(film))
    assert status == 0, out
    assert "Nettoyage interrompu de " in out
    assert home.outcome() == whole.outcome()


@pytest.mark.parametrize("mode", ["rename_in_place", "move", "copy"])
@pytest.mark.parametrize("kill", [
    None,  # a finished release, run again
    {"kill_at": 1, "tool": EDITING_THEN_KILLING_TOOL},  # the edit made, its journal still there
    {"settings": ("killed-after=core.trimora.Trimora.clean_mkv",)},  # cleaned, the marker not yet told
    {"settings": ("killed-after=core.parchel.Parchel.save_nfo",)},  # the marker says cleaned
    {"settings": ("killed-after=core.processor.ReleaseProcessor.display_summary",)},  # finished
], ids=["second-run", "after-the-edit", "after-the-clean-up", "after-the-nfo", "after-the-torrent"])
def test_a_film_run_again_after_any_point_gives_the_release_of_one_run(tmp_path, service, catalogue, mode, kill):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run("--copy-mode", mode, whole.video(FILM))
    assert status == 0, out

    kill = kill or {}
    home = Home(tmp_path / "killed", service, kill_at=kill.get("kill_at", 0),
                **({"tool": kill["tool"]} if "tool" in kill else {}))
    film = home.video(FILM)
    status, out = home.run("--copy-mode", mode, film, settings=kill.get("settings", ()))
    assert killed(status) if kill else status == 0, out
    # The same command again, where the video now lies: the video keeps the bytes of one clean-up.
    status, out = home.run("--copy-mode", mode, home.video_now(film))
    assert status == 0, out
    assert home.outcome() == whole.outcome()


def test_a_dry_run_reads_a_killed_clean_up_as_it_lies_and_says_so(tmp_path, service, catalogue):
    home = Home(tmp_path / "killed", service, kill_at=1)
    film = home.video(FILM)
    status, out = home.run(film)
    assert killed(status), out
    video = home.video_now(film)
    journals, damaged = home.left_by_the_kill(), video.read_bytes()
    status, out = home.run("--dry-run", video)
    assert status == 0, out
    assert "la simulation lit le fichier tel quel" in out
    assert home.left_by_the_kill() == journals and video.read_bytes() == damaged


@pytest.mark.parametrize("first", ["rename_in_place", "move"])
def test_a_copy_never_writes_a_source_that_a_killed_clean_up_left_half_edited(tmp_path, service, catalogue, first):
    home = Home(tmp_path / "killed", service, kill_at=1)
    film = home.video(FILM)
    status, out = home.run("--copy-mode", first, film)
    assert killed(status), out
    video = home.video_now(film)
    before = home.outcome()
    status, out = home.run("--copy-mode", "copy", video)
    assert status == 1, out
    assert (f"Nettoyage interrompu de {video.name} : le mode copie ne modifie jamais sa source"
            in " ".join(out.split()))
    # Refused before any change: the damaged video and its journal lie as the kill left them.
    assert home.outcome() == before and home.left_by_the_kill()


def journal_of(release, video):
    return (release, f".{video}.mkv.trimora-journal")


EPISODE_JOURNAL = journal_of(PACK, PACK.replace(".S01.", ".S01E02."))


@pytest.mark.parametrize("videos, kill_at, release, journal, success", [
    # All episodes already in the pack folder: the next pass finds nothing new in the arrival folder.
    ([f"Show/Show.S01E0{n}.1080p.WEB.mkv" for n in (1, 2)], 2, PACK, EPISODE_JOURNAL,
     "SEASON PACK TRAITÉ AVEC SUCCÈS"),
    # The episode left in the arrival folder goes into its pack, not into a release of its own.
    ([f"Show/Show.S01E0{n}.1080p.WEB.mkv" for n in (1, 2, 3)], 2, PACK, EPISODE_JOURNAL,
     "SEASON PACK TRAITÉ AVEC SUCCÈS"),
    ([f"Show/Show.S01E0{n}.1080p.WEB.mkv" for n in range(1, 5)], 2, PACK, EPISODE_JOURNAL,
     "SEASON PACK TRAITÉ AVEC SUCCÈS"),
    # A film moved into its release folder before its clean-up, from a download folder of its own
    # or from the arrival folder itself, which the move left empty and removed.
    ([f"Le.Voyage.Immobile/{FILM}"], 1, NAME, journal_of(NAME, NAME), "FICHIER TRAITÉ AVEC SUCCÈS"),
    ([FILM], 1, NAME, journal_of(NAME, NAME), "FICHIER TRAITÉ AVEC SUCCÈS"),
], ids=["pack-of-2", "pack-of-3", "pack-of-4", "film", "film-alone-in-the-arrival-folder"])
def test_the_autopilot_finishes_a_release_killed_during_a_clean_up(
        tmp_path, service, catalogue, videos, kill_at, release, journal, success):
    whole = Home(tmp_path / "whole", service)
    for video in videos:
        whole.video(video)
    status, out = whole.run("--watch", whole.inputs, settings=WATCH_SETTINGS)
    assert status == 0, out
    assert sorted(p.name for p in whole.workspace.iterdir()) == [release]
    searched_by_whole = catalogue.searched()

    home = Home(tmp_path / "killed", service, kill_at=kill_at)
    for video in videos:
        home.video(video)
    status, out = home.run("--watch", home.inputs, settings=WATCH_SETTINGS)
    assert killed(status), out
    assert [p.parts[-2:] for p in home.left_by_the_kill()] == [journal]
    before_the_rerun = len(catalogue.searched())
    status, out = home.run("--watch", home.inputs, settings=WATCH_SETTINGS)
    assert status == 0, out
    assert success in out, out
    assert home.outcome() == whole.outcome()
    # The title is looked up as the uninterrupted run looked it up, not under the name the release got.
    assert catalogue.searched()[before_the_rerun:] == searched_by_whole


def plain(out):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", out)


def pack_recap(out):
    """What a pack's screens say of its episodes: how many, from which to
    which, each one with its size, and the pack's total size."""
    text = plain(out)
    told = ("épisodes | Saison", "Tri Naturel", "épisodes intégrés", "Poids Total", "INTÉGRÉS DANS")
    lines = [" ".join(line.split()) for line in text.splitlines()
             if any(words in line for words in told) or re.search(r"│\s+E\d\d\s+│", line)]
    return lines + sorted(set(re.findall(r"Hachage \(\d+ épisodes\)", text)))


def nfo_of(home):
    [nfo] = home.workspace.rglob("*.nfo")
    return nfo.read_bytes()


EPISODES = [f"Show/Show.S01E0{n}.1080p.WEB.mkv" for n in (1, 2, 3)]


@pytest.mark.parametrize("kill_at", [1, 2], ids=["first-episode", "second-episode"])
def test_a_pack_killed_during_a_clean_up_is_finished_whole_by_the_same_command(
        tmp_path, service, catalogue, kill_at):
    whole = Home(tmp_path / "whole", service)
    for video in EPISODES:
        whole.video(video)
    status, whole_out = whole.run("--pack", whole.inputs / "Show")
    assert status == 0, whole_out

    home = Home(tmp_path / "killed", service, kill_at=kill_at)
    for video in EPISODES:
        home.video(video)
    status, out = home.run("--pack", home.inputs / "Show")
    assert killed(status), out
    # The episodes the killed run placed are no longer in the folder given again.
    status, out = home.run("--pack", home.inputs / "Show")
    assert status == 0, out
    # The screens, the NFO and the torrent describe the whole pack, as those of a run never interrupted.
    assert "3 épisodes intégrés" in plain(out)
    assert pack_recap(out) == pack_recap(whole_out)
    assert nfo_of(home) == nfo_of(whole)
    assert home.outcome() == whole.outcome()


# Room for the hidden marker of the folder, not for the clean-up's journal (which
# keeps the video's header) nor for the NFO.
ROOM_FOR_THE_MARKER = 4096


def film_given(home):
    return "--copy-mode", "move", home.video(FILM)


def film_again(home):
    return "--copy-mode", "move", home.video_now(home.inputs / FILM)


def pack_arriving(home):
    for video in EPISODES:
        home.video(video)
    return "--watch", home.inputs


def next_pass(home):
    return "--watch", home.inputs


@pytest.mark.parametrize("first, again", [(film_given, film_again), (pack_arriving, next_pass)],
                         ids=["film", "pack"])
def test_a_clean_up_that_failed_is_done_by_the_next_run(tmp_path, service, catalogue, first, again):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run(*first(whole), settings=WATCH_SETTINGS)
    assert status == 0, out

    home = Home(tmp_path / "full", service)
    status, out = home.run(*first(home), settings=WATCH_SETTINGS, file_limit=ROOM_FOR_THE_MARKER)
    # The clean-up cannot write its journal: the release stops there, before the video changes.
    assert status == 1, out
    assert "Pas de place pour le journal de nettoyage à côté de la vidéo" in " ".join(out.split())
    assert not any(p.suffix in (".nfo", ".torrent") for p in home.workspace.rglob("*"))
    [marker] = home.workspace.rglob("*.unfinished")
    assert '"cleaned": true' not in marker.read_text()
    status, out = home.run(*again(home), settings=WATCH_SETTINGS)
    assert status == 0, out
    assert "Pas de place pour le journal" not in out
    assert home.outcome() == whole.outcome()


def film_copied(home):
    return NAME, [home.video(FILM)], ("--copy-mode", "copy", home.inputs / FILM)


def pack_moved(home):
    return PACK, [home.video(video) for video in EPISODES], ("--pack", home.inputs / "Show")


@pytest.mark.parametrize("given", [film_copied, pack_moved], ids=["film", "pack"])
def test_a_folder_that_a_live_run_writes_is_left_to_it(tmp_path, service, catalogue, given):
    home = Home(tmp_path / "home", service)
    name, videos, args = given(home)
    folder = home.workspace / name
    folder.mkdir()
    # What a live run has there: its marker, and the copy it is making.
    left = {f".{name}.unfinished": b"{}", ".abcdefghijkl.tmp": b"copie en cours"}
    for entry, data in left.items():
        (folder / entry).write_bytes(data)
    live = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(live, fcntl.LOCK_EX)
        status, out = home.run(*args)
    finally:
        os.close(live)
    assert status == 1, out
    said = "".join(plain(out).split())
    assert "".join(f"Dossier en cours d'écriture par une autre exécution, laissé tel quel : {folder}".split()) in said
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == left
    for video in videos:
        assert video.read_bytes() == FIXTURE.read_bytes()


def test_a_journal_put_back_after_its_release_finished_is_not_applied(tmp_path, service, catalogue):
    home = Home(tmp_path / "home", service, kill_at=1)
    film = home.video(FILM)
    status, out = home.run("--copy-mode", "copy", film)
    assert killed(status), out
    [journal] = [home.root / p for p in home.left_by_the_kill()]
    kept = journal.read_bytes()
    status, out = home.run("--copy-mode", "copy", film)
    assert status == 0, out
    finished = home.outcome()
    journal.write_bytes(kept)
    status, out = home.recover(journal.parent / f"{NAME}.mkv")
    assert status == 0, out
    assert "l'exécution qui l'a écrit est terminée" in " ".join(out.split())
    assert {k: v for k, v in home.outcome().items() if not k.endswith(".trimora-journal")} == finished


FILM_DOWNLOAD = f"Le.Voyage.Immobile/{FILM}"


def watch_killed_during_the_clean_up(home):
    home.video(FILM_DOWNLOAD)
    status, out = home.run("--watch", home.inputs, settings=WATCH_SETTINGS)
    assert killed(status), out
    return home.marker()


def files_as_they_lie(home):
    return {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in sorted(home.root.rglob("*"))
            if p.is_file() and p.relative_to(home.root).parts[0] in ("in", "ws")}


def test_a_marker_put_back_after_its_release_finished_changes_nothing(tmp_path, service, catalogue):
    home = Home(tmp_path / "home", service, kill_at=1)
    marker = watch_killed_during_the_clean_up(home)
    kept = marker.read_bytes()
    status, out = home.run("--watch", home.inputs, settings=WATCH_SETTINGS)
    assert status == 0 and "Reprise d'une release interrompue" in out, out
    assert not marker.exists()
    finished = files_as_they_lie(home)
    marker.write_bytes(kept)
    status, out = home.run("--watch", home.inputs, settings=WATCH_SETTINGS)
    assert status == 0, out
    assert "Reprise d'une release interrompue" not in out
    assert {p: v for p, v in files_as_they_lie(home).items() if p != marker} == finished


def installation_secret():
    """The secret that seals journals and markers, in the user's data folder (tests/conftest.py)."""
    return (Path(os.environ["XDG_DATA_HOME"]) / "vexa-release-core" / "secret.key").read_bytes()


def legacy_seal(folder, record):
    """A marker as the earlier versions sealed it: over the folder's name and the record's canonical JSON."""
    key = installation_secret()
    payload = folder.name + "\n" + json.dumps(record, sort_keys=True, separators=(",", ":"))
    return {**record, "seal": hmac.new(key, b"unfinished\0" + payload.encode(), hashlib.sha256).hexdigest()}


def record_of(marker):
    return {k: v for k, v in json.loads(marker.read_text()).items() if k in ("kind", "copy_mode", "videos")}


def sized(data):
    return len(data).to_bytes(8, "little") + data


def before_the_upgrade(home, marker):
    """The marker and the journal of `marker`'s killed run as the earlier versions wrote them: the
    marker sealed over its canonical JSON, the journal without its run."""
    run = json.loads(marker.read_text())["run"]
    key = installation_secret()
    [journal] = [home.root / p for p in home.left_by_the_kill()]
    payload = journal.read_bytes()[:-64]
    tail = sized(bytes(marker)) + sized(run.encode()) + b"FIN\n"
    assert payload.startswith(b"TRIMORA-JOURNAL 3\n") and payload.endswith(tail)
    payload = b"TRIMORA-JOURNAL 2\n" + payload[len(b"TRIMORA-JOURNAL 3\n"):-len(tail)] + b"FIN\n"
    journal.write_bytes(payload + hmac.new(key, b"journal\0" + payload, hashlib.sha256).hexdigest().encode())
    return json.dumps(legacy_seal(marker.parent, record_of(marker)), indent=2)


@pytest.mark.parametrize("rewrite, resumed", [
    # The same record in other bytes: the seal covers the bytes as written.
    (lambda home, marker: json.dumps(json.loads(marker.read_text()), indent=4), False),
    # A marker sealed as the earlier versions did, by a run killed before the upgrade.
    (before_the_upgrade, True),
], ids=["re-serialised", "earlier-seal"])
def test_a_marker_is_trusted_for_its_bytes_as_written(tmp_path, service, catalogue, rewrite, resumed):
    whole = Home(tmp_path / "whole", service)
    whole.video(FILM_DOWNLOAD)
    status, out = whole.run("--watch", whole.inputs, settings=WATCH_SETTINGS)
    assert status == 0, out

    home = Home(tmp_path / "home", service, kill_at=1)
    marker = watch_killed_during_the_clean_up(home)
    marker.write_text(rewrite(home, marker))
    status, out = home.run("--watch", home.inputs, settings=WATCH_SETTINGS)
    assert status == 0, out
    assert ("Reprise d'une release interrompue" in out) == resumed, out
    if resumed:
        assert home.outcome() == whole.outcome()
    else:
        assert "".join(f"Marqueur de reprise laissé de côté : « {marker} »".split()) in "".join(plain(out).split())


def another_download(home, folder):
    """The same tracks muxed again: another file of the same name, giving the same release name."""
    path = home.inputs / folder / FILM
    path.parent.mkdir(parents=True)
    assert subprocess.run(["mkvmerge", "-q", "-o", str(path), str(FIXTURE)], capture_output=True).returncode in (0, 1)
    return path


@pytest.mark.parametrize("first, second", [
    # The video stays in a/, its NFO and torrent go to the workspace.
    ("rename_in_place", "move"), ("rename_in_place", "copy"),
    # The video goes beside them; another download renamed in place would take them.
    ("move", "rename_in_place"),
])
def test_a_release_folder_holding_another_videos_nfo_and_torrent_is_refused(
        tmp_path, service, catalogue, first, second):
    home = Home(tmp_path / "home", service)
    status, out = home.run("--copy-mode", first, home.video(f"a/{FILM}"))
    assert status == 0, out
    other = another_download(home, "b")
    before = home.outcome()
    status, out = home.run("--copy-mode", second, other)
    assert status == 1, out
    torrent = home.workspace / NAME / f"{NAME}.torrent"
    assert "".join(f"Une release du même nom existe déjà : {torrent}".split()) in "".join(plain(out).split())
    assert home.outcome() == before


def test_the_video_renamed_in_place_may_be_moved_beside_its_own_nfo_and_torrent(tmp_path, service, catalogue):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run("--copy-mode", "move", whole.video(FILM))
    assert status == 0, out

    home = Home(tmp_path / "home", service)
    status, out = home.run(home.video(FILM))
    assert status == 0, out
    status, out = home.run("--copy-mode", "move", home.inputs / f"{NAME}.mkv")
    assert status == 0, out
    assert home.outcome() == whole.outcome()


KILL_POINTS = {
    "during-the-clean-up": {"kill_at": 1},
    "after-the-edit": {"kill_at": 1, "tool": EDITING_THEN_KILLING_TOOL},
    "after-the-clean-up": {"settings": ("killed-after=core.trimora.Trimora.clean_mkv",)},
    "after-the-nfo": {"settings": ("killed-after=core.parchel.Parchel.save_nfo",)},
}


def killed_home(tmp_path, service, kill):
    return Home(tmp_path / "killed", service, kill_at=kill.get("kill_at", 0),
                **({"tool": kill["tool"]} if "tool" in kill else {}))


def one_line(out):
    return " ".join(plain(out).split())


@pytest.mark.parametrize("mode", ["rename_in_place", "move"])
@pytest.mark.parametrize("kill", KILL_POINTS.values(), ids=KILL_POINTS.keys())
def test_the_same_command_on_a_file_that_its_killed_run_took_away_finishes_it(
        tmp_path, service, catalogue, mode, kill):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run("--copy-mode", mode, whole.video(FILM))
    assert status == 0, out

    home = killed_home(tmp_path, service, kill)
    film = home.video(FILM)
    status, out = home.run("--copy-mode", mode, film, settings=kill.get("settings", ()))
    assert killed(status), out
    video = home.video_now(film)
    assert not film.exists() and video != film
    status, out = home.run("--copy-mode", mode, film)
    assert status == 0, out
    assert (f"[>] Reprise de la release interrompue de « {film} » : la vidéo est en « {video} », "
            f"elle se termine en mode {mode}.") in one_line(out)
    assert home.outcome() == whole.outcome()


def test_a_file_moved_by_a_killed_run_is_finished_in_that_runs_copy_mode(tmp_path, service, catalogue):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run("--copy-mode", "move", whole.video(FILM))
    assert status == 0, out

    home = Home(tmp_path / "killed", service, kill_at=1)
    film = home.video(FILM)
    status, out = home.run("--copy-mode", "move", film)
    assert killed(status), out
    # Given without its copy mode: the run that moved it is the one finished.
    status, out = home.run(film)
    assert status == 0, out
    assert "elle se termine en mode move." in one_line(out)
    assert home.outcome() == whole.outcome()


def test_a_dry_run_names_the_path_and_the_command_that_finishes_the_killed_run(tmp_path, service, catalogue):
    home = Home(tmp_path / "killed", service, kill_at=1)
    film = home.video(FILM)
    status, out = home.run("--copy-mode", "move", "--team", "ZORVAN", film)
    assert killed(status), out
    video = home.video_now(film)
    before = home.outcome()
    status, out = home.run("--dry-run", "--team", "ZORVAN", film)
    assert status == 1, out
    assert (f"[X] Une release interrompue a placé « {film} » en « {video} », qu'une simulation "
            f"ne termine pas. Pour la terminer : launcher.py --copy-mode move --team ZORVAN {video}") in one_line(out)
    assert home.outcome() == before


PACK_KILL_POINTS = {
    "last-episode-cleaned": {"kill_at": 3},
    "after-the-nfo": {"settings": ("killed-after=core.parchel.Parchel.save_nfo",)},
}


@pytest.mark.parametrize("note", [False, True], ids=["folder-gone", "folder-kept-by-a-note"])
@pytest.mark.parametrize("kill", PACK_KILL_POINTS.values(), ids=PACK_KILL_POINTS.keys())
def test_the_same_pack_command_on_a_folder_its_killed_run_emptied_finishes_it(
        tmp_path, service, catalogue, kill, note):
    def arriving(home):
        for video in EPISODES:
            home.video(video)
        if note:
            (home.inputs / "Show" / "notes.txt").write_text("vu\n")

    whole = Home(tmp_path / "whole", service)
    arriving(whole)
    status, whole_out = whole.run("--pack", whole.inputs / "Show")
    assert status == 0, whole_out

    home = killed_home(tmp_path, service, kill)
    arriving(home)
    show = home.inputs / "Show"
    status, out = home.run("--pack", show, settings=kill.get("settings", ()))
    assert killed(status), out
    assert show.exists() == note and not list(show.glob("*.mkv"))
    status, out = home.run("--pack", show)
    assert status == 0, out
    assert (f"[>] Reprise du pack interrompu de « {show} » : ses épisodes sont dans « {home.workspace / PACK} », "
            "il se termine en mode move.") in one_line(out)
    assert pack_recap(out) == pack_recap(whole_out)
    assert nfo_of(home) == nfo_of(whole)
    assert home.outcome() == whole.outcome()


def test_an_episode_that_a_killed_pack_took_names_the_pack_command(tmp_path, service, catalogue):
    home = Home(tmp_path / "killed", service, kill_at=3)
    episodes = [home.video(video) for video in EPISODES]
    status, out = home.run("--pack", home.inputs / "Show")
    assert killed(status), out
    before = home.outcome()
    status, out = home.run(episodes[0])
    assert status == 1, out
    assert (f"[X] Un pack interrompu a placé « {episodes[0]} » dans « {home.workspace / PACK} ». "
            f"Pour le terminer : launcher.py --pack {home.inputs / 'Show'}") in one_line(out)
    assert home.outcome() == before


def film_killed(home):
    status, out = home.run("--copy-mode", "move", home.video(FILM))
    assert killed(status), out
    # Beside the killed run's source, its name's beginning and more: not what it was given.
    return [home.inputs / (FILM[:-4] + "2.mkv")], "Fichier"


def pack_killed(home):
    for video in EPISODES:
        home.video(video)
    status, out = home.run("--pack", home.inputs / "Show")
    assert killed(status), out
    # A folder whose path begins as the pack's folder does holds none of its episodes.
    return ["--pack", home.inputs / "Sho"], "Dossier"


@pytest.mark.parametrize("kill_at, first", [(1, film_killed), (3, pack_killed)], ids=["file", "pack"])
def test_a_path_that_no_unfinished_run_began_from_is_still_missing(tmp_path, service, catalogue, kill_at, first):
    home = Home(tmp_path / "killed", service, kill_at=kill_at)
    args, what = first(home)
    before = home.outcome()
    status, out = home.run(*args)
    assert status == 1, out
    assert f"[X] {what} introuvable : {args[-1]}" in one_line(out)
    assert home.outcome() == before


@pytest.mark.parametrize("given", [film_given, lambda home: pack_moved(home)[2]], ids=["file", "pack"])
def test_sigterm_stops_a_release_as_ctrl_c_does_and_the_same_command_finishes_it(
        tmp_path, service, catalogue, given):
    whole = Home(tmp_path / "whole", service)
    status, out = whole.run(*given(whole))
    assert status == 0, out

    home = Home(tmp_path / "stopped", service, tool=WAITING_TOOL)
    args = given(home)
    status, out = home.terminated_during_the_clean_up(*args)
    assert status == 143, out
    assert out.rstrip().endswith("Interrompu."), out
    # What is left and where, as after Ctrl+C (the path may be wrapped on the screen).
    if args[0] == "--pack":
        left = f"[!] Pack inachevé, il manque 2 épisode(s), le NFO et le torrent. Dossier du pack : " \
               f"{home.workspace / PACK} (1/3 épisodes placés) ; les épisodes non placés sont restés à leur place."
    else:
        left = f"[!] Release inachevée, il manque le nettoyage MKV, le NFO et le torrent. Vidéo : " \
               f"{home.workspace / NAME / (NAME + '.mkv')}"
    assert "".join(left.split()) in "".join(plain(out).split()), out
    assert "Traceback" not in out
    (home.root / "tools" / "mkvpropedit").write_text(f"#!/bin/sh\nexec {shutil.which('mkvpropedit')} \"$@\"\n")
    status, out = home.run(*args)
    assert status == 0, out
    assert home.outcome() == whole.outcome()


def test_a_workspace_replaced_by_a_link_once_the_run_has_started_is_refused(tmp_path, service, catalogue):
    """The workspace lies in a folder that another user can write: once the processor has
    started, that user puts in its place a link to a root-only folder. The release is
    not written there, and the video stays where it was."""
    home = Home(tmp_path / "home", service)
    film = home.video(FILM)
    home.root.chmod(0o777)
    secret = tmp_path / "root-seul"
    secret.mkdir(mode=0o700)
    status, out = home.run("--copy-mode", "move", film,
                           settings=(f"swapped-after=core.analyzer.MediaAnalyzer.check_mkv_health:"
                                     f"{home.workspace}:{secret}",))
    assert status == 1, out
    assert (f"[X] L'espace de travail « {home.workspace} » passe par le lien symbolique « {home.workspace} », qui "
            "est dans un dossier qu'un autre utilisateur peut modifier : il n'est pas suivi.") in one_line(out)
    assert list(secret.iterdir()) == []
    assert film.read_bytes() == FIXTURE.read_bytes()
