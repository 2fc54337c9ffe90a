"""The launcher as users start it: a copy of launcher.py beside a link to the
package and its own config.yaml, run as a child process against the loopback
metadata service."""
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
ROOT = TESTS.parent
FIXTURE = TESTS / "fixtures" / "film_1080p_x264_multi.mkv"
sys.path.insert(0, str(TESTS / "processor"))

from catalogue import ANNOUNCE  # noqa: E402

FILM = "Mon.Film.2019.MULTi.1080p.BluRay.x264.mkv"


class App:
    def __init__(self, root, service):
        self.root = root
        self.home = root / "app"
        self.workspace = root / "ws"
        self.home.mkdir()
        self.workspace.mkdir()
        shutil.copy(ROOT / "launcher.py", self.home / "launcher.py")
        (self.home / "core").symlink_to(ROOT / "core", target_is_directory=True)
        self.service = service
        self.write_config()

    def write_config(self, announce=ANNOUNCE, extra=""):
        lines = [f"workspace_dir: '{self.workspace}'", "cinezo_api_key: clé-test",
                 f"cinezo_api_url: '{self.service.api_root}'",
                 f"cinezo_web_url: '{self.service.web_root}'"]
        if announce:
            lines.append(f"announce_url: {announce}")
        (self.home / "config.yaml").write_text("\n".join(lines) + "\n" + extra, encoding="utf-8")

    def video(self, relative, source=FIXTURE):
        path = self.root / "in" / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, path)
        return path

    def run(self, *args, timeout=180, settings=()):
        """`settings`: more options of launcher_child.py, for an autopilot run."""
        env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
        env.pop("PYTHONPATH", None)
        command = [sys.executable, str(self.home / "launcher.py"), *map(str, args)]
        if "--watch" in args:
            # The videos of the tests are copied in just before the run.
            command = [sys.executable, str(Path(__file__).with_name("launcher_child.py")), str(self.home),
                       "core.watcher.SETTLE_SECONDS=0.0", *settings, "--", *map(str, args)]
        return subprocess.run(command,
                              cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def snapshot(self):
        return {str(p.relative_to(self.root)): (p.stat().st_size, p.stat().st_mtime_ns)
                for p in sorted(self.root.rglob("*")) if p.is_file() and "__pycache__" not in p.parts}


@pytest.fixture
def app(tmp_path, service, catalogue):
    catalogue.film("Mon Film", (4242, "Mon Film", 2019))
    catalogue.record("movie", 4242, "Mon Film", 2019, imdb="tt4242424")
    return App(tmp_path, service)


def release_folders(app):
    return sorted(p.name for p in app.workspace.iterdir() if p.is_dir())


def test_dry_run_changes_nothing_and_uses_the_configured_service(app):
    film = app.video(FILM)
    before = app.snapshot()
    result = app.run("--dry-run", film)
    assert result.returncode == 0, result.stderr
    assert "Mon.Film.2019.MULTI.VFF.1080p.BluRay" in result.stdout
    assert "SIMULATION" in result.stdout
    assert app.snapshot() == before
    assert any(r.path.startswith("/3/search/") for r in app.service.requests)


def test_real_run_in_copy_mode_builds_the_release_with_the_file_tags(app):
    from torf import Torrent

    film = app.video(FILM)
    result = app.run("--copy-mode", "copy", "--team", "EQUIPE", film)
    assert result.returncode == 0, result.stderr
    assert film.exists()
    [name] = release_folders(app)
    # Tags come from the file (1080p BluRay x264), not the UHD REMUX defaults.
    assert name.startswith("Mon.Film.2019.") and ".1080p.BluRay." in name and name.endswith("-EQUIPE")
    folder = app.workspace / name
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        [name + ".mkv", name + ".nfo", name + ".torrent"])
    torrent = Torrent.read(str(folder / (name + ".torrent")))
    assert torrent.private and torrent.verify(str(folder / (name + ".mkv")))


@pytest.mark.parametrize("state, cinezo_id, line", [
    ("up", "4242", None),
    ("up", "999", "[X] L'ID CINEZO 999 est inconnu du service de métadonnées."),
    ("up", "0" * 19 + "7", "[X] L'ID CINEZO 7 est inconnu du service de métadonnées."),
    ("absent", "105", "[X] Service de métadonnées non configuré : l'ID 105 ne peut pas être vérifié."),
    ("refused", "105", "[X] Service de métadonnées injoignable : l'ID 105 ne peut pas être vérifié."),
])
def test_an_id_the_service_gives_no_title_for_is_refused(app, state, cinezo_id, line):
    from loopback_service import closed_port

    film = app.video(FILM)
    if state != "up":
        root = "https://cinezo.invalid" if state == "absent" else f"http://127.0.0.1:{closed_port()}"
        app.write_config(extra=f"cinezo_api_url: '{root}/3'\ncinezo_web_url: '{root}/'\n")
    before = app.snapshot()
    result = app.run("--dry-run", "--id", cinezo_id, film)
    if line is None:
        assert result.returncode == 0, result.stderr
        assert "Mon.Film.2019." in result.stdout
        return
    assert (result.returncode, result.stderr.strip().splitlines()[-1]) == (1, line)
    assert "Media" not in result.stdout and app.snapshot() == before


def _templates_taken_by_a_file(app):
    (app.home / "templates").write_bytes(b"pas un dossier")


def _read_only_installation(app):
    if os.geteuid() == 0:
        pytest.skip("root writes into a read-only folder")
    app.home.chmod(0o555)


@pytest.mark.parametrize("install", [_templates_taken_by_a_file, _read_only_installation],
                         ids=["templates-taken-by-a-file", "read-only"])
def test_an_installation_without_a_template_folder_it_may_make_finishes_the_release(app, install):
    film = app.video(FILM)
    install(app)
    try:
        result = app.run(film)
    finally:
        app.home.chmod(0o755)
    assert result.returncode == 0, result.stdout + result.stderr
    [name] = release_folders(app)
    assert sorted(p.name for p in (app.workspace / name).iterdir()) == sorted([name + ".nfo", name + ".torrent"])
    assert [p.name for p in film.parent.iterdir()] == [name + ".mkv"]
    assert not (app.home / "templates").is_dir()


@pytest.mark.parametrize("titles", [("Ma.Serie", "Ma.Serie"), ("Ma.Serie", "[TGx] Ma.Serie.2019")])
def test_pack_of_a_folder(app, titles):
    for number, title in enumerate(titles, 1):
        app.video(f"Ma Serie/{title}.S01E0{number}.1080p.WEB.x264.mkv")
    result = app.run("--pack", app.root / "in" / "Ma Serie", "--copy-mode", "copy")
    assert result.returncode == 0, result.stderr
    [pack] = release_folders(app)
    assert ".S01." in pack
    names = sorted(p.suffix for p in (app.workspace / pack).iterdir())
    assert names == [".mkv", ".mkv", ".nfo", ".torrent"]


def test_watch_moves_a_single_file_and_a_second_pass_finds_nothing_new(app):
    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    first = app.run("--watch", arrival)
    assert first.returncode == 0, first.stderr
    assert not (arrival / FILM).exists()
    [name] = release_folders(app)
    assert (app.workspace / name / (name + ".mkv")).is_file()
    before = app.snapshot()
    second = app.run("--watch", arrival)
    assert second.returncode == 0, second.stderr
    assert release_folders(app) == [name]
    assert {k: v for k, v in app.snapshot().items() if not k.startswith(("data", "logs"))} == \
        {k: v for k, v in before.items() if not k.startswith(("data", "logs"))}


def test_watch_keeps_the_arrival_folder_it_empties_as_its_owner_made_it(app):
    # A download client of another user writes into it: the folder must stay the same one.
    arrival = app.root / "arrivee"
    arrival.mkdir()
    os.chmod(arrival, 0o777)
    if os.geteuid() == 0:
        os.chown(arrival, 65534, 65534)
    shutil.copyfile(FIXTURE, arrival / FILM)
    before = arrival.stat()
    result = app.run("--watch", arrival)
    assert result.returncode == 0, result.stderr
    assert release_folders(app) and not (arrival / FILM).exists()
    after = arrival.stat()
    assert (after.st_ino, after.st_uid, after.st_mode) == (before.st_ino, before.st_uid, before.st_mode)


def kept_state(folder):
    return {p.name: (p.stat().st_ino, p.stat().st_mtime_ns, p.read_bytes()) for p in folder.iterdir()}


@pytest.mark.parametrize("moment", [
    "core.watcher.FolderWatcher.is_file_ready",  # before the launcher takes the file
    "core.analyzer.MediaAnalyzer.analyze",  # between the launcher's check and the processor's
    "core.analyzer.MediaAnalyzer.check_mkv_health",  # once the processor has checked it
])
def test_a_folder_swapped_for_a_link_under_a_lone_film_leaves_its_target_alone(app, moment):
    """A root autopilot over an arrival folder that another user can write: once the
    scan has found a lone film in its folder, that user puts in the folder's place a
    link to a root-only folder holding a film of the same name, at any moment before
    the film is moved. Root's film stays where it is, whole, and no release is shown
    as made."""
    arrival = app.root / "arrivee"
    folder = arrival / "Mon Film"
    folder.mkdir(parents=True)
    shutil.copyfile(FIXTURE, folder / FILM)
    secret = app.root / "root-seul"
    secret.mkdir(mode=0o700)
    shutil.copyfile(FIXTURE, secret / FILM)
    kept = kept_state(secret)
    result = app.run("--watch", arrival, settings=[f"swapped-after={moment}:{folder}:{secret}"])
    assert result.returncode == 1, result.stdout + result.stderr
    assert "TRAITÉ AVEC SUCCÈS" not in result.stdout
    assert kept_state(secret) == kept
    assert (arrival / "Mon Film.mis-de-cote" / FILM).is_file()
    assert not any(p.is_file() for p in app.workspace.rglob("*"))
    log = (app.root / "logs" / "autopilot_errors.log").read_text(encoding="utf-8")
    assert f"Lien symbolique sur le chemin de « {folder / FILM} » : il n'est pas suivi" in log


ANOTHER_USER = 65534  # nobody


def root_only_film(app):
    """A root-only folder holding a film of its own, and what it holds."""
    secret = app.root / "root-seul"
    secret.mkdir(mode=0o700)
    shutil.copyfile(FIXTURE, secret / FILM)
    return secret, kept_state(secret)


def link_of_another_user(link, target):
    link.symlink_to(target, target_is_directory=True)
    os.lchown(link, ANOTHER_USER, ANOTHER_USER)


def link_in_a_shared_folder(link, target):
    link.parent.chmod(0o777)
    link.symlink_to(target, target_is_directory=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="another user's link is made by root")
@pytest.mark.parametrize("plant, why", [
    (link_of_another_user, "qui appartient à un autre utilisateur"),
    (link_in_a_shared_folder, "qui est dans un dossier qu'un autre utilisateur peut modifier"),
], ids=["owned-by-another-user", "in-a-folder-others-write"])
@pytest.mark.parametrize("folder", ["arrival", "workspace"])
def test_a_given_folder_reached_through_a_link_that_another_user_controls_is_refused_at_start(
        app, plant, why, folder):
    """A root autopilot or release whose arrival folder or workspace another user has
    planted as a link to a root-only folder: it would move, clean, describe and
    release root's files there, or write the release into it."""
    secret, kept = root_only_film(app)
    (app.root / "partage").mkdir()
    link = app.root / "partage" / "dossier"
    plant(link, secret)
    if folder == "arrival":
        result = app.run("--watch", link)
        what = "Le dossier d'arrivée"
    else:
        app.workspace.rmdir()
        app.workspace = link
        app.write_config()
        result = app.run("--copy-mode", "move", app.video(FILM))
        what = "L'espace de travail"
    assert result.returncode == 1, result.stdout + result.stderr
    assert (f"[X] {what} « {link} » passe par le lien symbolique « {link} », {why} : il n'est pas suivi. "
            "Donnez le chemin du dossier lui-même.") in " ".join(result.stderr.split())
    assert kept_state(secret) == kept
    assert "TRAITÉ AVEC SUCCÈS" not in result.stdout


@pytest.mark.parametrize("mode", [0o755, 0o1777], ids=["root-only-folder", "sticky-shared-folder"])
def test_a_link_that_only_its_user_can_change_leads_to_the_arrival_folder(app, mode):
    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    (app.root / "liens").mkdir()
    (app.root / "liens").chmod(mode)
    (app.root / "liens" / "raccourci").symlink_to(arrival, target_is_directory=True)
    result = app.run("--watch", app.root / "liens" / "raccourci")
    assert result.returncode == 0, result.stdout + result.stderr
    assert release_folders(app) and not (arrival / FILM).exists()


@pytest.mark.parametrize("moment, continuous", [
    ("core.watcher.FolderWatcher._load_state", False),  # once it is given, before the pass starts
    ("core.watcher.FolderWatcher._cleanup_empty_dirs", True),  # after a first cycle of a continuous run
], ids=["before-a-pass", "during-a-continuous-run"])
def test_an_arrival_folder_replaced_by_a_link_is_not_followed(app, moment, continuous):
    """A root autopilot whose arrival folder lies in a folder that another user can
    write: that user puts a link to a root-only folder in its place. The autopilot
    stops with one line and takes nothing there."""
    arrival = app.root / "partage" / "arrivee"
    arrival.mkdir(parents=True)
    shutil.copyfile(FIXTURE, arrival / FILM)
    secret, kept = root_only_film(app)
    result = app.run("--watch", arrival, *(["--continuous", "--interval", "0.1"] if continuous else []),
                     settings=[f"swapped-after={moment}:{arrival}:{secret}"])
    assert result.returncode == 1, result.stdout + result.stderr
    assert (f"[X] Le dossier d'arrivée « {arrival} » a été remplacé par un lien symbolique : il n'est pas suivi, "
            "rien n'y est plus pris.") in " ".join(result.stderr.split())
    assert kept_state(secret) == kept
    # The film released before the swap, when there was one, and nothing of root's.
    assert len(release_folders(app)) == (1 if continuous else 0)
    assert (app.root / "partage" / "arrivee.mis-de-cote" / FILM).exists() != continuous


EPISODES = [f"Ma.Serie.S01E0{n}.MULTi.1080p.WEB.x264.mkv" for n in (1, 2, 3)]


@pytest.mark.parametrize("folder, videos, moment", [
    # Once the processor has checked the lone film, just before it is moved.
    ("", [FILM], "core.analyzer.MediaAnalyzer.check_mkv_health"),
    ("Mon Film", [FILM], "core.analyzer.MediaAnalyzer.check_mkv_health"),
    # Once the pack has listed and classified its episodes, before they are moved.
    ("Ma Serie S01", EPISODES, "core.classifier.MediaClassifier.auto_classify"),
], ids=["film", "film-in-its-folder", "pack"])
def test_a_video_swapped_for_a_link_is_never_moved_into_a_release(app, folder, videos, moment):
    """A root autopilot over an arrival folder that another user can write: that user
    puts in a video's place a link to a root-only video once every check has passed.
    Moved as it is, the link would lead the clean-up to edit root's file and the torrent
    to hash it: it goes back where it was, root's file stays whole, and no release is
    shown as made."""
    arrival = app.root / "arrivee"
    where = arrival / folder
    where.mkdir(parents=True)
    for name in videos:
        shutil.copyfile(FIXTURE, where / name)
    swapped = where / videos[0]
    secret = app.root / "root-seul"
    secret.mkdir(mode=0o700)
    shutil.copyfile(FIXTURE, secret / videos[0])
    kept = kept_state(secret)
    result = app.run("--watch", arrival, settings=[f"swapped-after={moment}:{swapped}:{secret / videos[0]}"])
    assert result.returncode == 1, result.stdout + result.stderr
    assert "TRAITÉ AVEC SUCCÈS" not in result.stdout
    assert kept_state(secret) == kept
    assert swapped.is_symlink() and (where / (videos[0] + ".mis-de-cote")).is_file()
    assert not [p for p in app.workspace.rglob("*") if p.is_file() or p.is_symlink()]
    log = (app.root / "logs" / "autopilot_errors.log").read_text(encoding="utf-8")
    assert f"Lien symbolique sur le chemin de « {swapped} » : il n'est pas suivi" in log


def bad_path(app, kind):
    """A command-line path that no release can be made from, and the words that refuse it."""
    if kind == "missing file":
        return app.root / "absent.mkv", "Fichier introuvable : "
    if kind == "not a video":
        text = app.root / "notes.txt"
        text.write_text("pas une vidéo", encoding="utf-8")
        return text, "n'est pas un conteneur vidéo pris en charge"
    if kind == "folder named like a video":
        folder = app.root / "dossier.mkv"
        folder.mkdir()
        return folder, "N'est pas un fichier ordinaire : "
    if kind == "fifo":
        fifo = app.root / "tube.mkv"
        os.mkfifo(fifo)
        return fifo, "N'est pas un fichier ordinaire : "
    if kind == "name too long":
        return app.root / ("a" * 300 + ".mkv"), "Nom de fichier trop long"
    if kind == "link":
        link = app.root / FILM
        link.symlink_to(app.video("ailleurs/" + FILM))
        return link, "est un lien symbolique : donnez le chemin du fichier lui-même."
    raise AssertionError(kind)


def assert_one_line(result):
    assert result.returncode == 1, result.stderr
    assert "Traceback" not in result.stderr + result.stdout
    assert "[Errno" not in result.stderr
    assert len([line for line in result.stderr.splitlines() if line.strip()]) == 1, result.stderr
    assert result.stderr.startswith("[X] ")


def assert_one_french_line(result, expected):
    assert_one_line(result)
    assert expected in result.stderr


def audio_only(path):
    """The film fixture without its video track: its sound, named as a video."""
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mkvmerge", "-q", "-D", "-o", str(path), str(FIXTURE)], check=True)
    return path


def without_video_track(app, case):
    """The arguments of a film ("no video track") or a pack ("... in the pack") of which one file has no video."""
    if case == "no video track":
        return [audio_only(app.root / "in" / "Mon.Film.2019.1080p.WEB.mkv")]
    app.video("Muet/Muet.S01E01.1080p.WEB.mkv")
    audio_only(app.root / "in" / "Muet" / "Muet.S01E02.1080p.WEB.mkv")
    return ["--pack", app.root / "in" / "Muet"]


PATH_KINDS = ["missing file", "not a video", "folder named like a video", "fifo", "name too long", "link"]


@pytest.mark.parametrize("kind", PATH_KINDS)
def test_a_bad_path_is_refused_with_one_french_line(app, kind):
    path, expected = bad_path(app, kind)
    before = app.snapshot()
    result = app.run(path)
    assert_one_french_line(result, expected)
    if kind != "not a video":
        assert str(path) in result.stderr
    assert app.snapshot() == before


@pytest.mark.parametrize("kind", PATH_KINDS)
def test_every_path_is_checked_before_the_first_release(app, kind):
    film = app.video(FILM)
    path, expected = bad_path(app, kind)
    before = app.snapshot()
    result = app.run(film, path)
    assert_one_french_line(result, expected)
    assert release_folders(app) == []
    assert app.snapshot() == before


@pytest.mark.parametrize("case, expected", [
    ("no announce url", "announce_url"),
    ("broken config", "config"),
    ("config not a mapping", "config"),
    ("config is a folder", "config.yaml : Est un dossier"),
    ("missing pack folder", "Dossier introuvable"),
    ("video given as the pack folder", "N'est pas un dossier : "),
    ("one episode twice in the pack", "Deux fichiers revendiquent l'épisode S01E01 : "),
    ("two shows in the pack", "Ce pack mélange deux séries : « "),
    ("no video track", "Aucune piste vidéo dans Mon.Film.2019.1080p.WEB.mkv : "),
    ("no video track in the pack", "Aucune piste vidéo dans Muet.S01E02.1080p.WEB.mkv : "),
])
def test_errors_give_one_french_line_and_status_1(app, case, expected):
    film = app.video(FILM)
    args = [film]
    if case == "no announce url":
        app.write_config(announce=None)
    elif case == "broken config":
        (app.home / "config.yaml").write_text("team: [ZORVAN\n", encoding="utf-8")
    elif case == "config not a mapping":
        (app.home / "config.yaml").write_text("- a\n- b\n", encoding="utf-8")
    elif case == "config is a folder":
        (app.home / "config.yaml").unlink()
        (app.home / "config.yaml").mkdir()
    elif case == "missing pack folder":
        args = ["--pack", app.root / "nulle-part"]
    elif case == "video given as the pack folder":
        args = ["--pack", film]
    elif case == "one episode twice in the pack":
        for name in ("Doublon.S01E01.1080p.mkv", "Doublon.S01E01.720p.mkv", "Doublon.S01E02.1080p.mkv"):
            app.video(f"Doublon/{name}")
        args = ["--pack", app.root / "in" / "Doublon"]
    elif case == "two shows in the pack":
        shows = [app.video(f"Lot/{title}.S01E01.1080p.WEB.mkv") for title in ("Fargo", "Cargo")]
        args = ["--pack", app.root / "in" / "Lot"]
        expected += f"{shows[1]} » et « {shows[0]} ». Gardez une seule série par dossier."
    elif case.startswith("no video track"):
        args = without_video_track(app, case)
    before = app.snapshot()
    result = app.run(*args)
    assert_one_french_line(result, expected)
    assert release_folders(app) == []
    assert app.snapshot() == before


@pytest.fixture
def immutable(tmp_path):
    """immutable(folder): no entry can be made in it, not even by root (chattr +i), until the test ends."""
    made = []

    def make(folder):
        done = subprocess.run(["chattr", "+i", str(folder)], capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip(f"chattr +i is refused here: {done.stderr.strip()}")
        made.append(folder)
    yield make
    for folder in made:
        subprocess.run(["chattr", "-i", str(folder)], check=True)


@pytest.mark.parametrize("case, expected", [
    ("no video track", "Aucune piste vidéo dans Mon.Film.2019.1080p.WEB.mkv : "),
    ("no video track in the pack", "Aucune piste vidéo dans Muet.S01E02.1080p.WEB.mkv : "),
    ("another video's NFO in the release folder", "Une release du même nom existe déjà"),
    ("workspace that cannot be written", "Impossible d'écrire dans "),
])
def test_a_dry_run_refuses_what_the_real_run_refuses_before_any_change(app, immutable, case, expected):
    if case.startswith("no video track"):
        args = without_video_track(app, case)
    else:
        args = ["--copy-mode", "copy", app.video(FILM)]
        if case == "workspace that cannot be written":
            immutable(app.workspace)
        else:
            name = re.search(r"Mon\.Film\.2019\.\S+-ZORVAN", app.run("--dry-run", *args).stdout).group()
            (app.workspace / name).mkdir()
            (app.workspace / name / f"{name}.nfo").write_text("une autre vidéo", encoding="utf-8")
    before = app.snapshot()
    for dry_run in ([], ["--dry-run"]):
        result = app.run(*dry_run, *args)
        assert_one_french_line(result, expected)
        assert "FICHIER PRÊT" not in result.stdout
        assert app.snapshot() == before


def real_run_of(app, command):
    """The arguments of a real run of a film, a season or an arrival folder."""
    if command == "file":
        return ["--copy-mode", "copy", app.video(FILM)]
    if command == "pack":
        for number in (1, 2):
            app.video(f"Ma Serie/Ma.Serie.S01E0{number}.1080p.WEB.x264.mkv")
        return ["--pack", app.root / "in" / "Ma Serie", "--copy-mode", "copy"]
    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    return ["--watch", arrival]


def unusable_data_home(app, kind):
    """A user's data folder that gives no secret, and the start of the line that says so."""
    if kind == "unkeepable":
        # Its parent is a file, which stops root too.
        share = app.root / "share"
        share.write_bytes(b"")
        return share, f"La clé de l'installation ne peut pas être gardée dans « {share}/vexa-release-core » ("
    share = app.root / "share"
    folder = share / "vexa-release-core"
    folder.mkdir(parents=True, mode=0o700)
    (folder / "secret.key").write_bytes(os.urandom(32))
    os.chmod(folder / "secret.key", 0o644)
    return share, f"La clé de l'installation « {folder}/secret.key » est lisible par d'autres utilisateurs"


@pytest.mark.parametrize("kind", ["unkeepable", "secret open to others"])
@pytest.mark.parametrize("command", ["file", "pack", "watch"])
def test_a_real_run_without_a_usable_secret_refuses_before_any_change(app, monkeypatch, command, kind):
    share, expected = unusable_data_home(app, kind)
    monkeypatch.setenv("XDG_DATA_HOME", str(share))
    args = real_run_of(app, command)
    before = app.snapshot()
    # The installation is read-only too: nothing is kept beside the package instead.
    os.chmod(app.home, 0o555)
    try:
        result = app.run(*args)
    finally:
        os.chmod(app.home, 0o755)
    assert_one_french_line(result, expected)
    assert app.snapshot() == before
    assert list(app.workspace.iterdir()) == []
    assert not (app.root / "data").exists() and not (app.root / "logs").exists()
    assert not (app.home / "data").exists()


def test_a_package_that_is_not_built_is_one_french_line(app):
    (app.home / "core").unlink()
    (app.home / "core").mkdir()
    (app.home / "core" / "__init__.py").write_text("", encoding="utf-8")
    result = app.run("--dry-run", app.video(FILM))
    assert_one_french_line(result, "Module introuvable : core.")
    assert "bash scripts/run.sh" in result.stderr


@pytest.mark.parametrize("text, expected", [
    ("team: [ZORVAN\n", "n'est pas du YAML valide (ligne 1, colonne 7)"),
    ("team: Z\nbanner_text: b\nannounce_url: \"http://x\n", "n'est pas du YAML valide (ligne 3, colonne 15)"),
    ("team: Z\nbanner_text: b\nannounce_url: a: b\n", "n'est pas du YAML valide (ligne 3, colonne 16)"),
    ("team: Z\nbanner_text: b\n- x\n", "n'est pas du YAML valide (ligne 3, colonne 1)"),
    ("- team\n- b\n", "doit être faite de lignes « clé: valeur » ; elle contient une liste."),
    ("ZORVAN\n", "doit être faite de lignes « clé: valeur » ; elle contient une valeur seule."),
], ids=["unclosed bracket", "unclosed quote", "colon in a value", "list item in a mapping", "list", "text"])
def test_a_broken_config_is_described_in_french(app, text, expected):
    (app.home / "config.yaml").write_text(text, encoding="utf-8")
    result = app.run(app.video(FILM))
    assert_one_french_line(result, expected)
    assert "while parsing" not in result.stderr and "liste de clés" not in result.stderr


@pytest.mark.parametrize("key", ["cinezo_api_url", "cinezo_web_url", "cinezo_site_name"])
@pytest.mark.parametrize("value", ["12", "[a, b]", "{a: b}", "true", "'  '"])
def test_a_service_key_of_the_wrong_type_names_the_key(app, key, value):
    film = app.video(FILM)
    app.write_config(extra=f"{key}: {value}\n")
    before = app.snapshot()
    result = app.run("--dry-run", film)
    assert_one_french_line(result, f"La clé '{key}' de config.yaml")
    assert app.snapshot() == before


@pytest.mark.parametrize("line", ["announce_url: 12", "workspace_dir: [a, b]", "banner_text: {a: b}",
                                  "cinezo_api_key: [1]", "team: [A, B]"])
@pytest.mark.parametrize("args", [["--dry-run", "FILM"], ["--watch", "arrivee"]])
def test_a_processor_key_of_the_wrong_type_is_one_line(app, line, args):
    # The processor words its own keys; the launcher shows its error as one line, before any release.
    film = app.video(FILM)
    (app.root / "arrivee").mkdir()
    app.write_config(announce=None, extra=line + "\n")
    before = app.snapshot()
    result = app.run(*[film if arg == "FILM" else app.root / arg if arg == "arrivee" else arg for arg in args])
    assert_one_french_line(result, f"« {line.split(':')[0]} »")
    assert app.snapshot() == before


def test_control_characters_of_an_error_are_shown_as_escapes(app):
    result = app.run(app.root / "\x1b[2J\x1b]0;TITRE\x07.mkv")
    assert_one_french_line(result, "Fichier introuvable : ")
    assert "\x1b" not in result.stderr and "\x07" not in result.stderr
    assert "\\x1b[2J\\x1b]0;TITRE\\x07.mkv" in result.stderr


@pytest.mark.parametrize("shadowed", ["argparse", "yaml"])
def test_ctrl_c_while_the_launcher_starts(app, shadowed):
    # A module of the same name beside launcher.py is imported in place of the
    # real one and is interrupted while it loads, as a Ctrl+C typed then would.
    (app.home / f"{shadowed}.py").write_text("raise KeyboardInterrupt\n", encoding="utf-8")
    result = app.run("--dry-run", app.video(FILM))
    assert result.returncode == 130
    assert "Interrompu." in result.stderr
    assert "Traceback" not in result.stderr + result.stdout


def test_placeholder_service_is_announced_before_the_search(app):
    film = app.video(FILM)
    config = (app.home / "config.yaml").read_text(encoding="utf-8")
    (app.home / "config.yaml").write_text(
        "\n".join(line for line in config.splitlines() if not line.startswith("cinezo_")) + "\n",
        encoding="utf-8")
    result = app.run("--dry-run", film)
    assert result.returncode == 0, result.stderr
    notices = [line for line in result.stdout.splitlines() if "Service de métadonnées non configuré" in line]
    assert len(notices) == 1
    assert result.stdout.index(notices[0]) < result.stdout.index("SIMULATION")
    assert app.service.requests == []


def test_a_configured_service_gives_no_placeholder_notice(app):
    result = app.run("--dry-run", app.video(FILM))
    assert result.returncode == 0, result.stderr
    assert "non configuré" not in result.stdout


@pytest.mark.parametrize("args, words", [
    (["--pack", "a", "--watch", "b"], "choisissez soit des fichiers"),
    (["--continuous", "x.mkv"], "--continuous ne s'emploie qu'avec --watch"),
    (["--interval", "5", "x.mkv"], "--interval ne s'emploie qu'avec --watch"),
    (["--pack", "a", "--interval", "5"], "--interval ne s'emploie qu'avec --watch"),
    (["--watch", "a", "--dry-run"], "l'autopilote déplace toujours"),
    (["--watch", "a", "--copy-mode", "copy"], "l'autopilote déplace toujours"),
    (["--watch", "a", "--team", "EQUIPE"], "l'autopilote prend la team dans config.yaml"),
    (["--id", "12", "a.mkv", "b.mkv"], "--id s'emploie avec un seul fichier"),
    (["--copy-mode", "nulle", "a.mkv"], "choix invalide : 'nulle'"),
    (["--id", "douze", "a.mkv"], "nombre entier attendu"),
    (["--watch", "a", "--interval", "inf"], "fini et supérieur à 0"),
    (["--watch", "a", "--interval=-inf"], "fini et supérieur à 0"),
    (["--watch", "a", "--interval", "nan"], "fini et supérieur à 0"),
    (["--watch", "a", "--interval", "0"], "fini et supérieur à 0"),
    (["--watch", "a", "--interval", "-1"], "fini et supérieur à 0"),
    (["--watch", "a", "--interval", "vite"], "nombre de secondes attendu"),
    (["--watch"], "une valeur est attendue"),
    (["--inconnue"], "arguments non reconnus : --inconnue"),
    (["--co", "copy", "a.mkv"], "option ambiguë"),
    (["--dry-run=oui", "a.mkv"], "argument --dry-run"),
])
def test_bad_arguments_are_refused_in_french(app, args, words):
    result = app.run(*args)
    assert result.returncode == 2
    assert words in result.stderr
    assert "usage : launcher.py" in result.stderr and "launcher.py : erreur : " in result.stderr
    assert not re.search(r"usage:|error:|\b(invalid|unrecognized|expected|choose|ambiguous|could match)\b|Traceback",
                         result.stderr + result.stdout)
    assert release_folders(app) == []


@pytest.mark.parametrize("kind, words", [("missing", "Dossier introuvable : "), ("file", "")])
def test_watch_of_a_missing_folder_is_refused_and_creates_nothing(app, kind, words):
    target = app.root / "sous" / "nulle-part"
    if kind == "file":
        target = app.video(FILM)
    before = app.snapshot()
    folders = sorted(p for p in app.root.rglob("*") if p.is_dir())
    result = app.run("--watch", target, "--continuous")
    assert result.returncode == 2, result.stdout + result.stderr
    [line] = [line for line in result.stderr.splitlines() if line.strip()]
    assert line.startswith("[X] " + words) and line.endswith(str(target))
    assert "Traceback" not in result.stdout + result.stderr
    assert app.snapshot() == before
    assert sorted(p for p in app.root.rglob("*") if p.is_dir()) == folders


def test_help_is_french(app):
    result = app.run("--help")
    assert result.returncode == 0
    assert "affiche cette aide et quitte" in result.stdout and "usage : launcher.py" in result.stdout
    assert "show this help" not in result.stdout and "usage:" not in result.stdout
    assert "positional arguments" not in result.stdout


def test_watch_exits_with_1_after_a_failed_release(app, catalogue):
    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    # The title found writes no letter: that release fails, the pass goes on.
    catalogue.film("Mon Film", (77, "😀 ✨", 2019))
    catalogue.record("movie", 77, "😀 ✨", 2019)
    result = app.run("--watch", arrival)
    assert result.returncode == 1, result.stdout + result.stderr
    log = app.root / "logs" / "autopilot_errors.log"
    [line] = [line for line in result.stderr.splitlines() if line.strip()]
    assert line == f"[X] 1 release a échoué pendant l'autopilote ; détails dans {log}"
    assert log.is_file()
    assert (arrival / FILM).is_file()


def test_the_autopilot_logs_a_file_without_a_video_track_and_leaves_it(app):
    arrival = app.root / "arrivee"
    audio = audio_only(arrival / FILM)
    before = audio.read_bytes()
    result = app.run("--watch", arrival)
    assert result.returncode == 1, result.stdout + result.stderr
    log = app.root / "logs" / "autopilot_errors.log"
    assert f"Aucune piste vidéo dans {FILM} : " in log.read_text(encoding="utf-8")
    assert audio.read_bytes() == before
    assert release_folders(app) == []


UNUSABLE_ANNOUNCE = "https://tracker.example.invalid/announce/YOUR_PASSKEY"


@pytest.mark.parametrize("log_refused", [False, True], ids=["log-written", "log-refused"])
def test_the_last_line_names_the_log_only_when_it_was_written(app, log_refused):
    arrival = app.root / "arrivee"
    for name in (FILM, "Autre.Film.2020.MULTi.1080p.BluRay.x264.mkv"):
        audio_only(arrival / name)
    log = app.root / "logs" / "autopilot_errors.log"
    victim = app.root / "victime"
    victim.write_text("intact\n", encoding="utf-8")
    if log_refused:
        log.parent.mkdir()
        log.symlink_to(victim)
    result = app.run("--watch", arrival)
    assert result.returncode == 1, result.stdout + result.stderr
    [line] = [line for line in result.stderr.splitlines() if line.strip()]
    shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stdout)
    refusals = " ".join(shown.split()).count("[!] Journal d'erreurs refusé")
    if log_refused:
        assert line == "[X] 2 releases ont échoué pendant l'autopilote ; rien n'a pu être écrit dans le journal d'erreurs"
        assert refusals == 1
        assert victim.read_text(encoding="utf-8") == "intact\n"
    else:
        assert line == f"[X] 2 releases ont échoué pendant l'autopilote ; détails dans {log}"
        assert refusals == 0
        assert log.read_text(encoding="utf-8").count("-" * 60) == 2


def refusal_of_a_real_run(app):
    """The line a real run of a film gives with the configuration as it stands."""
    result = app.run("--copy-mode", "copy", app.video(FILM))
    assert_one_line(result)
    return result.stderr


@pytest.mark.parametrize("announce", [None, UNUSABLE_ANNOUNCE], ids=["missing", "placeholder"])
def test_watch_refuses_to_start_without_a_usable_announce_url(app, announce):
    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    app.write_config(announce=announce)
    before = app.snapshot()
    result = app.run("--watch", arrival)
    assert_one_french_line(result, "announce_url")
    assert "SECRET" not in result.stdout + result.stderr and "YOUR_PASSKEY" not in result.stderr
    assert app.snapshot() == before
    assert not (app.root / "data").exists() and not (app.root / "logs").exists()
    assert result.stderr == refusal_of_a_real_run(app)


@pytest.mark.parametrize("entry", ["3", "4"])
def test_the_autopilot_entries_refuse_to_start_without_an_announce_url(app, entry):
    arrival = app.root / "arrivee"
    arrival.mkdir()
    app.write_config(announce=None)
    terminal = Terminal(app)
    terminal.wait("Quitter")
    terminal.press(entry)
    terminal.wait("Aucune URL d'annonce")
    terminal.wait("Quitter")
    assert "Dossier d'arrivée" not in terminal.after("Aucune URL d'annonce")
    terminal.press("q")
    assert terminal.finish() == 0
    shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", terminal.after("Aucune URL d'annonce"))
    assert " ".join(shown.split()).startswith(" ".join(refusal_of_a_real_run(app)[len("[X] "):].split()))
    assert not (app.root / "data").exists() and not (app.root / "logs").exists()
    assert b"Traceback" not in terminal.output


def watching(app, arrival, until, **options):
    """The continuous autopilot on `arrival` in a child process, once its output shows `until`:
    the process and what it has written so far."""
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env["PYTHONUNBUFFERED"] = "1"  # the marker line arrives while the watcher runs
    env.pop("PYTHONPATH", None)
    proc = subprocess.Popen([sys.executable, str(Path(__file__).with_name("launcher_child.py")), str(app.home),
                             "core.watcher.SETTLE_SECONDS=0.0", "--", "--watch", str(arrival), "--continuous",
                             "--interval", "0.1"],
                            cwd=app.root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **options)
    seen = b""
    try:
        while until.encode() not in seen:
            chunk = proc.stdout.read1(65536)
            assert chunk, seen.decode(errors="replace")
            seen += chunk
    except BaseException:
        proc.kill()
        raise
    return proc, seen


def test_sigterm_stops_a_background_autopilot_as_ctrl_c_does(app):
    import json
    import signal

    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    # Started as `&` starts it from a script: SIGINT ignored, so Ctrl+C and kill -INT reach nothing.
    # The line waited for comes once the release is made, while the autopilot waits for the next arrival.
    proc, seen = watching(app, arrival, "Déposez vos médias",
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=120)
    output = (seen + out).decode(errors="replace")
    assert proc.returncode == 143, output + err.decode(errors="replace")
    assert "Arrêt de la surveillance Autopilot" in output
    assert err.decode().strip() == "Interrompu."
    assert "Traceback" not in output
    [name] = release_folders(app)
    folder = app.workspace / name
    assert sorted(p.name for p in folder.iterdir()) == sorted([name + ".mkv", name + ".nfo", name + ".torrent"])
    assert not (arrival / FILM).exists()
    saved = json.loads((app.root / "data" / "autopilot_state.json").read_text(encoding="utf-8"))
    processed = saved["processed"] if isinstance(saved, dict) else saved
    assert str(arrival / FILM) in processed and str(folder / (name + ".mkv")) in processed


def test_ctrl_c_ends_the_continuous_watch_with_130(app):
    import signal

    arrival = app.root / "arrivee"
    arrival.mkdir()
    proc, seen = watching(app, arrival, "Surveillance continue active")
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    output = (seen + out + err).decode(errors="replace")
    assert proc.returncode == 130, output
    assert "Interrompu." in err.decode()
    assert "Traceback" not in output


def test_ctrl_c_handled_inside_a_finalizer_still_stops_the_autopilot(app):
    """Python reports an interruption raised in a finalizer (a connection
    pool closed by the garbage collector, a hook of a fork) as ignored and
    goes on: the continuous autopilot would then make its next releases as
    if Ctrl+C had never come."""
    arrival = app.root / "arrivee"
    arrival.mkdir()
    shutil.copyfile(FIXTURE, arrival / FILM)
    try:
        result = app.run("--watch", arrival, "--continuous", "--interval", "0.1", timeout=120,
                         settings=["interrupted-in-a-finalizer-after=core.processor.ReleaseProcessor.process"])
    except subprocess.TimeoutExpired as went_on:
        pytest.fail("the autopilot went on after Ctrl+C: " + (went_on.stderr or b"").decode(errors="replace"))
    assert result.returncode == 130, result.stderr
    assert result.stderr.strip() == "Interrompu."
    assert "Arrêt de la surveillance Autopilot" in result.stdout


@pytest.mark.parametrize("videos, stalled_at", [
    ([FILM], "Déposez vos médias"),
    ([f"Ma.Serie.S01E0{n}.MULTi.1080p.WEB.x264.mkv" for n in (1, 2, 3)], "Forge des épisodes"),
], ids=["idle", "pack-display"])
def test_ctrl_c_stops_an_autopilot_whose_output_nobody_reads(app, videos, stalled_at):
    """A reader that has stopped reading (a pager, a supervisor's stalled pipe)
    blocks the autopilot on its output, and leaves its stop line nowhere to go:
    Ctrl+C must still end it, with its status, instead of waiting to say so.
    Stalled while idle, or while a progress display redraws itself on its own
    thread."""
    import fcntl
    import signal

    arrival = app.root / "arrivee"
    arrival.mkdir()
    for name in videos:
        shutil.copyfile(FIXTURE, arrival / name)
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env.pop("PYTHONPATH", None)
    reading, writing = os.pipe()
    fcntl.fcntl(writing, fcntl.F_SETPIPE_SZ, 4096)
    proc = subprocess.Popen([sys.executable, str(Path(__file__).with_name("launcher_child.py")), str(app.home),
                             "core.watcher.SETTLE_SECONDS=0.0", "--", "--watch", str(arrival), "--continuous",
                             "--interval", "0.1"],
                            cwd=app.root, env=env, stdin=subprocess.DEVNULL, stdout=writing,
                            stderr=subprocess.PIPE, start_new_session=True)
    # A writer of our own on the same pipe, which never waits: it fills what the reader leaves.
    filler = os.open(f"/proc/self/fd/{writing}", os.O_WRONLY | os.O_NONBLOCK)
    os.close(writing)
    try:
        seen = b""
        while stalled_at.encode() not in seen:
            chunk = os.read(reading, 65536)
            assert chunk, seen.decode(errors="replace")
            seen += chunk
        # From here on nobody reads, and the pipe is full.
        with pytest.raises(BlockingIOError):
            while True:
                os.write(filler, b"." * 4096)
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("Ctrl+C did not end an autopilot whose output is not read")
        err = proc.stderr.read().decode(errors="replace")
    finally:
        proc.kill()
        proc.wait()
        proc.stderr.close()
        os.close(filler)
        os.close(reading)
    assert proc.returncode == 130, err
    assert err.strip() == "Interrompu."


BACK_TO_MENU = "Arrêt de la surveillance Autopilot. Retour au menu."
LAUNCHER_STOPS = "Arrêt de la surveillance Autopilot. Le lanceur s'arrête."


@pytest.mark.parametrize("started, how, status, line", [
    ("--watch", "SIGTERM", 143, LAUNCHER_STOPS),
    ("--watch", "SIGINT", 130, LAUNCHER_STOPS),
    ("menu", "SIGTERM", 143, LAUNCHER_STOPS),
    ("menu", "Ctrl+C", 0, BACK_TO_MENU),
], ids=["watch-sigterm", "watch-sigint", "menu-sigterm", "menu-ctrl-c"])
def test_the_stop_line_says_whether_the_menu_comes_back(app, started, how, status, line):
    import signal

    arrival = app.root / "arrivee"
    arrival.mkdir()
    if started == "--watch":
        proc, seen = watching(app, arrival, "Surveillance continue active")
        proc.send_signal(getattr(signal, how))
        out, err = proc.communicate(timeout=60)
        returncode, output = proc.returncode, seen + out + err
    else:
        terminal = Terminal(app)
        terminal.enter("4", "Dossier d'arrivée")
        terminal.type_line(str(arrival))
        terminal.wait("Surveillance continue active")
        if how == "Ctrl+C":
            terminal.press("\x03")
            terminal.wait("Quitter")
            terminal.press("q")
        else:
            terminal.proc.send_signal(getattr(signal, how))
            terminal.wait("Interrompu.")
        returncode, output = terminal.finish(), terminal.output
    output = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", output.decode(errors="replace"))
    assert returncode == status, output
    assert [shown.strip() for shown in output.splitlines() if "Arrêt de la surveillance" in shown] == [line]
    # The mode line says what Ctrl+C does there.
    ctrl_c = "revenir au menu." if started == "menu" else "quitter."
    # (the terminal's own echo of a Ctrl+C, "^C", may share its line)
    assert {shown[shown.index("Surveillance"):].strip() for shown in output.splitlines()
            if "Surveillance continue active" in shown} == {
        f"Surveillance continue active. Appuyez sur Ctrl+C pour {ctrl_c}"}
    assert "Traceback" not in output


class Terminal:
    """The launcher on a pseudo-terminal, with no arguments: the main menu."""

    def __init__(self, app, home=None, size=None, term="xterm-256color", args=(), env_updates=None):
        """`size`: the terminal's (rows, columns); none given by default, as a bare pty."""
        master, slave = os.openpty()
        if size is not None:
            import fcntl
            import struct
            import termios
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", *size, 0, 0))
        env = {k: v for k, v in os.environ.items() if k not in ("PYTEST_CURRENT_TEST", "COLUMNS", "LINES")}
        env["TERM"] = term
        env.update(env_updates or {})
        if home is not None:
            env["HOME"] = str(home)
        self.master = master
        self.proc = subprocess.Popen([sys.executable, str(app.home / "launcher.py"), *map(str, args)], cwd=app.root,
                                     stdin=slave, stdout=slave, stderr=slave, env=env,
                                     preexec_fn=self._own_terminal)
        os.close(slave)
        self.output = b""
        self.since = 0  # where the output that answers the last keys starts

    @staticmethod
    def _own_terminal():
        # A session of its own with the pty as its terminal, so Ctrl+C typed
        # there interrupts the launcher as it would at a real keyboard.
        import fcntl
        import termios
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def read_until(self, marker, timeout=30):
        """Reads until `marker` shows after the last keys typed: a menu that is
        drawn again (a shortcut, its closing) never passes for the next one."""
        deadline = time.monotonic() + timeout
        while marker not in self.output[self.since:] and time.monotonic() < deadline:
            self._read(0.1)
        assert marker in self.output[self.since:], self.output[-2000:]

    def _read(self, timeout):
        """Reads what the child has written, waiting up to `timeout` for it; False when nothing came."""
        import select
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # the child has ended and closed the terminal
            return False
        self.output += chunk
        return bool(chunk)

    def wait(self, text):
        self.read_until(text.encode())

    def press(self, keys):
        """Types keys; the caller has waited for the question that reads them
        (menus and path questions take the keyboard before they show)."""
        while self._read(0):  # what was shown before these keys
            pass
        self.since = len(self.output)
        os.write(self.master, keys.encode())

    def type_line(self, text):
        self.press(text + "\r")

    def enter(self, key, prompt):
        """Takes the main menu's entry of shortcut `key`, up to its first question."""
        self.wait("Quitter")
        self.press(key)
        self.wait(prompt)

    def refused(self, typed, error, prompt):
        """A typed path refused with `error`, and the question asked again."""
        self.type_line(typed)
        self.wait(error)
        self.wait(prompt)

    def after(self, text):
        """The output since the first `text`, decoded."""
        return self.output[self.output.index(text.encode()):].decode(errors="replace")

    def finish(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        finally:
            os.close(self.master)


@pytest.mark.parametrize("keys, status", [("q", 0), ("\x1b", 0), ("\x03", 130)])
def test_main_menu_leaves_with_its_status(app, keys, status):
    terminal = Terminal(app)
    terminal.wait("Quitter")
    terminal.press(keys)
    assert terminal.finish() == status
    assert b"Traceback" not in terminal.output


def highlighted(lines):
    return [line for line in lines if line.startswith("  >")]


@pytest.mark.parametrize("columns", [148, 80, 60, 40])
def test_the_main_menu_redraws_in_place_at_the_terminal_width(app, columns):
    from terminal_screen import screen_lines

    terminal = Terminal(app, size=(40, columns))
    terminal.wait("Quitter")
    # Six moves down from the first entry, round the five entries: on the second one.
    for _ in range(6):
        terminal.press("\x1b[B")
    deadline = time.monotonic() + 30
    while not any("[2] Traiter une saison" in line for line in highlighted(screen_lines(terminal.output, columns))):
        assert time.monotonic() < deadline, screen_lines(terminal.output, columns)
        terminal._read(0.1)
    lines = screen_lines(terminal.output, columns)
    assert sum("Que voulez-vous faire ?" in line for line in lines) == 1, lines
    assert sum("Quitter" in line for line in lines) == 1, lines
    terminal.press("q")
    assert terminal.finish() == 0


def test_menus_show_as_plain_lines_on_a_terminal_that_cannot_move_its_cursor(app):
    terminal = Terminal(app, size=(40, 80), term="dumb")
    terminal.wait("[Q] Quitter")
    assert b"\x1b[" not in terminal.output and "Traiter un fichier vidéo".encode() in terminal.output
    terminal.press("\x1b[B")
    terminal.wait("> ")
    assert "[2] Traiter une saison".encode() in terminal.output[terminal.since:]
    terminal.press("q")
    assert terminal.finish() == 0


def test_a_menu_taller_than_the_terminal_keeps_every_entry_within_reach(app, catalogue):
    from terminal_screen import screen_lines

    catalogue.film("Mon Film", *[(4242 + n, f"Mon Film {n}", 2019) for n in range(5)])
    terminal = Terminal(app, size=(12, 148), args=["--dry-run", app.video(FILM)])
    terminal.wait("Sélectionnez la correspondance exacte")
    terminal.wait("↓ …")
    terminal.press("\x1b[A")  # up from the first entry: the last one, [ 0 ]
    deadline = time.monotonic() + 30
    while not any("IGNORER CINEZO" in line for line in highlighted(screen_lines(terminal.output, 148))):
        assert time.monotonic() < deadline, screen_lines(terminal.output, 148)[-14:]
        terminal._read(0.1)
    terminal.press("\r")
    terminal.wait("NOM DE RELEASE OFFICIEL")
    while terminal.proc.poll() is None or terminal._read(0.1):
        terminal._read(0.1)
    assert terminal.finish() == 0
    assert "Mon.Film.2019.".encode() in terminal.output


@pytest.mark.parametrize("run", ["--dry-run", "--copy-mode=copy"])
@pytest.mark.parametrize("columns", [148, 80, 60])
def test_a_release_screen_fits_the_terminal_width(app, columns, run):
    from terminal_screen import screen_lines

    terminal = Terminal(app, size=(50, columns), args=[run, app.video(FILM)])
    terminal.wait("Sélectionnez la correspondance exacte")
    terminal.press("\r")
    terminal.wait("NOM DE RELEASE OFFICIEL")
    while terminal.proc.poll() is None or terminal._read(0.1):
        terminal._read(0.1)
    assert terminal.finish() == 0
    lines = screen_lines(terminal.output, columns)
    assert any("Mon.Film.2019." in line for line in lines), lines
    # The candidate menu, closed, left no copy of itself.
    assert not any("Sélectionnez la correspondance" in line or "IGNORER CINEZO" in line for line in lines), lines
    # The hashing bar, drawn again as it moves, stands once.
    assert sum("Hachage SHA-1" in line for line in lines) == (run != "--dry-run"), lines
    # A panel or table drawn wider than the terminal wraps: its corners part.
    for top in (line for line in lines if "╭" in line):
        assert top.rstrip().endswith("╮"), lines
    assert max(len(line) for line in lines) == columns


def test_the_main_menu_is_refused_where_menus_answer_by_themselves(app):
    terminal = Terminal(app, env_updates={"PYTEST_CURRENT_TEST": "x.py::y (call)"})
    terminal.wait("Les menus répondent seuls ici")
    assert terminal.finish() == 2  # nothing typed: it waits for nothing


SPACED = "Mon Film 2019 MULTi 1080p BluRay x264.mkv"


def typed_forms(app, path):
    """The ways a terminal user types or drops a path."""
    home_relative = "~/" + str(path.relative_to(app.root))
    return {
        "single quotes": f"'{path}'",
        "double quotes with blanks around": f'  "{path}" ',
        "backslash-escaped spaces": str(path).replace(" ", "\\ "),
        "file address": "file://" + str(path).replace(" ", "%20"),
        "home folder": home_relative,
    }


@pytest.mark.parametrize("form", ["single quotes", "double quotes with blanks around", "backslash-escaped spaces",
                                  "file address", "home folder"])
def test_menu_checks_the_typed_path_before_the_questions(app, form):
    film = app.video(SPACED)
    before = app.snapshot()
    terminal = Terminal(app, home=app.root)
    terminal.enter("1", "Chemin du fichier vidéo")
    terminal.refused(str(app.root / "absent.mkv"), "Fichier introuvable", "Chemin du fichier vidéo")
    assert "Placement" not in terminal.after("Fichier introuvable")
    terminal.type_line(typed_forms(app, film)[form])
    terminal.wait("Placement de la vidéo")
    terminal.press("\x1b")
    terminal.wait("Quitter")
    terminal.press("q")
    assert terminal.finish() == 0
    assert b"Traceback" not in terminal.output
    assert app.snapshot() == before


@pytest.mark.parametrize("entry, question, make, error", [
    ("1", "Chemin du fichier vidéo", lambda root: (root / "vide.mkv").write_bytes(b"") or root / "vide.mkv",
     "Fichier vide : "),
    ("2", "Dossier de la saison", lambda root: (root / "vide").mkdir() or root / "vide",
     "Aucun fichier vidéo trouvé à traiter dans "),
], ids=["0-byte file", "empty folder"])
def test_the_path_question_refuses_what_holds_no_video(app, entry, question, make, error):
    terminal = Terminal(app)
    terminal.enter(entry, question)
    terminal.refused(str(make(app.root)), error, question)
    terminal.press("\x1b")
    terminal.wait("Quitter")
    terminal.press("q")
    assert terminal.finish() == 0
    assert "Placement" not in terminal.after(error)


def at_the_dry_run_question(app, film):
    """The main menu's file entry taken up to its dry-run question."""
    terminal = Terminal(app)
    terminal.enter("1", "Chemin du fichier vidéo")
    terminal.type_line(str(film))
    terminal.wait("Placement de la vidéo")
    terminal.press("\r")
    terminal.wait("Simulation (rien n'est modifié sur disque) ?")
    return terminal


@pytest.mark.parametrize("key, status", [("\x1b", 0), ("q", 0), ("\x03", 130)])
def test_leaving_the_dry_run_question_never_starts_a_real_run(app, key, status):
    film = app.video(FILM)
    before = app.snapshot()
    terminal = at_the_dry_run_question(app, film)
    terminal.press(key)
    if status == 0:
        terminal.wait("Quitter")
        terminal.press("q")
    assert terminal.finish() == status
    assert b"Traceback" not in terminal.output
    assert release_folders(app) == []
    assert app.snapshot() == before


def at_the_main_menu(app, film):
    terminal = Terminal(app)
    terminal.wait("Quitter")
    return terminal


def at_the_path_question(app, film):
    terminal = Terminal(app)
    terminal.enter("1", "Chemin du fichier vidéo")
    return terminal


@pytest.mark.parametrize("where", [at_the_main_menu, at_the_path_question, at_the_dry_run_question],
                         ids=["main-menu", "path-question", "dry-run-question"])
def test_sigterm_ends_the_menu_as_ctrl_c_does_with_143(app, where):
    import signal

    film = app.video(FILM)
    before = app.snapshot()
    terminal = where(app, film)
    terminal.proc.send_signal(signal.SIGTERM)
    terminal.wait("Interrompu.")
    status = terminal.finish()
    output = terminal.output.decode(errors="replace")
    assert status == 143, output
    assert "Traceback" not in output
    assert release_folders(app) == [] and app.snapshot() == before


def test_the_dry_run_question_can_still_start_a_dry_run(app):
    film = app.video(FILM)
    before = app.snapshot()
    terminal = at_the_dry_run_question(app, film)
    terminal.press("o")
    terminal.wait("IGNORER CINEZO")  # the identification menu: Entrée takes the recommended title
    terminal.press("\r")
    terminal.wait("SIMULATION")
    terminal.wait("Quitter")
    terminal.press("q")
    assert terminal.finish() == 0
    assert app.snapshot() == before


def test_a_season_is_moved_or_copied_never_renamed_in_place(app):
    app.video("Ma Serie/Ma.Serie.S01E01.1080p.WEB.x264.mkv")
    terminal = Terminal(app)
    terminal.enter("2", "Dossier de la saison")
    terminal.type_line(str(app.root / "in" / "Ma Serie"))
    terminal.wait("Placement des épisodes")
    terminal.wait("Copier dans l'espace de travail")
    shown = terminal.after("Placement des épisodes")
    assert "Déplacer dans l'espace de travail" in shown and "Placement de la vidéo" not in shown
    assert "Renommer sur place" not in shown
    terminal.press("\x1b")
    terminal.wait("Quitter")
    terminal.press("q")
    assert terminal.finish() == 0


@pytest.mark.parametrize("key, prompt", [
    ("1", "Chemin du fichier vidéo"),
    ("2", "Dossier de la saison"),
    ("3", "Dossier d'arrivée"),
    ("4", "Dossier d'arrivée"),
])
def test_escape_at_a_path_question_goes_back_to_the_menu(app, key, prompt):
    film = app.video(FILM)
    before = app.snapshot()
    terminal = Terminal(app)
    terminal.enter(key, prompt)
    terminal.press(str(film))
    terminal.wait(str(film))  # echoed: the answer was being typed
    terminal.press("\x1b")
    terminal.wait("Quitter")
    terminal.press("q")
    assert terminal.finish() == 0
    shown = terminal.after(prompt)
    assert "^[" not in shown and "Placement" not in shown and "[X]" not in shown
    assert b"Traceback" not in terminal.output
    assert release_folders(app) == [] and app.snapshot() == before


def test_a_video_given_as_the_season_is_refused_and_asked_again(app):
    film = app.video(FILM)
    terminal = Terminal(app)
    terminal.enter("2", "Dossier de la saison")
    terminal.refused(str(film), "N'est pas un dossier", "Dossier de la saison")
    shown = terminal.after("N'est pas un dossier")
    assert "".join(f"N'est pas un dossier : {film}".split()) in "".join(re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown).split())
    assert "Placement" not in shown
    terminal.type_line("")
    terminal.wait("Quitter")
    terminal.press("q")
    assert terminal.finish() == 0
    assert b"Traceback" not in terminal.output


@pytest.mark.parametrize("extra, warning", [
    ("workspace_dri: ./ailleurs\n",
     "[!] Clé inconnue dans config.yaml, ignorée : « workspace_dri » (vouliez-vous dire « workspace_dir » ?). "
     "Les autres réglages s'appliquent."),
    ("zzz: 1\nteamm: X\n",
     "[!] Clés inconnues dans config.yaml, ignorées : « zzz », « teamm » (vouliez-vous dire « team » ?). "
     "Les autres réglages s'appliquent."),
    ("team: ZORVAN\nbanner_text: B\ninclude_ascii_art: false\ncinezo_site_name: Site\n", None),
])
def test_unknown_configuration_keys_are_named_and_the_run_goes_on(app, extra, warning):
    film = app.video(FILM)
    app.write_config(extra=extra)
    result = app.run("--dry-run", film)
    assert result.returncode == 0, result.stderr
    assert "SIMULATION" in result.stdout
    assert result.stderr.splitlines() == ([warning] if warning else [])
    assert not (app.root / "ailleurs").exists()


def test_the_autopilot_entry_refuses_a_missing_folder_and_asks_only_for_the_folder(app):
    typo = app.root / "arrivée-typo"
    arrival = app.root / "arrivee"
    arrival.mkdir()
    terminal = Terminal(app)
    terminal.enter("3", "Dossier d'arrivée")
    terminal.refused(str(typo), "Dossier introuvable", "Dossier d'arrivée")
    assert not typo.exists()
    assert not (app.root / "data").exists() and not (app.root / "logs").exists()
    terminal.type_line(str(arrival))
    terminal.wait("Aucun nouveau média")
    terminal.wait("Quitter")
    shown = terminal.after("Dossier d'arrivée")
    assert "Placement" not in shown and "Simulation" not in shown
    terminal.press("q")
    assert terminal.finish() == 0
    assert b"Traceback" not in terminal.output


# Names hold only what Vexa admits: a team that a name cannot hold, or a
# title that writes nothing, is refused before anything changes.
@pytest.mark.parametrize("team, words", [
    ("../B", "il contient « / », un séparateur de dossiers"),
    ("😀", "un nom de release n'en garderait que des points"),
    ("..", "il ne contient que des points ou des tirets"),
])
def test_a_team_argument_the_name_cannot_hold_is_a_bad_argument(app, team, words):
    film = app.video(FILM)
    before = app.snapshot()
    result = app.run("--team", team, film)
    assert result.returncode == 2, result.stderr
    assert f"launcher.py : erreur : argument --team : « {team} » ne peut pas servir de tag d'équipe : " \
           f"{words}" in result.stderr
    assert "Traceback" not in result.stderr + result.stdout
    assert app.snapshot() == before


@pytest.mark.parametrize("args", [["FILM"], ["--dry-run", "FILM"], ["--watch", "arrivee"]])
def test_a_configured_team_the_name_cannot_hold_is_one_line(app, args):
    film = app.video(FILM)
    (app.root / "arrivee").mkdir()
    app.write_config(extra="team: ../B\n")
    before = app.snapshot()
    result = app.run(*[film if arg == "FILM" else app.root / arg if arg == "arrivee" else arg for arg in args])
    assert_one_french_line(result, "« team » ne peut pas servir de tag d'équipe : il contient « / »")
    assert app.snapshot() == before


def test_a_title_that_writes_nothing_is_one_line_and_changes_nothing(app, catalogue):
    catalogue.film("Robot", (77, "😀 ✨", 2019))
    catalogue.record("movie", 77, "😀 ✨", 2019)
    film = app.video("Robot.2019.MULTi.1080p.BluRay.x264.mkv")
    before = app.snapshot()
    result = app.run("--copy-mode", "copy", film)
    assert_one_french_line(result, "Titre inutilisable pour un nom de release : « 😀 ✨ »")
    assert release_folders(app) == []
    assert app.snapshot() == before
