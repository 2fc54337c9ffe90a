"""The launcher as users start it: a copy of launcher.py beside a link to the
package and its own config.yaml, run as a child process against the loopback
metadata service."""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
ROOT = TESTS.parent
FIXTURE = TESTS / "fixtures" / "film_1080p_x264_multi.mkv"
sys.path.insert(0, str(TESTS / "cinezo"))
sys.path.insert(0, str(TESTS / "processor"))

from catalogue import ANNOUNCE, Catalogue  # noqa: E402
from fake_service import FakeService  # noqa: E402

FILM = "Mon.Film.2019.MULTi.1080p.BluRay.x264.mkv"


@pytest.fixture
def service():
    fake = FakeService()
    yield fake
    fake.close()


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

    def run(self, *args, timeout=180):
        env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
        env.pop("PYTHONPATH", None)
        return subprocess.run([sys.executable, str(self.home / "launcher.py"), *map(str, args)],
                              cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def snapshot(self):
        return {str(p.relative_to(self.root)): (p.stat().st_size, p.stat().st_mtime_ns)
                for p in sorted(self.root.rglob("*")) if p.is_file() and "__pycache__" not in p.parts}


@pytest.fixture
def app(tmp_path, service):
    catalogue = Catalogue(service)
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


def test_pack_of_a_folder(app):
    for number in (1, 2):
        app.video(f"Ma Serie/Ma.Serie.S01E0{number}.1080p.WEB.x264.mkv")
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


@pytest.mark.parametrize("case, expected", [
    ("missing file", "Fichier introuvable"),
    ("not a video", "n'est pas un conteneur vidéo pris en charge"),
    ("no announce url", "announce_url"),
    ("broken config", "config"),
    ("config not a mapping", "config"),
    ("missing pack folder", "Dossier introuvable"),
])
def test_errors_give_one_french_line_and_status_1(app, case, expected):
    film = app.video(FILM)
    args = [film]
    if case == "missing file":
        args = [app.root / "absent.mkv"]
    elif case == "not a video":
        text = app.root / "notes.txt"
        text.write_text("pas une vidéo", encoding="utf-8")
        args = [text]
    elif case == "no announce url":
        app.write_config(announce=None)
    elif case == "broken config":
        (app.home / "config.yaml").write_text("team: [ZORVAN\n", encoding="utf-8")
    elif case == "config not a mapping":
        (app.home / "config.yaml").write_text("- a\n- b\n", encoding="utf-8")
    elif case == "missing pack folder":
        args = ["--pack", app.root / "nulle-part"]
    before = app.snapshot()
    result = app.run(*args)
    assert result.returncode == 1
    assert expected in result.stderr
    assert "Traceback" not in result.stderr + result.stdout
    assert release_folders(app) == []
    assert app.snapshot() == before


@pytest.mark.parametrize("args", [
    ["--pack", "a", "--watch", "b"],
    ["--continuous", "x.mkv"],
    ["--watch", "a", "--dry-run"],
    ["--id", "12", "a.mkv", "b.mkv"],
    ["--copy-mode", "nulle", "a.mkv"],
])
def test_contradictory_options_are_refused(app, args):
    result = app.run(*args)
    assert result.returncode == 2
    assert "Traceback" not in result.stderr


class Terminal:
    """The launcher on a pseudo-terminal, with no arguments: the main menu."""

    def __init__(self, app):
        master, slave = os.openpty()
        env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
        env["TERM"] = "xterm-256color"
        self.master = master
        self.proc = subprocess.Popen([sys.executable, str(app.home / "launcher.py")], cwd=app.root,
                                     stdin=slave, stdout=slave, stderr=slave, env=env,
                                     preexec_fn=self._own_terminal)
        os.close(slave)
        self.output = b""

    @staticmethod
    def _own_terminal():
        # A session of its own with the pty as its terminal, so Ctrl+C typed
        # there interrupts the launcher as it would at a real keyboard.
        import fcntl
        import termios
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def read_until(self, marker, timeout=30):
        import select
        deadline = time.monotonic() + timeout
        while marker not in self.output and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.output += os.read(self.master, 65536)
                except OSError:
                    break
        assert marker in self.output, self.output[-2000:]

    def finish(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        finally:
            os.close(self.master)


@pytest.mark.parametrize("keys, status", [("q", 0), ("\x1b", 0), ("\x03", 130)])
def test_main_menu_leaves_with_its_status(app, keys, status):
    terminal = Terminal(app)
    terminal.read_until("Quitter".encode())
    time.sleep(0.3)
    os.write(terminal.master, keys.encode())
    assert terminal.finish() == status
    assert b"Traceback" not in terminal.output
