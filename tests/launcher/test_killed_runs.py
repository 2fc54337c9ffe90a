"""A run killed at any point is finished by the next one as if it had never
stopped. The launcher runs as a child process with a stand-in for
mkvpropedit first on its PATH: at a chosen call it damages the header it was
asked to edit (random bytes inside the header, junk appended) and kills its
caller. Running the command again (for the autopilot, the next pass) must
give what a run of the same inputs that was never interrupted gives, in
another folder: the same release name, the same video bytes, a torrent with
the same info, and no journal or partial copy left behind."""
import hashlib
import os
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
# Module settings of the autopilot's child, shortened for the tests ("module.attribute=value").
WATCH_SETTINGS = ("core.watcher.SETTLE_SECONDS=0.0",)

KILLING_TOOL = """#!/bin/sh
# Call number {kill_at} of this tool is killed while it writes: it damages the
# header it was asked to edit, then kills its caller. Every other call edits.
count=$(( $(cat "{counter}" 2>/dev/null || echo 0) + 1 ))
echo $count > "{counter}"
if [ $count -ne {kill_at} ]; then exec "{real}" "$@"; fi
head -c {length} /dev/urandom | dd of="$1" bs=1 seek={offset} conv=notrunc 2>/dev/null
head -c 3000 /dev/urandom >> "$1"
kill -KILL $PPID
"""


class Home:
    """One user's folder: the launcher with its config.yaml (app/), the
    inputs (in/), the workspace (ws/) and the stand-in tool (tools/)."""

    def __init__(self, root, service, kill_at=0):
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
        tool = root / "tools" / "mkvpropedit"
        offset, length = HEADER_DAMAGE
        tool.write_text(KILLING_TOOL.format(kill_at=kill_at, counter=root / "tools" / "calls",
                                            real=shutil.which("mkvpropedit"), offset=offset, length=length))
        tool.chmod(0o755)

    def video(self, relative):
        path = self.inputs / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(FIXTURE, path)
        return path

    def run(self, *args, settings=()):
        """The launcher to its exit (with a deadline); its exit status and output."""
        env = {k: v for k, v in os.environ.items() if k not in ("PYTEST_CURRENT_TEST", "PYTHONPATH")}
        env["PATH"] = f"{self.root / 'tools'}{os.pathsep}{env.get('PATH', '')}"
        done = subprocess.run([sys.executable, str(CHILD), str(self.app), *settings, "--", *map(str, args)],
                              cwd=self.root, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=240)
        return done.returncode, done.stdout + done.stderr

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
