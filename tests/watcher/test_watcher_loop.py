"""The autopilot loop on real arrival folders, with a stand-in processor
(tests/watcher/conftest.py) and stand-in callbacks of the launcher."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from core import watcher as watcher_module
from core.watcher import FolderWatcher

from watch_tree import grow, make_file, make_release

ROOT = Path(__file__).resolve().parents[2]
ANSI = re.compile(r"\x1b\[[0-9;]*m")


class Launcher:
    """The launcher's callback: places a single file as a finished release in the workspace."""

    def __init__(self, workspace, result="record", fail_on=()):
        self.workspace = workspace
        self.result = result
        self.fail_on = set(fail_on)
        self.calls = []
        self.watcher = None

    def __call__(self, path):
        self.calls.append(path)
        if path.name in self.fail_on:
            self.watcher.mark_processed(path)
            raise ValueError(f"disque plein [/{path.name}]")
        if self.result == "stop":
            self.watcher.stop()
        folder = self.workspace / path.stem
        folder.mkdir(parents=True)
        placed = folder / path.name
        shutil.move(path, placed)
        (folder / f"{path.stem}.nfo").write_text("nfo")
        (folder / f"{path.stem}.torrent").write_bytes(b"t")
        record = {"release_name": path.stem, "mkv": str(placed), "release_folder": str(folder)}
        if self.result == "list":
            return [record]
        if self.result == "none":
            return None
        if self.result == "true":
            return True
        if self.result == "no-mkv":
            record["mkv"] = None
        return record


def move_into_pack(workspace):
    """process_season_pack's stand-in: one pack folder, finished, holding the episodes."""

    def pack(files):
        folder = workspace / f"Pack.{len(files)}"
        folder.mkdir(parents=True)
        for f in files:
            shutil.move(f, folder / f.name)
        (folder / f"{folder.name}.nfo").write_text("nfo")
        (folder / f"{folder.name}.torrent").write_bytes(b"t")
        return [{"pack_name": folder.name, "pack_folder": str(folder)}]

    return pack


@pytest.fixture
def arrivals(tmp_path):
    return tmp_path / "arrivals"


@pytest.fixture
def workspace(tmp_path):
    return tmp_path / "Workspace"


def lines(screen):
    return screen.getvalue().splitlines()


def start_line(arrivals):
    return f"  [+] AUTOPILOT SÉRIES & FILMS ACTIF  Traitement de {arrivals}"


ONE_SHOT = "  Analyse et traitement automatique de tous les médias du dossier Workspace..."
CONTINUOUS = "  Surveillance continue active. Appuyez sur Ctrl+C pour quitter."


def test_one_shot_with_nothing_new(tmp_path, arrivals, processor, screen, sleeps):
    watcher = FolderWatcher(arrivals / "sous", lambda p: pytest.fail("no file"))
    watcher.start()
    assert (arrivals / "sous").is_dir()
    assert lines(screen) == ["", start_line(arrivals / "sous"), ONE_SHOT, "",
                             "  >> Aucun nouveau média en attente de traitement dans sous/.", ""]
    # No clean-up on an idle pass.
    (arrivals / "sous" / "vide").mkdir()
    watcher.start()
    assert (arrivals / "sous" / "vide").is_dir()
    assert sleeps.calls == [] and processor.summaries == []


def test_refused_poll_interval_changes_nothing(arrivals, processor, screen):
    watcher = FolderWatcher(arrivals, print)
    with pytest.raises(TypeError, match="Argument 'poll_interval' has incorrect type"):
        watcher.start(poll_interval="1")
    assert not arrivals.exists() and screen.getvalue() == ""


def test_a_pack_and_a_single_file_in_one_cycle(tmp_path, arrivals, workspace, processor, screen, sleeps):
    e2 = make_file(arrivals / "Show" / "Show.S01E02.mkv")
    e1 = make_file(arrivals / "Show" / "Show.S01E01.mkv")
    film = make_file(arrivals / "Film.2019.mkv")
    make_file(arrivals / "Film.2019.nfo")
    make_file(arrivals / "cover.jpg")
    processor.pack_result = move_into_pack(workspace)
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    watcher.start()

    assert processor.packs == [([e1, e2], False)]
    assert launcher.calls == [film]
    pack, placed = workspace / "Pack.2", workspace / "Film.2019"
    assert watcher.processed_files == {
        "Show.S01E01.mkv", str(e1), "Show.S01E02.mkv", str(e2), "Pack.2", str(pack),
        "Film.2019.mkv", str(film), str(placed / "Film.2019.mkv"), "Film.2019", str(placed)}
    saved = json.loads(watcher.state_file.read_text(encoding="utf-8"))["processed"]
    assert saved == sorted(watcher.processed_files)
    # Sorted walk: the film comes before the folder Show.
    assert processor.summaries == [[
        {"release_name": "Film.2019", "mkv": str(placed / "Film.2019.mkv"), "release_folder": str(placed)},
        {"pack_name": "Pack.2", "pack_folder": str(pack)}]]
    # The emptied episode folder is gone, the arrival folder stays.
    assert sorted(p.name for p in arrivals.iterdir()) == ["Film.2019.nfo", "cover.jpg"]
    assert lines(screen)[4:] == [
        "",
        "  >> Détection Fichier Solo  Film.2019.mkv",
        "  -> Stabilisation du fichier en cours...",
        "  [ OK ] FICHIER TRAITÉ AVEC SUCCÈS",
        "",
        "",
        "  >> Détection Pack Saison (2 épisodes)  show",
        "  -> Vérification de la stabilisation globale des fichiers...",
        "  [ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS",
        "",
    ]
    assert sleeps.calls == [0.5, 0.5]

    # A restart finds nothing new.
    again = Launcher(workspace)
    FolderWatcher(arrivals, again).start()
    assert again.calls == [] and len(processor.packs) == 1
    assert lines(screen)[-2] == "  >> Aucun nouveau média en attente de traitement dans arrivals/."


def test_widening_makes_a_pack_of_a_single_episode(arrivals, workspace, processor, screen, sleeps):
    old = make_file(arrivals / "Ancien" / "Dark.S01E01.mkv")
    new = make_file(arrivals / "Dark.S01E02.mkv")
    processor.pack_result = move_into_pack(workspace)
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    # Known by name only: the scan passes over it, the widening takes it.
    watcher._load_state = lambda: None
    watcher.processed_files = {"Dark.S01E01.mkv"}
    watcher.start()
    assert processor.packs == [([new, old], False)]
    assert "  >> Détection Pack Saison (2 épisodes)  dark" in lines(screen)


@pytest.mark.parametrize("release", [
    "Workspace/Dark.S01E01.1080p-ZORVAN",   # the workspace lies inside the arrival folder
    "Ancien",
])
def test_widening_leaves_a_finished_release_whole(arrivals, workspace, processor, screen, sleeps, release):
    old = make_file(make_release(arrivals / release) / "Dark.S01E01.mkv")
    new = make_file(arrivals / "Dark.S01E02.mkv")
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    watcher.start()
    assert processor.packs == [] and launcher.calls == [new]
    assert old.is_file() and "  >> Détection Fichier Solo  Dark.S01E02.mkv" in lines(screen)


def test_a_video_leading_out_of_the_arrival_folder_is_left_alone(tmp_path, arrivals, workspace, processor,
                                                                   screen, sleeps):
    outside = [make_file(tmp_path / "ailleurs" / name) for name in ("Film.2019.mkv", "Dark.S01E01.mkv")]
    arrivals.mkdir()
    os.symlink(outside[0], arrivals / "lien.mkv")
    os.symlink(outside[1], arrivals / "Dark.S01E01.mkv")
    os.symlink(tmp_path / "ailleurs", arrivals / "dossier-lien")
    new = make_file(arrivals / "Dark.S01E02.mkv")
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    sleeps.actions.extend([lambda: None] * 4 + [watcher.stop])
    watcher.start(poll_interval=1, continuous=True)
    # The episode goes alone: the widening took nothing from outside either.
    assert processor.packs == [] and launcher.calls == [new]
    assert all(f.is_file() for f in outside)
    log = watcher.log_file.read_text(encoding="utf-8")
    # Each such video is listed once, whatever the number of cycles.
    assert log.count("-" * 60) == 2
    for link, target in (("Dark.S01E01.mkv", outside[1]), ("lien.mkv", outside[0])):
        assert log.count(f"ERROR: Vidéo laissée de côté, hors du dossier d'arrivée : {arrivals / link} -> "
                         f"{target}\n") == 1
    assert watcher.failures == 0


class SwappedDuringTheScan(FolderWatcher):
    """Another user puts a link to `target` in place of the arrival folder
    once the pass has checked it, as the scan reads its extensions and walks;
    `listed` gathers what the scan handed to the clustering."""

    def __init__(self, arrivals, target, callback):
        super().__init__(arrivals, callback)
        self.target, self.listed = target, []

    def _load_state(self):
        super()._load_state()
        # The constructor loads the state too, before any pass.
        folder, target = self.watch_dir, getattr(self, "target", None)
        if target is None:
            return

        class SwapOnRead(set):
            def __iter__(self):
                if not folder.is_symlink():
                    folder.rename(folder.with_name(folder.name + ".mis-de-cote"))
                    folder.symlink_to(target, target_is_directory=True)
                return super().__iter__()

        self.valid_extensions = SwapOnRead(self.valid_extensions)

    def _build_clusters(self, videos):
        self.listed.extend(videos)
        return super()._build_clusters(videos)


def test_an_arrival_folder_swapped_for_a_link_during_the_scan_lists_nothing_there(tmp_path, arrivals, workspace,
                                                                                   processor, screen, sleeps):
    own = make_file(arrivals / "Film.2019.mkv")
    secret = make_file(tmp_path / "autre" / "Secret.2020.mkv")
    launcher = Launcher(workspace)
    watcher = SwappedDuringTheScan(arrivals, tmp_path / "autre", launcher)
    with pytest.raises(OSError) as refused:
        watcher.start()
    assert arrivals.is_symlink()
    assert str(refused.value) == (f"Le dossier d'arrivée « {arrivals} » a été remplacé par un lien symbolique : "
                                  "il n'est pas suivi, rien n'y est plus pris.")
    assert watcher.listed == [] and launcher.calls == [] and processor.packs == []
    assert secret.is_file() and (tmp_path / "arrivals.mis-de-cote" / own.name).is_file()
    # Not even named in the log as a video leading out: the walk never saw it.
    log = watcher.log_file.read_text(encoding="utf-8") if watcher.log_file.exists() else ""
    assert secret.name not in log


CHANGED = "  -> Pas encore arrivé (modifié il y a moins de 0 s) : repris aux passages suivants."
DOWNLOADING = "  -> Pas encore arrivé (un épisode de la même saison est encore en téléchargement) : repris aux passages suivants."


def test_a_partial_download_waits_for_the_next_pass(arrivals, workspace, processor, screen, sleeps):
    e1 = make_file(arrivals / "Dark.S01E01.mkv")
    e2 = make_file(arrivals / "Dark.S01E02.mkv")
    processor.pack_result = move_into_pack(workspace)
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    # The download tool writes during the readiness wait.
    sleeps.actions.append(lambda: grow(e2, b"more"))
    watcher.start()
    assert processor.packs == [] and watcher.processed_files == set()
    assert lines(screen)[-3:] == ["  >> Détection Pack Saison (2 épisodes)  dark",
                                  "  -> Vérification de la stabilisation globale des fichiers...",
                                  CHANGED]
    assert processor.summaries == [] and sleeps.calls == [0.5]
    # A third episode is still downloading beside them: the pack waits for it, without the readiness wait.
    make_file(arrivals / "Dark.S01E03.mkv.part")
    watcher.start()
    assert processor.packs == [] and sleeps.calls == [0.5]
    assert lines(screen)[-2:] == ["  -> Vérification de la stabilisation globale des fichiers...", DOWNLOADING]
    # Finished: the part file becomes a video, the next pass takes the three episodes.
    os.rename(arrivals / "Dark.S01E03.mkv.part", arrivals / "Dark.S01E03.mkv")
    watcher.start()
    assert processor.packs == [([e1, e2, arrivals / "Dark.S01E03.mkv"], False)]


@pytest.mark.parametrize("download, held", [
    ("Show/Show.S01E06.1080p.mkv.part", True),
    ("Show/Show.S01E06.1080p.MKV.crdownload", True),
    ("Show/Show.S01E06.1080p.mkv.!qB", True),
    ("Show/Show.S01E05.1080p.mkv.part", True),        # a second copy of an episode already there
    ("Show/Show.S02E01.1080p.mkv.part", False),       # another season
    ("Show/Other.S01E06.1080p.mkv.part", False),      # another series
    ("Show/Show.S01E06.1080p.srt.part", False),       # no video once finished
    # The suffix in any case, with or without a video suffix before it.
    ("Show/Show.S01E06.1080p.mkv.PART", True),
    ("Show/Show.S01E06.1080p.mkv.!qb", True),
    ("Show/Show.S01E06.part", True),
    ("Show/Show.S01E06.1080p.WEB.part", True),
    # Anywhere under the arrival folder.
    ("Ailleurs/Show.S01E06.1080p.mkv.part", True),
    ("Show.S01E06.1080p.mkv.part", True),
    ("Ailleurs/Other.S01E06.1080p.mkv.part", False),
    # Other tools' names, read as the finished file's release name would be.
    ("Show/Show.S01E06.1080p.mkv.!ut", True),                 # uTorrent
    ("Show/Show.S01E06.1080p.mkv.bc!", True),                 # BitComet
    ("Show/Show.S01E06.1080p.mkv.partial", True),
    ("Show/Show.S01E06.1080p.mkv.aria2", True),               # aria2's control file
    ("Show/Show.S01E06.1080p.mkv.download", True),            # Safari
    ("Show/Show.S01E06.1080p.mkv.download/Show.S01E06.1080p.mkv", True),  # Safari's bundle, and its file
    ("Show/Show.S01E06.1080p.mkv.opdownload", True),          # Opera
    ("Show/Show.S01E06.1080p.mkv.jc!", True),                 # FlashGet
    ("Show/Show.S01E06.1080p.mkv.xltd", True),                # Xunlei
    ("Show/Show.S01E06.1080p.mkv.XLTD", True),
    ("Show/Show.S02E01.1080p.mkv.download/Show.S02E01.1080p.mkv", False),
    ("Show/.Show.S01E06.1080p.mkv.AbC123", True),             # rsync
    ("Show/.syncthing.Show.S01E06.1080p.mkv.tmp", True),      # Syncthing
    ("Show/~syncthing~Show.S01E06.1080p.mkv.tmp", True),
    ("Show/[TGx] Show.S01E06.1080p.WEB.mkv.part", True),      # a site's prefix
    ("Show/[ www.site.org ] Show.S01E06.1080p.mkv.!ut", True),
    ("Show/www.site.org - Show.S01E06.1080p.mkv.part", True),
    ("Show/.Other.S01E06.1080p.mkv.AbC123", False),
    ("Show/.Show.S01E06.1080p.srt.AbC123", False),            # no video once finished
    ("Show/.Show.S01E06.1080p.mkv.AbC12", False),             # no rsync name
    ("Show/.syncthing.Other.S01E06.1080p.mkv.tmp", False),
    ("Show/~syncthing~Show.S02E01.1080p.mkv.tmp", False),
    ("Show/[TGx] Other.S01E06.1080p.mkv.part", False),
    # One show as the names read: a site prefix or a year aside, no word a tag.
    ("[TGx] Show.S01E06.1080p.mkv.part", True),
    ("www.site.org - Show.S01E06.1080p.mkv.part", True),
    ("Show/Show.2019.S01E06.1080p.mkv.part", True),
    ("Show/Show.Web.S01E06.1080p.mkv.part", False),
    ("Show/Show.1080p.WEB.x264-GRP.mkv.part", True),   # no number: the one its siblings leave free
])
def test_a_pack_waits_for_its_episodes_still_downloading(arrivals, workspace, processor, screen, sleeps,
                                                          download, held):
    episodes = [make_file(arrivals / "Show" / f"Show.S01E0{n}.1080p.mkv") for n in range(1, 6)]
    make_file(arrivals / download)
    processor.pack_result = move_into_pack(workspace)
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    watcher.start()
    assert processor.packs == ([] if held else [(episodes, False)])
    assert ("  [ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS" in lines(screen)) is not held
    assert sleeps.calls == ([] if held else [0.5])


EMPTY = "  -> Pas encore arrivé (fichier vide : aucun octet reçu pour l'instant) : repris aux passages suivants."


@pytest.mark.parametrize("names", [
    ["Un.Film.2019.1080p.mkv"], ["Show.S01E01.1080p.mkv"], ["Show.S01E01.1080p.mkv", "Show.S01E02.1080p.mkv"],
], ids=["film", "lone_episode", "pack"])
def test_an_empty_file_has_not_arrived_and_is_no_failure(arrivals, workspace, processor, screen, sleeps, names):
    # A download tool's placeholder of a torrent not started yet: 0 bytes, last in its season.
    videos = [make_file(arrivals / name) for name in names[:-1]]
    placeholder = arrivals / names[-1]
    arrivals.mkdir(exist_ok=True)
    placeholder.touch()
    processor.pack_result = move_into_pack(workspace)
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    watcher.start()
    assert launcher.calls == [] and processor.packs == []
    assert lines(screen).count(EMPTY) == 1
    assert watcher.failures == 0 and not watcher.log_file.exists()
    # Its bytes come: it is taken.
    videos.append(make_file(placeholder))
    watcher.start()
    if len(videos) == 1:
        assert launcher.calls == videos
    else:
        assert processor.packs == [(videos, False)]
    assert watcher.failures == 0


TOOL_WRITES = ("  -> Pas encore arrivé (son outil de téléchargement l'écrit encore, son fichier de contrôle est à "
               "côté) : repris aux passages suivants.")


@pytest.mark.parametrize("video, pack", [
    ("Un.Film.2019.1080p.mkv", False), ("Show/Show.S01E06.1080p.mkv", True), ("Show/Show.S01E06.1080p.mkv", False),
], ids=["film", "pack", "lone_episode"])
def test_a_video_with_its_download_tools_control_file_beside_is_not_taken(arrivals, workspace, processor, screen,
                                                                         sleeps, video, pack):
    # aria2 writes the video under its own name, its control file beside it until the end.
    episodes = [make_file(arrivals / "Show" / f"Show.S01E0{n}.1080p.mkv") for n in range(1, 6)] if pack else []
    written = make_file(arrivals / video)
    control = make_file(arrivals / f"{video}.aria2")
    processor.pack_result = move_into_pack(workspace)
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    watcher.start()
    assert launcher.calls == [] and processor.packs == []
    # The file itself is still downloading, alone or in its pack: no other episode is.
    said = " ".join(screen.getvalue().split())
    assert " ".join(TOOL_WRITES.split()) in said and "en téléchargement" not in said
    control.unlink()
    watcher.start()
    assert launcher.calls == ([] if pack else [written])
    assert [sorted(files) for files, _ in processor.packs] == ([sorted(episodes + [written])] if pack else [])
    assert watcher.failures == 0


@pytest.mark.parametrize("lone, download, held", [
    ("X.S01E01.1080p.mkv", "X.S01E02.1080p.mkv.part", True),
    ("X.S01E01.1080p.mkv", "X.S01E02.1080p.mkv.crdownload", True),
    ("X.S01E01.1080p.mkv", "X.S02E01.1080p.mkv.part", False),     # another season
    ("X.S01E01.1080p.mkv", "Y.S01E02.1080p.mkv.part", False),     # another show
    ("X.S01E01.1080p.mkv", "X.S01E02.1080p.srt.part", False),     # no video once finished
    ("X.2019.1080p.mkv", "X.2019.1080p.mkv.part", False),         # a film waits for nothing
    ("X.S01E01.mkv", "X.S01E02.mkv.PART", True),
    ("X.S01E01.mkv", "X.S01E02.mkv.!qb", True),
    ("X.S01E01.mkv", "X.S01E02.part", True),
    ("sub2/Slone.S01E01.mkv", "Slone.S01E02.mkv.part", True),
    ("Slone.S01E01.mkv", "sub2/Slone.S01E02.mkv.part", True),
    ("Charmed.1998.S01E01.mkv", "Charmed.2018.S01E02.mkv.part", False),  # a remake
    ("Dark.S01E01.mkv", "Dark.Web.S01E02.mkv.part", False),
    ("24.S01E01.mkv", "24.S01E02.mkv.part", True),                        # a title of digits
])
def test_a_lone_episode_waits_for_its_next_episode_still_downloading(arrivals, workspace, processor, screen,
                                                                     sleeps, lone, download, held):
    video = make_file(arrivals / lone)
    make_file(arrivals / download)
    launcher = Launcher(workspace)
    FolderWatcher(arrivals, launcher).start()
    assert launcher.calls == ([] if held else [video])
    assert processor.packs == []
    assert (DOWNLOADING in lines(screen)) is held


@pytest.mark.parametrize("pack, download", [
    (["Spack.S01E01.mkv", "Spack.S01E02.mkv"], "sub1/Spack.S01E03.mkv.part"),
    (["Show.Pk.S01/Show.Pk.S01E01.mkv", "Show.Pk.S01/Show.Pk.S01E02.mkv"], "Show.Pk.S01E03.mkv.!qB"),
])
def test_a_download_anywhere_under_the_arrival_folder_holds_back_its_pack(arrivals, workspace, processor, screen,
                                                                          sleeps, pack, download):
    episodes = [make_file(arrivals / name) for name in pack]
    make_file(arrivals / download)
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    watcher.start()
    assert processor.packs == [] and DOWNLOADING in lines(screen)
    finished = arrivals / download[: download.rindex(".")]
    os.rename(arrivals / download, finished)
    watcher.start()
    assert [sorted(files) for files, _ in processor.packs] == [sorted(episodes + [finished])]


def test_look_alike_shows_make_a_pack_each(arrivals, workspace, processor, screen, sleeps):
    fargo = [make_file(arrivals / "Fargo" / f"Fargo.S01E0{n}.mkv") for n in (1, 2)]
    cargo = [make_file(arrivals / "Cargo" / f"Cargo.S01E0{n}.mkv") for n in (1, 2)]
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    watcher.start()
    assert processor.packs == [(cargo, False), (fargo, False)]
    assert watcher.failures == 0


FIXTURE_MKV = ROOT / "tests" / "fixtures" / "film_1080p_x264_multi.mkv"


def titled_mkv(path, title):
    """A copy of the fixture MKV whose container (segment) title is `title`."""
    path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(FIXTURE_MKV, path)
    subprocess.run(["mkvpropedit", str(path), "--edit", "info", "--set", f"title={title}"],
                   check=True, capture_output=True)
    return path


@pytest.mark.parametrize("download, held", [
    (None, False),
    ("Show.S01E03.1080p.WEB.mkv.part", True),
    ("Show.S01E02.1080p.WEB.mkv.crdownload", True),
    ("Other.S01E03.1080p.WEB.mkv.part", False),
    ("Show.S02E01.1080p.WEB.mkv.part", False),
])
def test_a_download_is_an_episode_of_the_pack_by_its_file_name(arrivals, workspace, real_identity, screen,
                                                                 sleeps, download, held):
    # The container titles name the episodes otherwise than their file names do.
    episodes = [titled_mkv(arrivals / "Show" / f"Show.S01E0{n}.1080p.WEB.mkv", "Junk ep 01") for n in (1, 2)]
    assert [c.raw_title for c in watcher_module.GlobalVisionEngine.build_clusters(episodes)] == ["junk"]
    if download:
        make_file(arrivals / "Show" / download)
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    watcher.start()
    assert real_identity.packs == ([] if held else [(episodes, False)])


SAMPLES = [
    ("Film.2019.1080p-sample.mkv", True),
    ("sample-film.2019.1080p.mkv", True),
    ("Film.2019.1080p.sample.mkv", True),
    ("Film.2019.1080p.SaMpLe.MKV", True),
    ("Show.S01E01-sample.mkv", True),
    # Only the first or the last word makes a sample: a word inside names a show or a film.
    ("Film_2019_Sample_1080p.mkv", False),
    ("Free.Sample.S01E01.mkv", False),
    ("Film 2019 (SAMPLE).mkv", True),
    ("Sample.mkv", True),
    ("Film.2019/Sample/film.2019.1080p.mkv", True),
    ("Film.2019/SAMPLE/film.2019.1080p.mkv", True),
    ("Film.2019/sample/deeper/film.2019.1080p.mkv", True),
    ("Samples.of.Life.2019.mkv", False),
    ("Resample.2019.mkv", False),
    ("Film.2019.sample2.mkv", False),
    ("Film.2019.Ésample.mkv", False),
    ("Film.2019.sampleé.mkv", False),
    ("Film.2019/Samples/Film.2019.1080p.mkv", False),
    ("Film.2019.Sample.Pack/Film.2019.1080p.mkv", False),
]


@pytest.mark.parametrize("relative, sample", SAMPLES)
def test_a_sample_is_never_a_new_video(arrivals, workspace, processor, screen, sleeps, relative, sample):
    video = make_file(arrivals / relative)
    made = video.read_bytes()
    launcher = Launcher(workspace)
    FolderWatcher(arrivals, launcher).start()
    assert launcher.calls == ([] if sample else [video])
    # A sample stays where it is, whole, and so does its folder; it is announced.
    assert video.is_file() is sample
    if sample:
        assert video.read_bytes() == made
    assert lines(screen).count(f"  -> Échantillon (sample) laissé de côté : {relative}") == int(sample)


def test_a_sample_is_announced_once(arrivals, workspace, processor, screen, sleeps):
    sample = make_file(arrivals / "Film.2019" / "Film.2019.1080p-sample.mkv")
    watcher = FolderWatcher(arrivals, Launcher(workspace))
    sleeps.actions.extend([lambda: None] * 3 + [watcher.stop])
    watcher.start(poll_interval=1, continuous=True)
    assert len(sleeps.calls) == 4
    assert [line for line in lines(screen) if "Échantillon" in line] == [
        f"  -> Échantillon (sample) laissé de côté : {sample.relative_to(arrivals)}"]


def test_a_show_named_sample_is_a_pack(arrivals, workspace, real_identity, screen, sleeps):
    episodes = [make_file(arrivals / f"Free.Sample.S01E0{n}.1080p.WEB.mkv") for n in (1, 2)]
    film = make_file(arrivals / "Samples.of.Life.2019.1080p.mkv")
    launcher = Launcher(workspace)
    FolderWatcher(arrivals, launcher).start()
    assert real_identity.packs == [(episodes, False)]
    assert launcher.calls == [film]


def test_an_arrival_folder_named_sample_is_no_sample_folder(tmp_path, workspace, processor, screen, sleeps):
    video = make_file(tmp_path / "Sample" / "Film.2019.mkv")
    launcher = Launcher(workspace)
    FolderWatcher(tmp_path / "Sample", launcher).start()
    assert launcher.calls == [video]


@pytest.mark.parametrize("sample_known_by_name", [False, True])
def test_a_sample_is_never_numbered_into_a_pack(arrivals, workspace, processor, screen, sleeps,
                                                 sample_known_by_name):
    season = arrivals / "Les.Chroniques.du.Nord.S01"
    episodes = [make_file(season / f"les.chroniques.du.nord.s01e0{n}.mkv") for n in (1, 3)]
    sample = make_file(season / "Sample" / "les.chroniques.du.nord.s01e02.sample.mkv", size=7)
    processor.pack_result = move_into_pack(workspace)
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail("not a single file"))
    if sample_known_by_name:
        # The scan passes over it; only the widening could take it.
        watcher._load_state = lambda: None
        watcher.processed_files = {sample.name}
    watcher.start()
    assert processor.packs == [(episodes, False)]
    # The clean-up keeps the folders that still hold the sample.
    assert sample.read_bytes() == b"v" * 7


def test_a_film_beside_its_sample_goes_alone(arrivals, workspace, processor, screen, sleeps):
    film = make_file(arrivals / "Film.2019" / "Film.2019.1080p.mkv")
    sample = make_file(arrivals / "Film.2019" / "Film.2019.1080p-sample.mkv", size=7)
    launcher = Launcher(workspace)
    FolderWatcher(arrivals, launcher).start()
    assert processor.packs == [] and launcher.calls == [film]
    assert sample.read_bytes() == b"v" * 7


@pytest.mark.parametrize("names, packs, singles", [
    (["Toy.Story.1995.1080p.BluRay.x264.mkv", "Toy.Story.2.1999.1080p.BluRay.x264.mkv",
      "Toy.Story.3.2010.1080p.BluRay.x264.mkv"], [], [0, 1, 2]),
    (["Le.Test.Film.2001.1080p.WEB.x264.mkv"] + [f"Le.Test.Show.S01E0{n}.1080p.WEB.x264.mkv" for n in (1, 2, 3)],
     [[1, 2, 3]], [0]),
    # An unnumbered file in a season's folder goes into the pack, which numbers it.
    ([f"Le.Test.Show.S01/{name}" for name in ("Le.Test.Show.2019.mkv", "Le.Test.Show.S01E01.mkv",
                                              "Le.Test.Show.S01E02.mkv")], [[0, 1, 2]], []),
])
def test_films_go_alone_to_the_callback(arrivals, workspace, real_identity, screen, sleeps, names, packs, singles):
    files = [make_file(arrivals / name) for name in names]
    launcher = Launcher(workspace)
    FolderWatcher(arrivals, launcher).start()
    assert real_identity.packs == [([files[i] for i in pack], False) for pack in packs]
    assert launcher.calls == [files[i] for i in singles]


def remove_emptied_arrivals(arrivals, then):
    """A dispatch that moves the last video out and, as the processor does, removes its emptied folder."""

    def dispatch(*args):
        result = then(*args)
        if arrivals.is_dir() and not any(arrivals.iterdir()):
            arrivals.rmdir()
        return result

    return dispatch


@pytest.mark.parametrize("what", ["single", "pack", "removed while idle"])
def test_the_arrival_folder_is_never_left_missing(arrivals, workspace, processor, screen, sleeps, what):
    launcher = Launcher(workspace)
    if what == "single":
        make_file(arrivals / "Film.2019.mkv")
        launcher = remove_emptied_arrivals(arrivals, launcher)
    elif what == "pack":
        make_file(arrivals / "Dark.S01E01.mkv")
        make_file(arrivals / "Dark.S01E02.mkv")
        processor.pack_result = remove_emptied_arrivals(arrivals, move_into_pack(workspace))
    watcher = FolderWatcher(arrivals, launcher)
    seen = []
    if what == "removed while idle":
        watcher.mark_processed(arrivals / "ancien.mkv")
        sleeps.actions.append(arrivals.rmdir)
    # Each poll sleep looks at the folder a download client writes to.
    sleeps.actions.extend([lambda: seen.append(arrivals.is_dir())] * 3 + [watcher.stop])
    watcher.start(poll_interval=2, continuous=True)
    assert all(seen) and arrivals.is_dir()
    # The later cycles loaded their state without an error.
    assert not watcher.log_file.exists()
    assert watcher.failures == 0
def test_a_failing_callback_goes_on_with_the_next_cluster(arrivals, workspace, processor, screen, sleeps):
    make_file(arrivals / "Alpha.2019.mkv")
    make_file(arrivals / "Omega.2020.mkv")
    launcher = Launcher(workspace, fail_on={"Alpha.2019.mkv"})
    watcher = FolderWatcher(arrivals, launcher)
    launcher.watcher = watcher
    watcher.start()
    assert [p.name for p in launcher.calls] == ["Alpha.2019.mkv", "Omega.2020.mkv"]
    assert "Alpha.2019.mkv" not in watcher.processed_files
    assert "Omega.2020.mkv" in watcher.processed_files
    assert "  [X] Erreur lors du traitement : disque plein [/Alpha.2019.mkv]" in lines(screen)
    log = watcher.log_file.read_text(encoding="utf-8")
    assert log.startswith("[") and log.count("-" * 60) == 1
    head, report = log.split("Traceback (most recent call last):\n")
    assert head.endswith("] ERROR: Erreur lors du traitement du fichier Alpha.2019.mkv\n"
                         "Cause : disque plein [/Alpha.2019.mkv]\n"
                         "Suite : l'autopilot réessaiera ce fichier dans 1 min, ou dès qu'il change.\n")
    # The report of the callback's own exception, down to the frame that raised it.
    assert report.endswith(', in __call__\n    raise ValueError(f"disque plein [/{path.name}]")\n'
                           "ValueError: disque plein [/Alpha.2019.mkv]\n\n" + "-" * 60 + "\n")
    assert [r["release_name"] for r in processor.summaries[0]] == ["Omega.2020"]


def test_a_failing_pack_is_unmarked_and_logged(arrivals, processor, screen, sleeps):
    e1 = make_file(arrivals / "Dark.S01E01.mkv")
    e2 = make_file(arrivals / "Dark.S01E02.mkv")

    def broken(files):
        raise RuntimeError("mkvpropedit absent")

    processor.pack_result = broken
    watcher = FolderWatcher(arrivals, print)
    watcher.start()
    assert watcher.processed_files == set()
    assert "  [X] Erreur lors du traitement du Season Pack : mkvpropedit absent" in lines(screen)
    head, report = watcher.log_file.read_text().split("Traceback (most recent call last):\n")
    assert head.endswith("] ERROR: Erreur lors du traitement du pack dark\nCause : mkvpropedit absent\n"
                         "Suite : l'autopilot réessaiera ce pack dans 1 min, ou dès qu'un épisode change.\n")
    assert report.endswith(', in broken\n    raise RuntimeError("mkvpropedit absent")\n'
                           "RuntimeError: mkvpropedit absent\n\n" + "-" * 60 + "\n")
    assert e1.exists() and e2.exists() and processor.summaries == []


@pytest.mark.parametrize("result, marked, batch", [
    ("record", {"Film.mkv", "{film}", "{placed}", "Film", "{folder}"}, 1),
    ("no-mkv", {"Film.mkv", "{film}", "Film", "{folder}"}, 1),
    ("list", {"Film.mkv", "{film}"}, 1),
    ("true", {"Film.mkv", "{film}"}, 0),
    ("none", set(), 0),
])
def test_callback_results(arrivals, workspace, processor, screen, sleeps, result, marked, batch):
    film = make_file(arrivals / "Film.mkv")
    watcher = FolderWatcher(arrivals, Launcher(workspace, result=result))
    watcher.start()
    folder = workspace / "Film"
    names = {"{film}": str(film), "{placed}": str(folder / "Film.mkv"), "{folder}": str(folder)}
    assert watcher.processed_files == {names.get(m, m) for m in marked}
    assert len(processor.summaries) == batch
    assert ("  [ OK ] FICHIER TRAITÉ AVEC SUCCÈS" in lines(screen)) == bool(marked)


def test_a_pack_of_two_seasons(arrivals, workspace, processor, screen, sleeps):
    files = [make_file(arrivals / f"Dark.S01E0{i}.mkv") for i in (1, 2)]

    def two_seasons(paths):
        return [{"pack_name": "S1", "pack_folder": str(workspace / "S1")},
                {"pack_name": "S2", "pack_folder": str(workspace / "S2")}, {"sans": "dossier"}]

    processor.pack_result = two_seasons
    watcher = FolderWatcher(arrivals, print)
    watcher.start()
    assert watcher.processed_files == {f.name for f in files} | {str(f) for f in files} | {
        "S1", "S2", str(workspace / "S1"), str(workspace / "S2")}
    assert lines(screen).count("  [ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS") == 1
    assert [r.get("pack_name") for r in processor.summaries[0]] == ["S1", "S2", None]


def test_a_pack_result_that_is_one_mapping_is_kept_whole(arrivals, workspace, processor, screen, sleeps):
    files = [make_file(arrivals / f"Dark.S01E0{i}.mkv") for i in (1, 2)]
    record = {"pack_name": "S1", "pack_folder": str(workspace / "S1")}
    processor.pack_result = lambda paths: record
    watcher = FolderWatcher(arrivals, print)
    watcher.start()
    # Only the records of a list name folders to mark.
    assert watcher.processed_files == {f.name for f in files} | {str(f) for f in files}
    assert processor.summaries == [[record]]
    assert "  [ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS" in lines(screen)


def test_recap_keeps_the_first_entry_of_each_name(arrivals, processor, screen, sleeps):
    for name in ("Alpha.mkv", "Omega.mkv", "Zeta.mkv"):
        make_file(arrivals / name)
    results = {"Alpha.mkv": [{"release_name": "R"}, {}, {"pack_name": "P"}],
               "Omega.mkv": [{"release_name": "R", "n": 2}, {"x": 1}],
               "Zeta.mkv": [{"pack_name": "P", "n": 2}, {"y": 1}]}
    watcher = FolderWatcher(arrivals, lambda p: results[p.name])
    watcher.start()
    assert processor.summaries == [[{"release_name": "R"}, {"pack_name": "P"}, {"x": 1}]]


def test_stop_from_the_callback(arrivals, workspace, processor, screen, sleeps):
    make_file(arrivals / "Alpha.mkv")
    make_file(arrivals / "Omega.mkv")
    (arrivals / "vide").mkdir()
    launcher = Launcher(workspace, result="stop")
    watcher = FolderWatcher(arrivals, launcher)
    launcher.watcher = watcher
    watcher.start(poll_interval=7, continuous=True)
    assert [p.name for p in launcher.calls] == ["Alpha.mkv"]
    # Clean-up and recap still run; the watching line is printed, and no poll sleep follows.
    assert not (arrivals / "vide").exists()
    assert len(processor.summaries) == 1
    assert lines(screen)[-2:] == [
        "  Surveillance active. Déposez vos médias ou appuyez sur Ctrl+C pour revenir au menu principal.", ""]
    assert sleeps.calls == [0.5]
    assert watcher._running is False


def test_continuous_idle_polls(arrivals, processor, screen, sleeps):
    watcher = FolderWatcher(arrivals, print)
    sleeps.actions.extend([lambda: None, lambda: None, watcher.stop])
    watcher.start(poll_interval=2.5, continuous=True)
    assert sleeps.calls == [2.5, 2.5, 2.5]
    assert lines(screen) == ["", start_line(arrivals), CONTINUOUS, ""]


def test_a_new_file_in_continuous_mode(arrivals, workspace, processor, screen, sleeps):
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    sleeps.actions.extend([lambda: make_file(arrivals / "Tard.mkv"), lambda: None, lambda: None,
                           watcher.stop])
    watcher.start(poll_interval=3, continuous=True)
    assert [p.name for p in launcher.calls] == ["Tard.mkv"]
    # Idle poll, readiness wait, the poll after the busy cycle, then an idle poll that stops.
    assert sleeps.calls == [3.0, 0.5, 3.0, 3.0]


def test_stop_from_another_thread(arrivals, processor, screen):
    watcher = FolderWatcher(arrivals, print)
    polling = threading.Event()
    real_load = watcher._load_state

    def load_and_signal():
        real_load()
        polling.set()

    watcher._load_state = load_and_signal
    loop = threading.Thread(target=watcher.start, kwargs={"poll_interval": 0.05, "continuous": True})
    loop.start()
    assert polling.wait(30)
    watcher.stop()
    loop.join(30)
    alive = loop.is_alive()
    if alive:
        watcher._running = False
        loop.join()
    assert not alive


def test_a_second_start_on_a_running_watcher_is_refused_at_once(arrivals, processor, screen):
    watcher = FolderWatcher(arrivals, print)
    inside = threading.Event()
    go_on = threading.Event()
    loops = []
    real_load = watcher._load_state

    def load_and_hold():
        real_load()
        loops.append(threading.current_thread())
        if len(loops) == 1:
            inside.set()
            go_on.wait()
        else:
            watcher.stop()  # a second loop ends here, so the test fails instead of hanging

    def first_start():
        try:
            watcher.start(poll_interval=0.05, continuous=True)
        finally:
            inside.set()

    watcher._load_state = load_and_hold
    first = threading.Thread(target=first_start)
    first.start()
    inside.wait()
    try:
        with pytest.raises(RuntimeError, match="tourne déjà"):
            watcher.start(poll_interval=0.05, continuous=True)
    finally:
        watcher.stop()
        go_on.set()
        first.join()
    assert loops == [first]
    # Once the first loop has ended, the watcher starts again.
    watcher._load_state = real_load
    watcher.start()
    assert "Aucun nouveau média" in screen.getvalue()


def test_clean_up_of_emptied_folders(arrivals, processor, screen):
    (arrivals / "a" / "b" / "c").mkdir(parents=True)
    (arrivals / "n").mkdir()
    (arrivals / "n" / "seul.nfo").write_text("x")
    (arrivals / "t" / "x").mkdir(parents=True)
    (arrivals / "t" / "t.torrent").write_bytes(b"t")
    (arrivals / ".cache").mkdir()
    make_file(arrivals / "f" / "garde.txt")
    watcher = FolderWatcher(arrivals, print)
    watcher._cleanup_empty_dirs()
    assert sorted(str(p.relative_to(arrivals)) for p in arrivals.rglob("*")) == [
        "f", "f/garde.txt", "n", "n/seul.nfo", "t", "t/t.torrent"]
    shutil.rmtree(arrivals)
    watcher._cleanup_empty_dirs()  # a missing folder is no error


def test_delegates(arrivals, processor):
    watcher = FolderWatcher(arrivals, print)
    arrivals.mkdir()
    video = make_file(arrivals / "Film.mkv")
    for suffix in (".torrent", ".nfo"):
        (arrivals / f"Film{suffix}").write_text("x")
    assert watcher._is_in_finalized_release(video) is True
    assert watcher._extract_meaningful_tokens("Dark.1080p") == {"dark"}
    assert watcher._build_clusters([]) == []
    with pytest.raises(TypeError, match="Argument 'title' has incorrect type"):
        watcher._extract_meaningful_tokens(None)
    with pytest.raises(TypeError, match="Argument 'videos' has incorrect type"):
        watcher._build_clusters((video,))


def test_errors_outside_the_guard_end_start(arrivals, processor, screen, sleeps):
    make_file(arrivals / "Film.mkv")
    watcher = FolderWatcher(arrivals, print)

    def broken(videos):
        raise LookupError("regroupement impossible")

    watcher._build_clusters = broken
    with pytest.raises(LookupError):
        watcher.start(continuous=True)
    assert watcher._running is True


CHILD = textwrap.dedent("""
    import sys
    from core.watcher import FolderWatcher
    watcher = FolderWatcher(sys.argv[1], lambda path: None)
    load = watcher._load_state

    def load_and_tell():
        load()
        print("CYCLE", flush=True)

    watcher._load_state = load_and_tell
    watcher.start(poll_interval=0.05, continuous=True)
    print("RETOUR", watcher._running, watcher.interrupted, watcher.failures, flush=True)
""")


def test_ctrl_c_ends_the_loop_in_a_child_process(arrivals):
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env["PYTHONPATH"] = str(ROOT)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(arrivals)], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env, cwd=ROOT)
    seen = b""
    while b"CYCLE" not in seen:
        chunk = child.stdout.read1(4096)
        assert chunk, seen
        seen += chunk
    child.send_signal(signal.SIGINT)
    rest, _ = child.communicate(timeout=60)
    out = ANSI.sub("", (seen + rest).decode("utf-8"))
    assert child.returncode == 0, out
    assert "Surveillance continue active" in out
    assert out.endswith("\n  Arrêt de la surveillance Autopilot. Retour au menu.\n\nRETOUR False True 0\n")


def test_the_scan_skips_side_files_and_processed_paths(arrivals, processor, screen, sleeps):
    side = [make_file(arrivals / name) for name in ("a.nfo", "b.torrent", "c.txt", "d.png", "e.jpg")]
    film = make_file(arrivals / "dossier" / "Film.mkv")
    os.symlink(film, arrivals / "lien.mkv")
    watcher = FolderWatcher(arrivals, lambda p: pytest.fail(f"listed: {p}"))
    watcher.valid_extensions |= {".nfo", ".torrent", ".txt", ".png", ".jpg"}
    # Only the resolved path is known: the file, and the link that resolves to it, are skipped.
    watcher._load_state = lambda: None
    watcher.processed_files = {str(film)}
    watcher.start()
    assert lines(screen)[-2] == "  >> Aucun nouveau média en attente de traitement dans arrivals/."
    assert all(p.exists() for p in side)


@pytest.mark.parametrize("make_link, kind", [(os.symlink, "lien symbolique"), (os.link, "lien physique")],
                         ids=["symbolic", "hard"])
def test_another_name_of_a_video_is_said_as_the_link_it_is(arrivals, workspace, processor, screen, sleeps,
                                                            make_link, kind):
    film = make_file(arrivals / "dossier" / "Un.Film.2019.1080p.mkv")
    make_link(film, arrivals / "lien.mkv")
    launcher = Launcher(workspace)
    FolderWatcher(arrivals, launcher).start()
    assert launcher.calls == [film]
    assert (f"  -> Autre nom d'une même vidéo ({kind}), laissé tel quel : lien.mkv (même fichier que "
            "dossier/Un.Film.2019.1080p.mkv)") in lines(screen)


def test_an_arrival_folder_that_cannot_be_made_again_ends_nothing(tmp_path, processor, screen, sleeps):
    arrivals = tmp_path / "montage" / "arrivals"
    watcher = FolderWatcher(arrivals, print)

    def unmount():
        shutil.rmtree(tmp_path / "montage")
        (tmp_path / "montage").write_text("plus un dossier")

    sleeps.actions.extend([unmount, lambda: None, watcher.stop])
    watcher.start(poll_interval=2, continuous=True)
    # The loop went on polling; a later cycle makes the folder again once it can.
    assert sleeps.calls == [2.0, 2.0, 2.0] and watcher.interrupted is False


def test_failures_of_a_pass_are_counted(arrivals, workspace, processor, screen, sleeps):
    make_file(arrivals / "Alpha.2019.mkv")
    make_file(arrivals / "Omega.2020.mkv")
    make_file(arrivals / "Zeta.2021.mkv")
    make_file(arrivals / "Dark" / "Dark.S01E01.mkv")
    make_file(arrivals / "Dark" / "Dark.S01E02.mkv")

    def broken(files):
        raise RuntimeError("mkvpropedit absent")

    processor.pack_result = broken
    launcher = Launcher(workspace, fail_on={"Alpha.2019.mkv", "Zeta.2021.mkv"})
    watcher = FolderWatcher(arrivals, launcher)
    launcher.watcher = watcher
    watcher.start()
    # Two single files and one pack failed; Omega went through.
    assert watcher.failures == 3 and watcher.interrupted is False
    assert watcher.log_file.read_text(encoding="utf-8").count("-" * 60) == 3
    # Each pass counts afresh.
    launcher.fail_on.clear()
    processor.pack_result = move_into_pack(workspace)
    watcher.start()
    assert watcher.failures == 0


@pytest.mark.parametrize("where", ["callback", "pack", "poll"])
def test_an_interruption_is_told_to_the_caller(arrivals, workspace, processor, screen, sleeps, where):
    def interrupt(*args):
        raise KeyboardInterrupt

    if where == "callback":
        make_file(arrivals / "Film.mkv")
        callback = interrupt
    else:
        callback = print
    if where == "pack":
        make_file(arrivals / "Dark.S01E01.mkv")
        make_file(arrivals / "Dark.S01E02.mkv")
        processor.pack_result = interrupt
    if where == "poll":
        sleeps.actions.append(interrupt)
    watcher = FolderWatcher(arrivals, callback)
    watcher.start(continuous=True)
    assert watcher.interrupted is True and watcher._running is False
    # An interruption is no failure.
    assert watcher.failures == 0
    assert lines(screen)[-2] == "  Arrêt de la surveillance Autopilot. Retour au menu."
    # The next call that ends by itself says so.
    watcher.on_file_detected = lambda path: None
    processor.pack_result = lambda files: []
    watcher.start()
    assert watcher.interrupted is False


class InterruptedWhilePrinting:
    """The module console, recorded as plain text, where a stop signal's handler
    (the launcher's SIGTERM) raises KeyboardInterrupt once, right after the line
    holding `words` is written."""

    def __init__(self, words):
        self.words = words
        self.out = []

    def print(self, line):
        self.out.append(str(line))
        if self.words and self.words in str(line):
            self.words = None
            raise KeyboardInterrupt


@pytest.mark.parametrize("words", ["AUTOPILOT SÉRIES & FILMS ACTIF", "Surveillance continue active"])
def test_an_interruption_while_the_start_lines_print_gives_the_stop_line(
        arrivals, processor, monkeypatch, sleeps, words):
    console = InterruptedWhilePrinting(words)
    monkeypatch.setattr(watcher_module, "console", console)
    watcher = FolderWatcher(arrivals, print)
    watcher.start(continuous=True)
    assert watcher.interrupted is True and watcher._running is False
    assert "Arrêt de la surveillance Autopilot. Retour au menu." in console.out[-1]
    assert sleeps.calls == []


def test_a_save_cut_short_by_an_interruption_is_made_before_the_stop_line(
        arrivals, workspace, processor, screen, sleeps):
    film = make_file(arrivals / "Film.mkv")
    launcher = Launcher(workspace)
    watcher = FolderWatcher(arrivals, launcher)
    launcher.watcher = watcher
    save = watcher._save_state
    cut = []

    def save_cut_short_once():
        if not cut:
            cut.append(True)
            raise KeyboardInterrupt
        save()

    watcher._save_state = save_cut_short_once
    watcher.start(continuous=True)
    assert watcher.interrupted is True and cut
    saved = json.loads(watcher.state_file.read_text(encoding="utf-8"))
    processed = saved["processed"] if isinstance(saved, dict) else saved
    assert str(film) in processed and "Film.mkv" in processed
    assert lines(screen)[-2] == "  Arrêt de la surveillance Autopilot. Retour au menu."


def test_the_caller_chooses_the_stop_line(arrivals, processor, screen, sleeps):
    def interrupt(*args):
        raise KeyboardInterrupt

    sleeps.actions.append(interrupt)
    watcher = FolderWatcher(arrivals, print)
    # Its own words, shown as written: markup is not read in them.
    watcher.stop_line = "Arrêt [bold]demandé[/bold]. Fin."
    watcher.start(continuous=True)
    assert lines(screen)[-2] == "  Arrêt [bold]demandé[/bold]. Fin."
    assert FolderWatcher.stop_line == "Arrêt de la surveillance Autopilot. Retour au menu."
