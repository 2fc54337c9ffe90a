"""The real launcher on folders whose names are silent where their folders
speak: a `--watch` pass where a season folder gives the season and show
folders the shows, and `--pack` on a folder of films, against the loopback
metadata service."""
import subprocess

import pytest
import torf

from test_launcher import FILM, App, assert_one_french_line, release_folders

SHOW_EPISODES = {
    "Orbital Drift S02/Orbital.Drift.E01.mkv": "Orbital.Drift.S02E01.",
    "Orbital Drift S02/Orbital.Drift.E02.mkv": "Orbital.Drift.S02E02.",
    "Alpha Show/Season 1/Episode 1.mkv": "Alpha.Show.S01E01.",
    "Alpha Show/Season 1/Episode 2.mkv": "Alpha.Show.S01E02.",
    "Beta Show/Season 1/Episode 1.mkv": "Beta.Show.S01E01.",
}


@pytest.fixture
def app(tmp_path, service, catalogue):
    return App(tmp_path, service)


def test_one_pass_groups_by_season_and_show_folders(app):
    arrival = app.root / "arrivee"
    for name in SHOW_EPISODES:
        app.video(name)
    (app.root / "in").rename(arrival)

    result = app.run("--watch", arrival)
    assert result.returncode == 0, result.stdout + result.stderr

    folders = release_folders(app)
    packs = [f for f in folders if f.startswith(("Orbital.Drift.S02.", "Alpha.Show.S01."))]
    singles = [f for f in folders if f.startswith("Beta.Show.S01E01.")]
    assert len(folders) == 3 and len(packs) == 2 and len(singles) == 1, folders
    for pack in packs:
        torrent = torf.Torrent.read(app.workspace / pack / f"{pack}.torrent")
        held = sorted(str(f).split("/", 1)[1] for f in torrent.files)
        expected = sorted(start for name, start in SHOW_EPISODES.items() if start.startswith(pack.split(".S0")[0]))
        assert [name[:len(start)] for name, start in zip(held, expected)] == expected
        assert torrent.verify(str(app.workspace / pack))
    [single] = singles
    assert (app.workspace / single / f"{single}.mkv").is_file()
    assert not list(arrival.rglob("*.mkv"))


@pytest.mark.parametrize("dry_run", [[], ["--dry-run"]])
def test_pack_of_a_folder_of_films_refuses_before_any_change(app, dry_run):
    app.video(f"Films/{FILM}")
    before = app.snapshot()
    result = app.run("--pack", app.root / "in" / "Films", *dry_run)
    assert_one_french_line(result, f"Aucun épisode à réunir en pack : « {FILM} » est un film")
    assert release_folders(app) == []
    assert {k: v for k, v in app.snapshot().items() if not k.startswith(("data", "logs"))} == \
        {k: v for k, v in before.items() if not k.startswith(("data", "logs"))}


NAMED_EPISODES = {
    # A double episode in another notation than S01E01E02 claims both numbers.
    "Nova.Drift.S01E01-E02.1080p.WEB.x264-GRP.mkv": "Nova.Drift.S01E01E02.",
    "Nova.Drift.S01E03.1080p.WEB.x264-GRP.mkv": "Nova.Drift.S01E03.",
    # The container's title names another episode: the name's number wins.
    "Kappa.Show.S01E01.1080p.WEB.x264-GRP.mkv": "Kappa.Show.S01E01.",
    "Kappa.Show.S01E02.1080p.WEB.x264-GRP.mkv": "Kappa.Show.S01E02.",
    # A title word that is also a tag stays in the title.
    "Dark.Web.S01E02.1080p.WEB.x264-GRP.mkv": "Dark.Web.S01E02.",
}


def test_one_pass_names_what_the_file_names_say(app):
    arrival = app.root / "arrivee"
    for name in NAMED_EPISODES:
        app.video(name)
    titled = app.root / "in" / "Kappa.Show.S01E02.1080p.WEB.x264-GRP.mkv"
    subprocess.run(["mkvpropedit", str(titled), "--edit", "info", "--set", "title=Kappa Show S01E01"],
                   check=True, capture_output=True, timeout=60)
    (app.root / "in").rename(arrival)

    result = app.run("--watch", arrival)
    assert result.returncode == 0, result.stdout + result.stderr

    folders = release_folders(app)
    released = {}
    for folder in folders:
        torrent = torf.Torrent.read(app.workspace / folder / f"{folder}.torrent")
        content = app.workspace / folder / (torrent.name if torrent.mode == "singlefile" else "")
        assert torrent.verify(str(content))
        released[folder] = sorted(str(f).rsplit("/", 1)[-1] for f in torrent.files)
    packs = {f: held for f, held in released.items() if f.startswith(("Nova.Drift.S01.", "Kappa.Show.S01."))}
    assert len(packs) == 2, released
    episodes = sorted(name for held in released.values() for name in held)
    expected = sorted(NAMED_EPISODES.values())
    assert len(episodes) == len(expected), released
    assert all(name.startswith(start) for name, start in zip(episodes, expected)), released
    assert [f for f in folders if f.startswith("Dark.Web.S01E02.")], folders
