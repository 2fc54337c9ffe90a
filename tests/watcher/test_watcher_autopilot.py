"""The watcher in a process of its own, with the real release processor for
packs: copies of the fixture MKVs, the loopback metadata service, and a
temporary config.yaml beside a linked core package."""
import hashlib
import hmac
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
import torf

ROOT = Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"
sys.path.insert(0, str(TESTS / "processor"))

from catalogue import config_text  # noqa: E402

CHILD = Path(__file__).with_name("autopilot_child.py")
EPISODE = TESTS / "fixtures" / "film_1080p_x264_multi.mkv"
CLIP = TESTS / "fixtures" / "clip_720p.mp4"
PACK = "Le.Show.S01.MULTI.VFF.1080p.WEB.AC3.5.1.H264-ZORVAN"
ANSI = re.compile(r"\x1b\[[0-9;]*m")


@pytest.fixture
def service(service, catalogue):
    """The loopback service, knowing the show of the packs."""
    catalogue.series("Show", (1399, "Le Show", 2019))
    catalogue.record("tv", 1399, "Le Show", 2019, imdb="tt0944947")
    return service


@pytest.fixture
def home(tmp_path):
    """The launcher's folder: a link to the package and its own config.yaml."""
    folder = tmp_path / "home"
    folder.mkdir()
    os.symlink(ROOT / "core", folder / "core")
    (folder / "config.yaml").write_text(config_text(folder / "Workspace"), encoding="utf-8")
    return folder


@pytest.fixture
def arrivals(home):
    return home / "arrivals"


def copy(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    return target


class Child:
    def __init__(self, home, arrivals, service, *options):
        env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
        env["PYTHONPATH"] = str(home)
        self.proc = subprocess.Popen(
            [sys.executable, str(CHILD), str(arrivals), service.api_root, service.web_root, *options],
            cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.seen = b""

    def wait_for(self, marker, timeout=120):
        """Reads the child's output until `marker` shows; fails (killing the child) at the deadline."""
        deadline = time.monotonic() + timeout
        while marker.encode() not in self.seen:
            left = deadline - time.monotonic()
            ready = left > 0 and select.select([self.proc.stdout], [], [], left)[0]
            if not ready:
                self.proc.kill()
                pytest.fail(f"{marker!r} not shown within {timeout} s: {self.text()[-2000:]}")
            chunk = self.proc.stdout.read1(65536)
            assert chunk, self.text()
            self.seen += chunk

    def finish(self, timeout=300):
        try:
            rest, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.seen += self.proc.communicate()[0]
            pytest.fail(f"the child did not end within {timeout} s: {self.text()[-2000:]}")
        self.seen += rest
        return self.proc.returncode

    def text(self):
        return ANSI.sub("", self.seen.decode("utf-8", "replace"))

    def result(self):
        line = [l for l in self.text().splitlines() if l.startswith("RESULT ")][-1]
        return json.loads(line[len("RESULT "):])


def run_once(home, arrivals, service, *options):
    child = Child(home, arrivals, service, *options)
    assert child.finish() == 0, child.text()
    return child


def videos_under(folder):
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.suffix in (".mkv", ".mp4"))


def check_pack(home, episodes):
    folder = home / "Workspace" / PACK
    torrent = torf.Torrent.read(folder / f"{PACK}.torrent")
    assert sorted(str(f).split("/", 1)[1] for f in torrent.files) == [
        PACK.replace("S01", f"S01E{n:02d}") + ".mkv" for n in episodes]
    assert torrent.verify(str(folder))
    assert (folder / f"{PACK}.nfo").is_file()


def test_a_pack_and_a_single_file_then_a_restart(home, arrivals, service):
    e1 = copy(EPISODE, arrivals / "Show" / "Show.S01E01.1080p.WEB.mkv")
    copy(EPISODE, arrivals / "Show" / "Show.S01E02.1080p.WEB.mkv")
    copy(CLIP, arrivals / "Film.2019.720p.WEB.mp4")
    child = run_once(home, arrivals, service)
    out = child.text()
    assert "Détection Pack Saison (2 épisodes)  show" in out
    assert "[ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS" in out
    assert "[ OK ] FICHIER TRAITÉ AVEC SUCCÈS" in out
    check_pack(home, [1, 2])
    result = child.result()
    assert result["singles"] == ["Film.2019.720p.WEB.mp4"]
    assert {"Show.S01E01.1080p.WEB.mkv", str(e1), PACK, str(home / "Workspace" / PACK)} <= set(result["processed"])
    assert videos_under(arrivals) == [] and not (arrivals / "Show").exists()
    assert not (home / "logs" / "autopilot_errors.log").exists()

    again = run_once(home, arrivals, service)
    assert "Aucun nouveau média en attente de traitement dans arrivals/." in again.text()
    assert again.result()["singles"] == []


def test_continuous_mode_leaves_a_finished_release_whole_and_ctrl_c(home, arrivals, service):
    old = copy(EPISODE, arrivals / "Ancien" / "Show.S01E01.1080p.WEB.mkv")
    for suffix in (".torrent", ".nfo"):
        (arrivals / "Ancien" / f"Ancien{suffix}").write_text("x")
    copy(EPISODE, arrivals / "Show.S01E02.1080p.WEB.mkv")
    child = Child(home, arrivals, service, "continuous")
    child.wait_for("FICHIER TRAITÉ AVEC SUCCÈS")
    child.wait_for("Surveillance active.")
    child.proc.send_signal(signal.SIGINT)
    assert child.finish() == 0, child.text()
    out = child.text()
    # The new episode goes alone; the finished release keeps its video.
    assert "Détection Fichier Solo  Show.S01E02.1080p.WEB.mkv" in out and "Détection Pack Saison" not in out
    assert "Arrêt de la surveillance Autopilot. Retour au menu." in out
    assert child.result()["singles"] == ["Show.S01E02.1080p.WEB.mkv"]
    assert old.read_bytes() == EPISODE.read_bytes()
    assert not (home / "Workspace" / PACK).exists()


def test_killed_in_the_middle_of_a_pack(home, arrivals, service):
    names = [f"Show.S01E0{n}.1080p.WEB.mkv" for n in range(1, 5)]
    for name in names:
        copy(EPISODE, arrivals / "Show" / name)
    child = Child(home, arrivals, service, "kill-at-clean=2")
    assert child.finish() == -signal.SIGKILL, child.text()
    assert "KILLED" in child.text()

    pack = home / "Workspace" / PACK
    placed = sorted(p.name for p in pack.glob("*.mkv"))
    waiting = sorted(p.name for p in (arrivals / "Show").glob("*.mkv"))
    # Every video is whole, in the arrival folder or in the pack folder.
    assert len(placed) + len(waiting) == 4 and placed and waiting
    original = EPISODE.read_bytes()
    for video in [pack / n for n in placed] + [arrivals / "Show" / n for n in waiting]:
        probe = subprocess.run(["mkvmerge", "-J", str(video)], capture_output=True, check=True)
        assert json.loads(probe.stdout)["container"]["recognized"]
    for name in waiting:
        assert (arrivals / "Show" / name).read_bytes() == original
    assert not (pack / f"{PACK}.torrent").exists()

    finish = run_once(home, arrivals, service)
    # The pack is finished as a whole, with the episodes still waiting in the arrival folder.
    assert f"Reprise d'une release interrompue  {PACK}" in finish.text()
    assert "Détection" not in finish.text()
    check_pack(home, [1, 2, 3, 4])
    assert videos_under(arrivals) == []


def shared_arrival_folder(arrivals):
    """An arrival folder that a download client of another user writes into: open to all, and
    owned by `nobody` when the tests run as root. Gives what must outlive a pass: inode, owner, mode."""
    arrivals.mkdir()
    os.chmod(arrivals, 0o777)
    if os.geteuid() == 0:
        os.chown(arrivals, 65534, 65534)
    return kept_of(arrivals)


def kept_of(folder):
    info = folder.stat()
    return info.st_ino, info.st_uid, info.st_gid, oct(info.st_mode)


def test_a_pack_that_empties_the_arrival_folder_keeps_it(home, arrivals, service):
    # The processor removes an emptied source folder, but never the arrival folder itself.
    before = shared_arrival_folder(arrivals)
    copy(EPISODE, arrivals / "Show.S01E01.1080p.WEB.mkv")
    copy(EPISODE, arrivals / "Show.S01E02.1080p.WEB.mkv")
    child = Child(home, arrivals, service, "continuous")
    child.wait_for("Surveillance active.")
    # Two cycles later the folder is the same, and no cycle failed to load its state.
    child.wait_for("CYCLE 3")
    assert kept_of(arrivals) == before
    child.proc.send_signal(signal.SIGINT)
    assert child.finish() == 0, child.text()
    check_pack(home, [1, 2])
    assert not (home / "logs" / "autopilot_errors.log").exists()


def test_a_folder_swapped_for_a_link_during_a_pack_leaves_its_target_alone(home, arrivals, service, tmp_path):
    """A root autopilot over an arrival folder that another user can write: once
    the first episode has left its folder, that user puts in its place a link
    to a root-only folder whose files bear the names of the next episodes.
    Those files stay where they are, whole, and the pack is no success."""
    names = [f"Show.S01E0{n}.1080p.WEB.mkv" for n in (1, 2, 3)]
    for name in names:
        copy(EPISODE, arrivals / "Show" / name)
    secret = tmp_path / "root-seul"
    secret.mkdir(mode=0o700)
    for name in names[1:]:
        (secret / name).write_bytes(b"un fichier de root\n" * 1000)
    kept = {p.name: (p.stat().st_ino, p.read_bytes()) for p in secret.iterdir()}
    child = run_once(home, arrivals, service, f"swap-at-clean={arrivals / 'Show'}:{secret}")
    out = said(child.text())
    assert "SEASON PACK TRAITÉ AVEC SUCCÈS" not in out
    assert said(f"Lien symbolique sur le chemin de « {arrivals / 'Show' / names[1]} » : il n'est pas suivi") in out
    assert {p.name: (p.stat().st_ino, p.read_bytes()) for p in secret.iterdir()} == kept
    pack = home / "Workspace" / PACK
    assert sorted(p.name for p in pack.glob("*.mkv")) == [PACK.replace("S01", "S01E01") + ".mkv"]
    assert not (pack / f"{PACK}.torrent").exists()
    assert child.result()["processed"] == []


def test_films_and_samples_stay_out_of_packs(home, arrivals, service):
    films = ["Le.Test.Film.2001.1080p.WEB.mkv", "Toy.Story.1995.1080p.WEB.mkv", "Toy.Story.2.1999.1080p.WEB.mkv",
             "Toy.Story.3.2010.1080p.WEB.mkv"]
    for name in films:
        copy(EPISODE, arrivals / name)
    for n in (1, 2, 3):
        copy(EPISODE, arrivals / f"Le.Test.Show.S01E0{n}.1080p.WEB.mkv")
    sample = copy(CLIP, arrivals / "Sample" / "le.test.show.s01e04.sample.mp4")
    film_sample = copy(CLIP, arrivals / "Toy.Story.1995.1080p.WEB-sample.mp4")
    child = run_once(home, arrivals, service)
    # Each film is a release of its own, under its own name and year.
    assert child.result()["singles"] == films
    [pack] = [p for p in (home / "Workspace").iterdir() if p.suffix != ".mkv" and ".S0" in p.name]
    assert ".S01." in pack.name and not list((home / "Workspace").glob("*S00*"))
    torrent = torf.Torrent.read(pack / f"{pack.name}.torrent")
    assert sorted(str(f).split("/", 1)[1] for f in torrent.files) == [
        pack.name.replace(".S01.", f".S01E0{n}.") + ".mkv" for n in (1, 2, 3)]
    # The samples stay where they were, whole.
    assert videos_under(arrivals) == ["Sample/le.test.show.s01e04.sample.mp4", "Toy.Story.1995.1080p.WEB-sample.mp4"]
    assert sample.read_bytes() == film_sample.read_bytes() == CLIP.read_bytes()


def test_an_unnumbered_file_of_a_season_folder_joins_its_pack(home, arrivals, service):
    copy(EPISODE, arrivals / "Show.S01" / "Show.S01E01.1080p.WEB.mkv")
    copy(EPISODE, arrivals / "Show.S01" / "Episode.mkv")
    child = run_once(home, arrivals, service)
    assert child.result()["singles"] == []
    check_pack(home, [1, 2])
    assert videos_under(arrivals) == []


def test_a_double_episode_beside_its_second_episode_stops_the_pack(home, arrivals, service):
    double = copy(EPISODE, arrivals / "Show" / "Show.S01E01E02.1080p.WEB.mkv")
    second = copy(EPISODE, arrivals / "Show" / "Show.S01E02.1080p.WEB.mkv")
    child = run_once(home, arrivals, service)
    refusal = f"Deux fichiers revendiquent l'épisode S01E02 : {double} et {second}."
    assert said(refusal) in said(child.text())
    assert child.result()["singles"] == []
    assert not (home / "Workspace" / PACK).exists()
    assert videos_under(arrivals) == ["Show/Show.S01E01E02.1080p.WEB.mkv", "Show/Show.S01E02.1080p.WEB.mkv"]


def said(text):
    """Text as a test compares it: the console wraps long lines where it likes."""
    return "".join(text.split())


def marker_of(folder):
    return folder / f".{folder.name}.unfinished"


def forged_marker(folder, kind, sources, copy_mode="move"):
    """A marker written by hand, as a download could carry one: the videos it
    lists, each bound for the folder, to be moved and cleaned."""
    folder.mkdir(parents=True, exist_ok=True)
    videos = [{"source": str(s), "target": str(folder / s.name), "cleaned": False} for s in sources]
    marker_of(folder).write_text(json.dumps({"kind": kind, "copy_mode": copy_mode, "videos": videos}, indent=2))
    return marker_of(folder)


def hand_written(home, arrivals, kind, sources):
    return forged_marker(home / "Workspace" / f"Forged.{kind}", kind, sources)


def sparse_marker(home, arrivals, kind, sources):
    marker = hand_written(home, arrivals, kind, sources)
    os.truncate(marker, 2 << 30)
    return marker


def fifo_marker(home, arrivals, kind, sources):
    folder = home / "Workspace" / "Forged.fifo"
    folder.mkdir(parents=True)
    os.mkfifo(marker_of(folder))
    return marker_of(folder)


def linked_marker(home, arrivals, kind, sources):
    elsewhere = forged_marker(home / "elsewhere" / "Forged.link", kind, sources)
    folder = home / "Workspace" / "Forged.link"
    folder.mkdir(parents=True)
    marker_of(folder).symlink_to(elsewhere)
    return marker_of(folder)


def planted_bytes(path):
    return EPISODE.read_bytes() if path.suffix == ".mkv" else b"Des notes, pas une vid\xc3\xa9o.\n"


def planted(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(planted_bytes(path))
    return path


@pytest.mark.parametrize("make_marker", [hand_written, sparse_marker, fifo_marker, linked_marker],
                         ids=["hand-written", "sparse-2-GiB", "fifo", "link"])
@pytest.mark.parametrize("kind, sources", [
    ("single", ["outside/Forged.Single.2019.1080p.WEB.mkv"]),
    ("pack", ["outside/Forged.S01E01.1080p.WEB.mkv", "outside/Forged.S01E02.1080p.WEB.mkv"]),
    # Inside the arrival folder, but no video: a start that took it would fail at every start.
    ("single", ["arrivals/notes.txt"]),
], ids=["single", "pack", "text-file"])
def test_a_marker_this_installation_did_not_write_is_left_alone(home, arrivals, service, make_marker, kind, sources):
    sources = [planted(home / s) for s in sources]
    marker = make_marker(home, arrivals, kind, sources)
    copy(CLIP, arrivals / "Film.2019.720p.WEB.mp4")
    child = run_once(home, arrivals, service)
    out = child.text()
    assert said(f"Marqueur de reprise laissé de côté : « {marker} »") in said(out)
    assert "Reprise d'une release interrompue" not in out
    # The pass goes on with what did arrive.
    assert child.result()["singles"] == ["Film.2019.720p.WEB.mp4"]
    for source in sources:
        assert source.read_bytes() == planted_bytes(source)
    assert not [p for p in (home / "Workspace").rglob("*") if p.suffix == ".mkv"]


def killed_pack(home, arrivals, service):
    """A pack of the arrival folder killed while its second episode was cleaned."""
    for n in (1, 2, 3):
        copy(EPISODE, arrivals / "Show" / f"Show.S01E0{n}.1080p.WEB.mkv")
    child = Child(home, arrivals, service, "kill-at-clean=2")
    assert child.finish() == -signal.SIGKILL, child.text()
    return marker_of(home / "Workspace" / PACK)


def seal(folder, record):
    """The seal this installation puts on a marker of `folder` (its key is in the user's data folder)."""
    key = (Path(os.environ["XDG_DATA_HOME"]) / "vexa-release-core" / "secret.key").read_bytes()
    payload = folder.name + "\n" + json.dumps(record, sort_keys=True, separators=(",", ":"))
    return {**record, "seal": hmac.new(key, b"unfinished\0" + payload.encode(), hashlib.sha256).hexdigest()}


def test_a_marker_with_a_target_outside_its_folder_is_left_alone(home, arrivals, service):
    marker = killed_pack(home, arrivals, service)
    record = json.loads(marker.read_text())
    del record["seal"]
    waiting = [v for v in record["videos"] if Path(v["source"]).exists()]
    stray = waiting[-1]["target"] = str(arrivals / "Ailleurs" / Path(waiting[-1]["target"]).name)
    marker.write_text(json.dumps(seal(marker.parent, record), indent=2))
    placed = {p.name: p.read_bytes() for p in marker.parent.iterdir()}
    child = run_once(home, arrivals, service)
    assert said(f"Marqueur de reprise laissé de côté : « {marker} » envoie une vidéo hors de son dossier ({stray}) : "
                "il n'est pas suivi.") in said(child.text())
    assert "Reprise d'une release interrompue" not in child.text()
    # The pack folder stays as the killed run left it; the episode still waiting is a new arrival.
    assert {p.name: p.read_bytes() for p in marker.parent.iterdir()} == placed
    assert not (arrivals / "Ailleurs").exists()


def test_a_release_begun_from_another_arrival_folder_is_left_to_it(home, arrivals, service):
    marker = killed_pack(home, arrivals, service)
    waiting = videos_under(arrivals)
    other = home / "other-arrivals"
    child = run_once(home, other, service)
    assert said(f"Marqueur de reprise laissé de côté : « {marker} » reprend une vidéo hors du dossier d'arrivée (") \
        in said(child.text())
    assert videos_under(arrivals) == waiting and marker.exists()
    # From its own arrival folder, it is finished.
    finish = run_once(home, arrivals, service)
    assert f"Reprise d'une release interrompue  {PACK}" in finish.text()
    check_pack(home, [1, 2, 3])


def test_an_episode_claimed_twice_fails_once_and_changes_nothing(home, arrivals, service):
    names = ["Show.S01E01.1080p.WEB.mkv", "Show.S01E01.720p.WEB.mkv", "Show.S01E02.1080p.WEB.mkv"]
    for name in names:
        copy(EPISODE, arrivals / "Show" / name)
    child = Child(home, arrivals, service, "continuous")
    child.wait_for("CYCLE 4")
    child.proc.send_signal(signal.SIGINT)
    assert child.finish() == 0, child.text()
    refusal = (f"Deux fichiers revendiquent l'épisode S01E01 : {arrivals / 'Show' / names[0]} et "
               f"{arrivals / 'Show' / names[1]}. Gardez-en un seul pour former le pack.")
    # Shown once and logged once, then held back: no 720p copy becomes another episode.
    assert said(child.text()).count(said(refusal)) == 1, child.text()
    assert (home / "logs" / "autopilot_errors.log").read_text(encoding="utf-8").count(f"Cause : {refusal}") == 1
    assert videos_under(arrivals) == [f"Show/{name}" for name in sorted(names)]
    assert not (home / "Workspace").exists() or list((home / "Workspace").iterdir()) == []


def test_a_one_pass_takes_a_pack_dated_in_the_future(home, arrivals, service):
    # Unpacked from an archive made on a machine whose clock runs a day ahead;
    # the one pass comes a minute after the copy, past the settle period.
    episodes = [copy(EPISODE, arrivals / "Show" / f"Show.S01E0{n}.1080p.WEB.mkv") for n in (1, 2)]
    ahead = time.time_ns() + 86400 * 10**9
    for episode in episodes:
        os.utime(episode, ns=(ahead, ahead))
    child = run_once(home, arrivals, service, "settle=30", "later-by=60")
    out = child.text()
    assert "Pas encore arrivé" not in out and "[ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS" in out
    check_pack(home, [1, 2])
    assert videos_under(arrivals) == []


def test_late_episodes_are_a_release_of_their_own_or_grow_the_pack(home, arrivals, service):
    for n in (1, 2):
        copy(EPISODE, arrivals / "Show" / f"Show.S01E0{n}.1080p.WEB.mkv")
    run_once(home, arrivals, service)
    check_pack(home, [1, 2])
    first = torf.Torrent.read(home / "Workspace" / PACK / f"{PACK}.torrent").infohash
    # One late episode is released alone.
    copy(EPISODE, arrivals / "Show.S01E03.1080p.WEB.mkv")
    assert run_once(home, arrivals, service).result()["singles"] == ["Show.S01E03.1080p.WEB.mkv"]
    check_pack(home, [1, 2])
    # Two make a pack of the same name: it joins the folder already released, whose NFO and torrent are made anew.
    for n in (4, 5):
        copy(EPISODE, arrivals / f"Show.S01E0{n}.1080p.WEB.mkv")
    out = run_once(home, arrivals, service).text()
    assert "[ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS" in out
    check_pack(home, [1, 2, 4, 5])
    assert torf.Torrent.read(home / "Workspace" / PACK / f"{PACK}.torrent").infohash != first


def test_shows_are_told_apart_as_their_names_read(home, arrivals, service, catalogue):
    catalogue.series("24", (1973, "24", 2001))
    catalogue.record("tv", 1973, "24", 2001, imdb="tt0285331")
    # Two years: a remake and its original, each released alone.
    remakes = ["Charmed.1998.S01E01.1080p.WEB.mkv", "Charmed.2018.S01E02.1080p.WEB.mkv"]
    for name in remakes:
        copy(EPISODE, arrivals / name)
    # A title of digits forms its pack.
    for n in (1, 2):
        copy(EPISODE, arrivals / f"24.S01E0{n}.1080p.WEB.mkv")
    # A site prefix is no other show, and a second name of one file (a hard link) is one video.
    first = copy(EPISODE, arrivals / "Show" / "Show.S01E01.1080p.WEB.mkv")
    copy(EPISODE, arrivals / "[TGx] Show.S01E02.1080p.WEB.mkv")
    (arrivals / "Vieux").mkdir()
    twin = arrivals / "Vieux" / "Show.S01E01.1080p.WEB.mkv"
    os.link(first, twin)
    # A double episode claims its second number too: beside that episode, the pack stops.
    double = copy(EPISODE, arrivals / "Hb" / "Hb.S01E01.E02.1080p.WEB.mkv")
    second = copy(EPISODE, arrivals / "Hb" / "Hb.S01E02.1080p.WEB.mkv")

    child = run_once(home, arrivals, service)
    out = child.text()
    assert sorted(child.result()["singles"]) == remakes
    check_pack(home, [1, 2])
    [digits] = [p for p in (home / "Workspace").iterdir() if p.name.startswith("24.S01.")]
    assert ("tv", "24", None) in catalogue.searched()
    torrent = torf.Torrent.read(digits / f"{digits.name}.torrent")
    assert sorted(str(f).split("/", 1)[1] for f in torrent.files) == [
        digits.name.replace(".S01.", f".S01E0{n}.") + ".mkv" for n in (1, 2)]
    assert said("Autre nom d'une même vidéo (lien physique), laissé tel quel : Vieux/Show.S01E01.1080p.WEB.mkv "
                "(même fichier que Show/Show.S01E01.1080p.WEB.mkv)") in said(out)
    assert said(f"Deux fichiers revendiquent l'épisode S01E02 : {double} et {second}.") in said(out)
    assert videos_under(arrivals) == ["Hb/Hb.S01E01.E02.1080p.WEB.mkv", "Hb/Hb.S01E02.1080p.WEB.mkv",
                                      "Vieux/Show.S01E01.1080p.WEB.mkv"]
    assert twin.read_bytes() == EPISODE.read_bytes()


def test_a_second_name_of_a_released_video_is_never_released(home, arrivals, service):
    # A pack episode and a lone film, each with a second name (a hard link) elsewhere in the arrival folder.
    first = copy(EPISODE, arrivals / "Show" / "Show.S01E01.1080p.WEB.mkv")
    copy(EPISODE, arrivals / "Show" / "Show.S01E02.1080p.WEB.mkv")
    film = copy(CLIP, arrivals / "Film.2019.720p.WEB.mp4")
    (arrivals / "Vieux").mkdir()
    twins = {arrivals / "Vieux" / "Show.S01E01.1080p.WEB.mkv": first,
             arrivals / "Vieux" / "Film.2019.720p.WEB.mp4": film}
    for twin, original in twins.items():
        os.link(original, twin)
    kept = {twin: (twin.stat().st_ino, twin.stat().st_mtime_ns, twin.read_bytes()) for twin in twins}

    line = "Autre nom d'une même vidéo (lien physique), laissé tel quel : "
    child = run_once(home, arrivals, service)
    assert said(line + "Vieux/Show.S01E01.1080p.WEB.mkv (même fichier que Show/Show.S01E01.1080p.WEB.mkv)") \
        in said(child.text())
    assert said(line + "Vieux/Film.2019.720p.WEB.mp4 (même fichier que Film.2019.720p.WEB.mp4)") \
        in said(child.text())
    check_pack(home, [1, 2])
    assert child.result()["singles"] == ["Film.2019.720p.WEB.mp4"]
    # One item for each video that had a second name, none for the episode that had one name.
    state = json.loads((home / "data" / "autopilot_state.json").read_text(encoding="utf-8"))["processed"]
    assert len([item for item in state if "lien physique" in item]) == 2

    again = run_once(home, arrivals, service)
    out = again.text()
    assert again.result()["singles"] == []
    assert "Détection" not in out and "Aucun nouveau média en attente de traitement dans arrivals/." in out
    assert out.count("Autre nom d'une même vidéo") <= 2
    assert videos_under(arrivals) == ["Vieux/Film.2019.720p.WEB.mp4", "Vieux/Show.S01E01.1080p.WEB.mkv"]
    for twin, (inode, mtime, data) in kept.items():
        assert (twin.stat().st_ino, twin.stat().st_mtime_ns) == (inode, mtime) and twin.read_bytes() == data
    check_pack(home, [1, 2])

    # A later episode of the show is no reason to take the second name into a pack with it.
    copy(EPISODE, arrivals / "Show.S01E03.1080p.WEB.mkv")
    third = run_once(home, arrivals, service)
    assert third.result()["singles"] == ["Show.S01E03.1080p.WEB.mkv"]
    assert "Détection Pack Saison" not in third.text()
    assert videos_under(arrivals) == ["Vieux/Film.2019.720p.WEB.mp4", "Vieux/Show.S01E01.1080p.WEB.mkv"]
    assert not (home / "logs" / "autopilot_errors.log").exists()
