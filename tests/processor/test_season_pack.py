"""process_season_pack on copies of the MKV fixtures, against the loopback
metadata service: collection, grouping, numbering, placement, NFO, torrent,
recap and the removal of the emptied source folder."""
import errno
import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest
import torf

import core.processor as processor
from core.analyzer import MediaAnalyzer
from core.trimora import Trimora

from release_faults import (BIG_VIDEO, COPY_CHUNK, FIXTURES, INTERRUPT_MID_COPY, big_video,
                            check_interrupted_mid_copy, child_run, immutable, killed_during_the_clean)
from tests.journals import journal_of, journal_run, plant_journal

EPISODE = FIXTURES / "film_1080p_x264_multi.mkv"
CLIP = FIXTURES / "clip_720p.mp4"
PACK_NAME = "Le.Show.S01.MULTI.VFF.1080p.WEB.AC3.5.1.H264-ZORVAN"


@pytest.fixture
def series(catalogue):
    catalogue.series("Show", (1399, "Le Show", 2019))
    catalogue.record("tv", 1399, "Le Show", 2019, imdb="tt0944947")
    return catalogue


@pytest.fixture
def episodes(tmp_path):
    """Copies the MKV fixture to names relative to tmp_path/src."""
    def make(*names, source=EPISODE):
        made = []
        for name in names:
            path = tmp_path / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, path)
            made.append(path)
        return made
    return make


def snapshot(folder):
    return {str(p.relative_to(folder)): (p.is_dir(), p.stat().st_size, p.stat().st_mtime_ns)
            for p in sorted(folder.rglob("*"))}


def segment_title(path):
    info = json.loads(subprocess.run(["mkvmerge", "-J", str(path)], capture_output=True, check=True).stdout)
    return info["container"]["properties"].get("title")


def check_torrent(record):
    """The pack torrent covers the episodes of the folder, not its NFO and torrent."""
    folder = record["pack_folder"]
    torrent = torf.Torrent.read(record["torrent"])
    names = sorted(str(f).split("/", 1)[1] for f in torrent.files)
    assert names == sorted(e["mkv"].name for e in record["episodes"])
    assert torrent.private and torrent.source == "Vexa"
    assert torrent.comment == f"Season Pack {record['pack_name']} par ZORVAN pour Vexa"
    assert torrent.verify(str(folder))


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_seasons_of_one_call_copied_in_order(make_processor, episodes, workspace):
    files = episodes("Show.S02E01.1080p.WEB.mkv", "Show.S01E02.1080p.WEB.mkv", "Show.S01E01.1080p.WEB.mkv")
    results = make_processor().process_season_pack(file_paths=[str(f) for f in files], copy_mode="copy")

    assert [r["pack_name"] for r in results] == [PACK_NAME, PACK_NAME.replace("S01", "S02")]
    first, second = results
    assert list(first) == ["pack_name", "pack_folder", "torrent", "episodes", "cinezo", "analysis"]
    assert first["pack_folder"] == workspace / PACK_NAME
    assert [e["episode_num"] for e in first["episodes"]] == [1, 2]
    assert [e["mkv"].name for e in first["episodes"]] == [
        PACK_NAME.replace("S01", "S01E01") + ".mkv", PACK_NAME.replace("S01", "S01E02") + ".mkv"]
    assert list(first["episodes"][0]) == ["episode_num", "release_name", "mkv", "analysis"]
    assert first["cinezo"].title_fr == "Le Show" and first["cinezo"].is_tv
    assert sorted(p.name for p in first["pack_folder"].iterdir()) == sorted(
        [e["mkv"].name for e in first["episodes"]] + [PACK_NAME + ".nfo", PACK_NAME + ".torrent"])
    for record in results:
        check_torrent(record)
        for entry in record["episodes"]:
            assert segment_title(entry["mkv"]) is None  # cleaned
    # copy mode: the sources stay as they were
    assert all(f.exists() and segment_title(f) == "Le Voyage Immobile (2019)" for f in files)
    nfo = (first["pack_folder"] / (PACK_NAME + ".nfo")).read_text(encoding="utf-8")
    assert PACK_NAME in nfo


@pytest.mark.parametrize("names, numbers", [
    # The numbers a double episode claims are not free for an unnumbered file.
    (["Show S01/Show.S01E01E02.mkv", "Show S01/Show.S01E03.mkv", "Show S01/Bonus.mkv"], [1, 3, 4]),
    # One show however its title is written.
    (["Show S01/Grey's.Anatomy.S01E01.mkv", "Show S01/grey_s.anatomy.S01E02.mkv", "Show S01/Greys.Anatomy.S01E03.mkv"],
     [1, 2, 3]),
    # Another file's NFO renumbers nothing.
    (["Pack/Show.Name.S01E01.1080p.WEB.x264-GRP.mkv", "Pack/Show.Name.S01E02.1080p.WEB.x264-GRP.mkv",
      "Pack/Show.Name.S01E03.1080p.WEB.x264-GRP.mkv", "Pack/show.name.s01e01.1080p.web.x264-grp.nfo"], [1, 2, 3]),
    # An unnumbered file in a season folder is an episode of that season.
    (["Show.Plain.S01/Show.Plain.S01E01.mkv", "Show.Plain.S01/Episode.mkv"], [1, 2]),
])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_each_episode_is_claimed_once(make_processor, episodes, tmp_path, names, numbers):
    files = episodes(*names)
    for nfo in (f for f in files if f.suffix == ".nfo"):
        nfo.write_text(f"<title>{nfo.stem}</title>\n", encoding="utf-8")
    videos = [f for f in files if f.suffix == ".mkv"]
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src", dry_run=True)
    found = {e["analysis"].file_path: e["episode_num"] for e in record["episodes"]}
    assert [found[v] for v in videos] == numbers


@pytest.mark.parametrize("names, episode_tags", [
    # A double keeps both numbers in its name inside the pack.
    (["Show S01/Show.S01E01E02.mkv", "Show S01/Show.S01E03.mkv"], ["S01E01E02", "S01E03"]),
    (["Show S01/Show.S01E01 & E02.mkv", "Show S01/Show.S01E03.mkv"], ["S01E01E02", "S01E03"]),
    (["Show S01/Show.S01E01-E03.mkv", "Show S01/Show.S01E04.mkv"], ["S01E01E02E03", "S01E04"]),
    (["Show S01/Show.S01E1071.mkv", "Show S01/Show.S01E1072.mkv"], ["S01E1071", "S01E1072"]),
])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_each_episode_is_named_by_every_number_it_holds(make_processor, episodes, tmp_path, names, episode_tags):
    episodes(*names)
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src", dry_run=True)
    assert [e["release_name"] for e in record["episodes"]] == [
        PACK_NAME.replace(".S01.", f".{tag}.") for tag in episode_tags]


@pytest.mark.usefixtures("series", "no_terminal", "clipboard")
def test_gaps_are_numbered(make_processor, episodes, screen):
    files = episodes("Show S01/Show.S01E03.mkv", "Show S01/Extra.mkv", "Show S01/Show.S01E05.mkv",
                     "Show S01/Show.S01E01.mkv", "Show S01/Bonus.mkv")
    (record,) = make_processor().process_season_pack(file_paths=files, dry_run=True)
    numbers = {e["analysis"].file_path: e["episode_num"] for e in record["episodes"]}
    assert [numbers[f] for f in files] == [3, 2, 5, 1, 4]
    assert [e["episode_num"] for e in record["episodes"]] == [1, 2, 3, 4, 5]
    lines = [line for line in screen.export_text().splitlines() if "Rapprochement" in line]
    # "[i]" of the markup is rich's italic tag
    assert lines == ["   Rapprochement IA Contextuel : Extra.mkv -> Assigné Épisode E02",
                     "   Rapprochement IA Contextuel : Bonus.mkv -> Assigné Épisode E04"]


@pytest.mark.parametrize("names, twice", [
    (["Doublon/Doublon.S01E01.1080p.mkv", "Doublon/Doublon.S01E01.720p.mkv", "Doublon/Doublon.S01E02.mkv"],
     ("S01E01", 0, 1)),
    # A later season's double stops the earlier seasons too; the files are named in the folder's sorted order.
    (["Doublon/Doublon.S01E01.mkv", "Doublon/Doublon.S01E02.mkv", "Doublon/Doublon.S02E03.mkv",
      "Doublon/Doublon.S02E01.mkv", "Doublon/Doublon.S02E03.VOSTFR.mkv"], ("S02E03", 4, 2)),
    # A file whose name gives several episodes claims each of them.
    (["Double/Show.S01E01E02.mkv", "Double/Show.S01E02.mkv"], ("S01E02", 0, 1)),
    (["Double/Show.S01E01-E03.mkv", "Double/Show.S01E02.mkv"], ("S01E02", 0, 1)),
    (["Double/Show.S01E01-02.1080p.mkv", "Double/Show.S01E02.mkv"], ("S01E02", 0, 1)),
    # Every notation of a double episode claims each of its numbers, a range every number in it.
    *[([f"Double/Show.{double}.1080p.mkv", "Double/Show.S01E02.mkv"], ("S01E02", 0, 1))
      for double in ("S01E01.E02", "S01E01+E02", "S01E01&E02", "S01E01_E02", "S01E01~E02", "S01E01 E02",
                     "S01 E01 E02", "1x01-1x02", "1x01x02", "1x01-02", "S01E01~E03", "1x01-1x03",
                     "S01E01 & E02", "S01E01xE02", "S01E01,E02", "S01E01 to E02", "E01-E02", "1x01&1x02",
                     "S01E01-S01E02", "S01E01.S01E02")],
    (["Double/[Grp] Show - 04-05 [1080p].mkv", "Double/[Grp] Show - 05 [1080p].mkv"], ("S01E05", 0, 1)),
    # Numbers of any length: E1071 and E1072 are two episodes, never two claims of E107.
    (["Long/One.Piece.S01E1071.mkv", "Long/One.Piece.S01E1071.VOSTFR.mkv", "Long/One.Piece.S01E1072.mkv"],
     ("S01E1071", 1, 0)),
    # Other spellings of one episode claim its number.
    *[(["Spelled/Orbital.Drift.S01E01.mkv", f"Spelled/Orbital.Drift.{spelling}.mkv"],
       ("S01E01", *((0, 1) if "S01E01" < spelling else (1, 0))))
      for spelling in ("Season.1.Episode.1", "S01 Ep01", "Saison 1 Episode 1", "S01 - 01")],
    (["Double/Show.S01E01 E02 Eden.mkv", "Double/Show.S01E02.mkv"], ("S01E02", 0, 1)),
])
@pytest.mark.parametrize("mode", ["move", "copy"])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_an_episode_claimed_twice_stops_the_pack_before_any_change(make_processor, episodes, tmp_path, workspace,
                                                                  names, twice, mode):
    files = episodes(*names)
    processor = make_processor()
    before = snapshot(tmp_path)
    episode, first, second = twice
    with pytest.raises(ValueError) as refused:
        processor.process_season_pack(folder_path=tmp_path / "src", copy_mode=mode)
    assert str(refused.value) == (f"Deux fichiers revendiquent l'épisode {episode} : {files[first]} et "
                                  f"{files[second]}. Gardez-en un seul pour former le pack.")
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("names, mixed", [
    (["Fargo.S01E01.mkv", "Cargo.S01E02.mkv"], (1, 0)),
    # Two shows that each claim E01 are told as two shows, not as one episode claimed twice.
    (["Fargo.S01E01.mkv", "Cargo.S01E01.mkv"], (1, 0)),
    (["Star.Trek.Discovery.S01E01.mkv", "Star.Trek.Picard.S01E02.mkv"], (0, 1)),
    # No word is set aside as a release tag: each is another show than "Dark"; the untitled file takes no part.
    (["Dark.S01E01.mkv", "Dark.Extended.S01E02.mkv", "Dark.Other.S01E03.mkv", "Bonus.mkv"], (1, 2)),
    (["Dark.Web.S01E01.mkv", "Dark.S01E02.mkv"], (1, 0)),
    (["Web.Therapy.S01E01.mkv", "Therapy.S01E02.mkv"], (1, 0)),
    # Two years tell a remake from its original; titles of digits are titles.
    (["Charmed.1998.S01E01.mkv", "Charmed.2018.S01E02.mkv"], (0, 1)),
    (["24.S01E01.mkv", "1923.S01E02.mkv"], (1, 0)),
    # A title inside a longer one is another show.
    (["Girls.S05E01.mkv", "Gilmore.Girls.S05E02.mkv"], (1, 0)),
    (["House.S01E01.mkv", "House.of.Cards.S01E02.mkv"], (0, 1)),
    # Only the season's own episodes are compared: a later season of another show stops the call too.
    (["Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S02E01.mkv", "Autre.S02E02.mkv"], (3, 2)),
])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_pack_of_two_shows_stops_before_any_change(make_processor, episodes, tmp_path, names, mixed):
    files = episodes(*(f"Saison 1/{name}" for name in names))
    processor = make_processor()
    before = snapshot(tmp_path)
    with pytest.raises(ValueError) as refused:
        processor.process_season_pack(folder_path=tmp_path / "src", copy_mode="move")
    first, second = mixed
    assert str(refused.value) == (f"Ce pack mélange deux séries : « {files[first]} » et « {files[second]} ». "
                                  "Gardez une seule série par dossier.")
    assert snapshot(tmp_path) == before


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_title_with_and_without_its_year_or_site_prefix_is_one_show(make_processor, episodes, tmp_path):
    episodes("Show S01/Show.S01E01.mkv", "Show S01/Show.2019.S01E02.mkv", "Show S01/Bonus.mkv",
             "Show S01/[TGx] Show.S01E04.mkv")
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src", dry_run=True)
    assert record["pack_name"] == PACK_NAME
    assert [e["episode_num"] for e in record["episodes"]] == [1, 2, 3, 4]


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_episodes_of_a_clean_killed_earlier_are_undone_before_the_analysis(make_processor, episodes):
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    # What one uninterrupted clean-up makes of an episode never damaged.
    [reference] = episodes("reference/Show.S01E01.mkv")
    assert Trimora().clean_mkv(reference, MediaAnalyzer.analyze(reference)) is True
    for file in files:
        killed_during_the_clean(file)
    (record,) = make_processor().process_season_pack(file_paths=files, copy_mode="move")
    assert record["pack_name"] == PACK_NAME
    assert [e["release_name"] for e in record["episodes"]] == [
        PACK_NAME.replace(".S01.", f".S01E0{n}.") for n in (1, 2)]
    assert not any(journal_of(file).exists() for file in files)
    # Put back whole, then cleaned once: the bytes of the clean-up of an episode never damaged.
    assert [e["mkv"].read_bytes() == reference.read_bytes() for e in record["episodes"]] == [True, True]
    check_torrent(record)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_every_clean_up_of_a_pack_run_is_bound_to_that_run(make_processor, episodes, workspace, tmp_path,
                                                            monkeypatch):
    """A video of the pack folder that a killed clean-up left half-edited is
    put back and cleaned again: that clean-up, like those of the episodes,
    writes a journal naming the run's marker and its run."""
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    [extra] = episodes("bonus.mkv")
    folder = workspace / PACK_NAME
    folder.mkdir(parents=True)
    left = folder / "Bonus.mkv"
    extra.rename(left)
    killed_during_the_clean(left)
    # mkvpropedit keeps each journal it finds beside the video it edits.
    kept, bin_folder = tmp_path / "journals", tmp_path / "bin"
    kept.mkdir()
    bin_folder.mkdir()
    tool = bin_folder / "mkvpropedit"
    tool.write_text('#!/bin/sh\n'
                    f'cp "$(dirname "$1")/.$(basename "$1").trimora-journal" "{kept}/$(basename "$1")" || exit 9\n'
                    f'exec "{shutil.which("mkvpropedit")}" "$@"\n')
    tool.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_folder}{os.pathsep}{os.environ['PATH']}")

    (record,) = make_processor().process_season_pack(file_paths=files, copy_mode="move")

    assert sorted(p.name for p in kept.iterdir()) == sorted(["Bonus.mkv"] + [e["mkv"].name for e in record["episodes"]])
    bound = {journal_run(p.read_bytes()) for p in kept.iterdir()}
    assert len(bound) == 1
    [(marker, run)] = bound
    assert marker == str(folder / f".{PACK_NAME}.unfinished") and len(run) == 32


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_copied_pack_never_writes_its_sources(make_processor, episodes, workspace):
    """A planted journal is refused and its episode copied whole; a source
    that a killed clean-up left half-edited stops the pack before any change."""
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    whole = files[0].read_bytes()
    plant_journal(files[0])
    processor = make_processor()
    (record,) = processor.process_season_pack(file_paths=files, copy_mode="copy")
    assert files[0].read_bytes() == whole
    assert record["episodes"][0]["mkv"].stat().st_size == len(whole)
    check_torrent(record)

    damaged = killed_during_the_clean(files[1])
    shutil.rmtree(workspace)
    with pytest.raises(ValueError, match="^Nettoyage interrompu de Show.S01E02.mkv : le mode copie ne modifie "
                                         "jamais sa source"):
        processor.process_season_pack(file_paths=files, copy_mode="copy")
    assert files[0].read_bytes() == whole and files[1].read_bytes() == damaged
    assert journal_of(files[1]).exists() and not workspace.exists()


@pytest.mark.usefixtures("series", "no_terminal", "clipboard")
def test_dry_run_changes_nothing(make_processor, episodes, tmp_path, workspace, screen):
    episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv", "Show/sub/Show.S03E01.mkv")
    before = snapshot(tmp_path / "src")
    results = make_processor().process_season_pack(folder_path=tmp_path / "src", dry_run=True)
    assert snapshot(tmp_path / "src") == before
    assert list(workspace.iterdir()) == []
    assert [r["pack_folder"].name for r in results] == [PACK_NAME, PACK_NAME.replace("S01", "S03")]
    assert not results[0]["torrent"].exists() and not results[0]["episodes"][0]["mkv"].exists()
    text = screen.export_text()
    assert "[+] SIMULATION (DRY-RUN) | PACK SAISON [+]" in text
    assert "└── [4/4] HACHAGE MASTER TORRENT Vexa" in text and "Hachage (" not in text


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_move_removes_the_emptied_source_folder(make_processor, episodes, tmp_path):
    files = episodes("Show/a/Show.S01E01.mkv", "Show/b/Show.S01E02.mkv", "Show/c/Show.S01E03.mkv")
    (tmp_path / "src" / "Show" / "empty" / "deeper").mkdir(parents=True)
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src")
    assert not (tmp_path / "src").exists()
    assert [e["mkv"].exists() for e in record["episodes"]] == [True, True, True]
    assert not any(f.exists() for f in files)
    check_torrent(record)


@pytest.mark.parametrize("leftover", ["Show/a/Show.S01E01.fr.srt", "Show/sample.txt", "Show/link"])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_move_keeps_a_source_folder_that_still_holds_something(make_processor, episodes, tmp_path, leftover):
    episodes("Show/a/Show.S01E01.mkv", "Show/b/Show.S01E02.mkv")
    kept = tmp_path / "src" / leftover
    if leftover.endswith("link"):
        kept.symlink_to(tmp_path / "elsewhere")  # a dangling link is something too
    else:
        kept.write_text("x")
    make_processor().process_season_pack(folder_path=tmp_path / "src")
    assert kept.is_symlink() or kept.read_text() == "x"
    assert not (tmp_path / "src" / "Show" / "b").exists()  # emptied by its episode's move


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_source_roots_that_always_stay(make_processor, episodes, tmp_path, workspace):
    # a file list without a folder removes nothing
    listed = episodes("list/Show.S01E01.mkv", "list/Show.S01E02.mkv")
    make_processor().process_season_pack(file_paths=listed)
    assert not (tmp_path / "src" / "list").exists()  # its own folder went with its last episode
    assert workspace.is_dir()
    # the workspace given as the folder
    shutil.copyfile(EPISODE, workspace / "Show.S02E01.mkv")
    shutil.copyfile(EPISODE, workspace / "Show.S02E02.mkv")
    results = make_processor().process_season_pack(folder_path=workspace)
    assert [r["pack_name"] for r in results] == [PACK_NAME, PACK_NAME.replace("S01", "S02")]
    assert workspace.is_dir() and all(r["pack_folder"].is_dir() for r in results)


@pytest.mark.parametrize("mode, moved", [("copy", False), ("rename_in_place", True), ("Move", True)])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_only_move_removes_the_source_root(make_processor, episodes, tmp_path, mode, moved):
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    make_processor().process_season_pack(folder_path=tmp_path / "src", copy_mode=mode)
    assert (tmp_path / "src").is_dir()
    assert [f.exists() for f in files] == [not moved, not moved]


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_folder_holding_the_workspace_stays(make_processor, tmp_path):
    workspace = tmp_path / "inbox" / "ws"
    source = tmp_path / "inbox" / "Show"
    source.mkdir(parents=True)
    for n in (1, 2):
        shutil.copyfile(EPISODE, source / f"Show.S01E0{n}.mkv")
    proc = make_processor()
    proc.workspace_dir = workspace
    (record,) = proc.process_season_pack(folder_path=tmp_path / "inbox")
    assert record["pack_folder"].parent == workspace and (tmp_path / "inbox").is_dir()
    assert not source.exists()


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_repeated_path_is_one_episode(make_processor, episodes):
    first, second = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    (record,) = make_processor().process_season_pack(
        file_paths=[str(first), first, str(first.parent / ".." / "Show" / first.name), second])
    assert [e["episode_num"] for e in record["episodes"]] == [1, 2]
    assert all(e["mkv"].exists() for e in record["episodes"])
    check_torrent(record)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_other_containers_and_modes(make_processor, episodes, workspace):
    mkv, upper = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.MKV")
    (clip,) = episodes("Show/Show.S01E03.mp4", source=CLIP)
    proc = make_processor()
    (record,) = proc.process_season_pack(file_paths=[mkv, upper, clip], copy_mode="rename_in_place")
    placed = [e["mkv"] for e in record["episodes"]]
    assert [p.suffix for p in placed] == [".mkv", ".mkv", ".mp4"]
    assert not any(f.exists() for f in (mkv, upper, clip))  # any mode but "copy" moves
    assert segment_title(placed[1]) is None
    # the same pack folder processed again: the episodes already sit at their names
    again = proc.process_season_pack(folder_path=record["pack_folder"], copy_mode="move")
    assert [e["mkv"] for e in again[0]["episodes"]] == placed and all(p.exists() for p in placed)
    assert record["pack_folder"].is_dir()


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_second_copy_replaces_the_placed_episodes(make_processor, episodes):
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    proc = make_processor()
    (record,) = proc.process_season_pack(file_paths=files, copy_mode="copy")
    targets = [e["mkv"] for e in record["episodes"]]
    (again,) = proc.process_season_pack(file_paths=files, copy_mode="copy")
    assert all(segment_title(t) is None for t in targets)
    assert [p.name for p in targets[0].parent.iterdir() if p.name.endswith(".tmp")] == []
    check_torrent(again)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_second_copy_needs_room_for_one_copy(make_processor, tmp_path, small_volume):
    files = [big_video(tmp_path / "src" / "Show" / f"Show.S01E0{n}.mkv", size=2 << 20) for n in (1, 2)]
    proc = make_processor(workspace=small_volume(5 << 20) / "ws")  # room for one copy of the season
    proc.process_season_pack(file_paths=files, copy_mode="copy")
    (record,) = proc.process_season_pack(file_paths=files, copy_mode="copy")
    check_torrent(record)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_season_zero_and_unidentified_series(make_processor, episodes, catalogue):
    files = episodes("Bonus/Making.Of.Part.One.mkv", "Bonus/Making.Of.Part.Two.mkv")
    (record,) = make_processor().process_season_pack(file_paths=files, dry_run=True)
    assert ".S00." in record["pack_name"] and record["cinezo"] is None
    assert [e["episode_num"] for e in record["episodes"]] == [1, 2]


@pytest.mark.usefixtures("series", "no_terminal", "clipboard")
def test_failed_first_torrent_falls_back_silently(make_processor, episodes, screen):
    proc = make_processor()
    real = proc.seedlo
    attempts = []

    class Flaky:
        def create_torrent(self, **kwargs):
            attempts.append(sorted(kwargs))
            if "callback" in kwargs:
                raise OSError("disque plein")
            return real.create_torrent(**kwargs)

        def __getattr__(self, name):
            return getattr(real, name)

    proc.seedlo = Flaky()
    (record,) = proc.process_season_pack(file_paths=episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv"))
    assert attempts == [["callback", "comment", "file_or_dir_path", "output_torrent_path"],
                        ["comment", "file_or_dir_path", "output_torrent_path"]]
    check_torrent(record)
    assert "disque plein" not in screen.export_text()


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({}, ValueError, "Veuillez fournir un dossier ou une liste de fichiers."),
        ({"file_paths": []}, ValueError, "Veuillez fournir un dossier ou une liste de fichiers."),
        ({"file_paths": ["missing.mkv", "notes.txt"]}, FileNotFoundError, "Aucun fichier vidéo trouvé à traiter."),
        ({"folder_path": "nowhere"}, FileNotFoundError, "Aucun fichier vidéo trouvé à traiter."),
        ({"folder_path": "notes.txt"}, FileNotFoundError, "Aucun fichier vidéo trouvé à traiter."),
        ({"file_paths": ("a.mkv",)}, TypeError, "file_paths"),
        ({"folder_path": ".", "copy_mode": None}, TypeError, "copy_mode"),
        ({"folder_path": ".", "team_tag": 5}, TypeError, "team_tag"),
        ({"folder_path": ".", "synopsis_override": b"x"}, TypeError, "synopsis_override"),
    ],
)
def test_refusals(make_processor, tmp_path, monkeypatch, kwargs, error, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "notes.txt").write_text("x")
    with pytest.raises(error, match=message):
        make_processor().process_season_pack(**kwargs)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_real_run_without_announce_url_changes_nothing(make_processor, episodes, tmp_path, workspace):
    episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    before = snapshot(tmp_path / "src")
    with pytest.raises(ValueError, match="announce_url"):
        make_processor(announce=None).process_season_pack(folder_path=tmp_path / "src")
    assert snapshot(tmp_path / "src") == before and list(workspace.iterdir()) == []


@pytest.mark.parametrize("dry_run", [False, True])
@pytest.mark.parametrize("names", [["Film/Some.Film.2019.1080p.WEB.mkv"],
                                   ["Film/Some.Film.2019.1080p.WEB.mkv", "Film/Other.Film.(2020).mkv"]])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_folder_of_films_is_no_pack(make_processor, episodes, tmp_path, workspace, names, dry_run):
    episodes(*names)
    before = snapshot(tmp_path / "src")
    with pytest.raises(ValueError, match=r"^Aucun épisode à réunir en pack : « [^/]+Film\.\(?20\d\d\)?[.\w]*\.mkv » "
                                         r"est un film .* Traitez-le comme un fichier seul\.$"):
        make_processor().process_season_pack(folder_path=tmp_path / "src" / "Film", dry_run=dry_run)
    assert snapshot(tmp_path / "src") == before and list(workspace.iterdir()) == []


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_film_named_file_of_a_season_folder_is_an_episode(make_processor, episodes, tmp_path):
    episodes("Show S01/Show.S01E01.mkv", "Show S01/Some.Film.2019.mkv")
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src", dry_run=True)
    assert [e["episode_num"] for e in record["episodes"]] == [1, 2]


@pytest.mark.usefixtures("no_terminal", "clipboard")
def test_season_screen(make_processor, episodes, catalogue, screen):
    catalogue.series("Show", (1400, "Le Show", None))
    catalogue.record("tv", 1400, "Le Show")
    files = episodes("Show/Show.S01E01.mkv") + episodes(
        "Show/Show.S01E03.mkv", source=FIXTURES / "uhd_2160p_x265_hdr10.mkv")
    make_processor().process_season_pack(file_paths=files, dry_run=True)
    lines = [line.rstrip() for line in screen.export_text().splitlines()]
    start = lines.index("    SEASON PACK DÉTECTÉ   Le Show (2 épisodes | Saison 01)")
    assert lines[start + 1:start + 11] == [
        "",
        "  ┌── [1/4] INDEXATION & SÉQUENÇAGE   [ OK ]",
        "  │   ├── Tri Naturel   : E01 -> E02 (2 épisodes validés)",
        "  │   └── Audit Pack    : Divergence détectée (2 codecs audio)",
        "  │",
        "  ├── [2/4] IDENTIFICATION SÉRIE CINEZO   [ OK ]",
        "  │   ├── Titre S01 : Le Show (Série)",
        "  │   └── Profil    : WEB / STANDARD / MULTI.VFF",
        "  │",
        "  ├── [3/4] FORGE DES ÉPISODES & NETTOYAGE MKV",
    ]


@pytest.mark.parametrize("mode", ["move", "rename_in_place", "copy"])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_different_file_at_an_episode_target_stops_the_season_before_any_change(
        make_processor, episodes, tmp_path, workspace, mode):
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    taken = workspace / PACK_NAME / (PACK_NAME.replace("S01", "S01E02") + ".mkv")
    taken.parent.mkdir(parents=True)
    taken.write_bytes(b"un autre fichier")
    before = snapshot(tmp_path / "src")
    with pytest.raises(FileExistsError) as caught:
        make_processor().process_season_pack(file_paths=files, copy_mode=mode)
    assert str(caught.value) == f"Une release du même nom existe déjà : {taken}"
    assert snapshot(tmp_path / "src") == before  # the first episode did not move either
    assert taken.read_bytes() == b"un autre fichier"
    assert sorted(p.name for p in taken.parent.iterdir()) == [taken.name]


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_an_episode_that_cannot_leave_its_folder_stops_the_move_before_any_change(
        make_processor, episodes, tmp_path, workspace):
    files = episodes("Show/Show.S01E01.mkv", "Show/verrou/Show.S01E02.mkv")
    before = snapshot(tmp_path / "src")
    proc = make_processor()
    with immutable(files[1].parent):
        with pytest.raises(PermissionError) as caught:
            proc.process_season_pack(file_paths=files, copy_mode="move")
    assert str(caught.value) == (f"Impossible de retirer la source de son dossier (Permission refusée) : {files[1]}. "
                                 "Rien n'a été déplacé ; rendez-la supprimable, puis relancez.")
    assert snapshot(tmp_path / "src") == before and not (workspace / PACK_NAME).exists()
    (record,) = proc.process_season_pack(file_paths=files, copy_mode="move")
    assert not any(f.exists() for f in files)
    check_torrent(record)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_an_episode_still_written_while_moved_across_file_systems_stays(make_processor, episodes, monkeypatch):
    """The download client appends to the second episode while it is copied to
    a workspace on another file system: that episode stays whole where it is."""
    if not os.path.isdir("/dev/shm"):
        pytest.skip("no second file system here")
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    root = Path(tempfile.mkdtemp(dir="/dev/shm"))
    try:
        assert os.stat(files[0]).st_dev != os.stat(root).st_dev
        proc = make_processor(workspace=root / "ws")
        appended = []

        def between_chunks():
            if not files[0].exists() and not appended:  # the first episode is moved: the second one's copy begins
                with open(files[1], "ab") as f:
                    f.write(b"\0" * (256 << 10))
                appended.append(files[1].stat().st_size)

        monkeypatch.setattr(processor, "_copy_chunk_bytes", 16 << 10)
        monkeypatch.setattr(processor, "_copy_chunk_hook", between_chunks)
        with pytest.raises(OSError) as caught:
            proc.process_season_pack(file_paths=files, copy_mode="move")
        assert str(caught.value) == (f"Le fichier est encore en cours d'écriture : {files[1]}. "
                                     "Rien n'a été déplacé ; relancez une fois le fichier complet.")
        assert appended == [files[1].stat().st_size]
        episode_2 = PACK_NAME.replace("S01", "S01E02") + ".mkv"
        assert not (root / "ws" / PACK_NAME / episode_2).exists()
    finally:
        shutil.rmtree(root)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
@pytest.mark.parametrize("grown", [0, 1], ids=["first-episode", "episode-copied-ahead"])
def test_an_episode_still_written_while_copied_stops_the_pack(make_processor, episodes, workspace, monkeypatch,
                                                              grown):
    """The download client appends to an episode while it is copied (the
    second one is copied while the first is cleaned): no episode of the pack
    is left cut at its old size."""
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    first_copy = workspace / PACK_NAME / (PACK_NAME.replace("S01", "S01E01") + ".mkv")
    appended = []

    def between_chunks():
        # The second episode's copy begins once the first one's has landed.
        if not appended and first_copy.exists() == (grown == 1):
            with open(files[grown], "ab") as f:
                f.write(b"\0" * (256 << 10))
            appended.append(files[grown].stat().st_size)

    monkeypatch.setattr(processor, "_copy_chunk_bytes", 16 << 10)
    monkeypatch.setattr(processor, "_copy_chunk_hook", between_chunks)
    with pytest.raises(OSError) as caught:
        make_processor().process_season_pack(file_paths=files, copy_mode="copy")
    assert str(caught.value) == (f"Le fichier est encore en cours d'écriture : {files[grown]}. "
                                 "Rien n'a été copié ; relancez une fois le fichier complet.")
    assert appended == [files[grown].stat().st_size]
    grown_copy = first_copy.with_name(PACK_NAME.replace("S01", f"S01E0{grown + 1}") + ".mkv")
    assert not grown_copy.exists()


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_leftovers_of_a_killed_copy_leave_the_pack_folder(make_processor, episodes, workspace):
    leftover = workspace / PACK_NAME / ".0123456789ab.tmp"
    leftover.parent.mkdir(parents=True)
    leftover.write_bytes(b"copie partielle")
    (record,) = make_processor().process_season_pack(
        file_paths=episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv"), copy_mode="copy")
    assert not leftover.exists()
    assert sorted(p.name for p in record["pack_folder"].iterdir()) == sorted(
        [e["mkv"].name for e in record["episodes"]] + [PACK_NAME + ".nfo", PACK_NAME + ".torrent"])
    check_torrent(record)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_an_unnumbered_episode_is_numbered_after_the_earlier_seasons_left(make_processor, episodes, tmp_path):
    # Before any move its siblings run to S01E05, so it would be S02E06; once
    # season 1 has moved out, its siblings are S02E01 and S02E02.
    season_1 = [f"Show/Show.S01E0{n}.mkv" for n in range(1, 6)]
    files = episodes(*season_1, "Show/Show.S02E01.mkv", "Show/Show.S02E02.mkv", "Show/Show.mkv")
    proc = make_processor()
    assert proc._extract_episode_info(files[-1])[1:3] == (2, 6)
    first, second = proc.process_season_pack(folder_path=tmp_path / "src")
    assert [e["episode_num"] for e in second["episodes"]] == [1, 2, 3]
    assert second["episodes"][2]["analysis"].file_path == files[-1]
    assert ".S02E03." in second["episodes"][2]["release_name"]


SAMPLES = ["Show S01/Sample/Show.S01E02.sample.mkv", "Show S01/SAMPLE/deeper/Show.S01E04.mkv",
           "Show S01/Show.S01E02.1080p.WEB-sample.mkv", "Show S01/sample-Show.S01E04.mkv",
           "Show S01/Show.S01E05.SaMpLe.mp4"]


@pytest.mark.parametrize("mode", ["move", "copy"])
@pytest.mark.usefixtures("series", "no_terminal", "clipboard")
def test_samples_of_a_season_folder_stay_out_of_its_pack(make_processor, episodes, tmp_path, mode, screen):
    files = episodes("Show S01/Show.S01E01.mkv", "Show S01/Show.S01E02.mkv", "Show S01/Show.S01E03.mkv")
    samples = episodes(*SAMPLES)
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src", copy_mode=mode)
    assert [e["analysis"].file_path for e in record["episodes"]] == files
    check_torrent(record)
    # Each sample is announced once.
    assert [line.rstrip() for line in screen.export_text().splitlines() if "Échantillon" in line] == [
        f"  -> Échantillon (sample) laissé de côté : {sample.relative_to(tmp_path / 'src')}"
        for sample in sorted(samples)]
    # The samples stay where they were, whole, and so does the folder holding them.
    assert all(sample.read_bytes() == EPISODE.read_bytes() for sample in samples)
    assert sorted(str(p.relative_to(tmp_path / "src")) for p in (tmp_path / "src").rglob("*.*")) == sorted(
        SAMPLES + ([] if mode == "move" else [str(f.relative_to(tmp_path / "src")) for f in files]))


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_season_folder_named_sample_is_no_sample_folder(make_processor, episodes, tmp_path):
    files = episodes("Sample/Show.S01E01.mkv", "Sample/Show.S01E02.mkv")
    (record,) = make_processor().process_season_pack(folder_path=tmp_path / "src" / "Sample", dry_run=True)
    assert [e["analysis"].file_path for e in record["episodes"]] == files


@pytest.mark.parametrize("sample", ["Show.S01E02.sample.mkv", "Show.S01E02.1080p.WEB-SAMPLE.mkv"])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_sample_beside_the_episodes_leaves_its_number_free(make_processor, episodes, tmp_path, sample):
    files = episodes("Show S01/Show.S01E01.mkv", "Show S01/Show.S01E03.mkv", "Show S01/Show.mkv")
    (kept,) = episodes(f"Show S01/{sample}")
    proc = make_processor()
    assert proc._extract_episode_info(files[-1])[1:3] == (1, 2)
    (record,) = proc.process_season_pack(folder_path=tmp_path / "src")
    assert [(e["episode_num"], e["analysis"].file_path) for e in record["episodes"]] == [
        (1, files[0]), (2, files[2]), (3, files[1])]
    assert ".S01E02." in record["episodes"][1]["release_name"]
    assert kept.read_bytes() == EPISODE.read_bytes()
    check_torrent(record)


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_other_hard_links_of_an_episode_keep_their_bytes(make_processor, episodes, tmp_path):
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    seeding = tmp_path / "client" / "Show.S01E01.mkv"
    seeding.parent.mkdir()
    os.link(files[0], seeding)
    (record,) = make_processor().process_season_pack(file_paths=files)
    assert segment_title(seeding) == "Le Voyage Immobile (2019)"
    assert all(segment_title(e["mkv"]) is None for e in record["episodes"])
    check_torrent(record)


def copied_pack_interrupted(files):
    """The end of a child script in which Ctrl+C stops a pack in copy mode: it
    prints the outcome, what the pack folder holds and the size the interrupt saw."""
    return f"""
try:
    proc.process_season_pack(file_paths={[str(f) for f in files]!r}, copy_mode="copy", interactive=False)
    outcome = "terminé"
except KeyboardInterrupt:
    outcome = "interrompu"
print(json.dumps({{"outcome": outcome, "left": sorted(os.listdir(folder)) if folder.exists() else None,
                   "seen": interrupt.get("seen")}}))
"""


@pytest.mark.usefixtures("series")
def test_ctrl_c_stops_the_copy_of_an_episode(make_processor, service, episodes, tmp_path, workspace):
    files = [big_video(tmp_path / "src" / "Show" / "Show.S01E01.mkv")]
    files += episodes("Show/Show.S01E02.mkv")
    folder = workspace / PACK_NAME
    script = INTERRUPT_MID_COPY + f"""
folder = Path({str(folder)!r})
interrupt_mid_copy(folder)
""" + copied_pack_interrupted(files)
    result, done = child_run(make_processor(), service, script, stdin=subprocess.DEVNULL)
    check_interrupted_mid_copy(result)
    # the copy under way stopped and its partial file went with it, and the
    # pack folder too: nothing was placed in it
    assert result == {"outcome": "interrompu", "left": None}
    assert files[0].stat().st_size == BIG_VIDEO and segment_title(files[0]) == "Le Voyage Immobile (2019)"
    said = "".join(re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", done.stdout).split())
    expected = (f"[!] Pack inachevé, il manque 2 épisode(s), le NFO et le torrent. Dossier du pack : {folder} "
                "(0/2 épisodes placés) ; les épisodes non placés sont restés à leur place.")
    assert "".join(expected.split()) in said


@pytest.mark.usefixtures("series")
def test_ctrl_c_stops_the_copy_made_ahead(make_processor, service, episodes, tmp_path, workspace):
    """Ctrl+C while the first episode is cleaned and the second one copies on
    a thread of its own. The copy's hook needs the GIL: the wait for the
    stopped copy must let it go, or the child hangs until its deadline."""
    files = episodes("Show/Show.S01E01.mkv") + [big_video(tmp_path / "src" / "Show" / "Show.S01E02.mkv")]
    folder = workspace / PACK_NAME
    script = f"""
import core.processor, core.trimora
folder = Path({str(folder)!r})
under_way, interrupted, never = threading.Event(), threading.Event(), threading.Event()
interrupt = {{}}

def between_chunks():
    # On the thread that copies ahead: once its first chunk is in, the copy
    # waits there until the clean-up of the episode before it is interrupted.
    if threading.current_thread() is threading.main_thread():
        return
    if under_way.is_set():
        # Then it goes on slowly, so that the stop the interrupted run sends
        # reaches it before its last chunk, however busy the machine.
        never.wait(1)
        return
    sizes = [os.stat(folder / n).st_size for n in os.listdir(folder) if n.endswith(".tmp")]
    if sizes and max(sizes) >= {COPY_CHUNK}:
        interrupt["seen"] = max(sizes)
        under_way.set()
        interrupted.wait(60)

class InterruptedWhileTheNextCopies:
    def clean_mkv(self, path, analysis):
        under_way.wait(60)
        interrupted.set()
        raise KeyboardInterrupt

core.processor._copy_chunk_bytes = {COPY_CHUNK}
core.processor._copy_chunk_hook = between_chunks
core.trimora.Trimora = InterruptedWhileTheNextCopies
""" + copied_pack_interrupted(files)
    result, done = child_run(make_processor(), service, script, stdin=subprocess.DEVNULL, timeout=120)
    check_interrupted_mid_copy(result)
    # The hidden marker says the pack is unfinished: the autopilot's next pass finishes it.
    assert result == {"outcome": "interrompu",
                      "left": [f".{PACK_NAME}.unfinished", PACK_NAME.replace("S01", "S01E01") + ".mkv"]}
    assert files[1].stat().st_size == BIG_VIDEO
    said = "".join(re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", done.stdout).split())
    expected = (f"[!] Pack inachevé, il manque 1 épisode(s), le NFO et le torrent. Dossier du pack : {folder} "
                "(1/2 épisodes placés) ; les épisodes non placés sont restés à leur place.")
    assert "".join(expected.split()) in said


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_pack_folder_planted_as_a_link_is_refused_before_any_change(make_processor, episodes, tmp_path, workspace):
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    elsewhere = tmp_path / "ailleurs"
    elsewhere.mkdir()
    workspace.mkdir(parents=True)
    (workspace / PACK_NAME).symlink_to(elsewhere)
    before = snapshot(tmp_path / "src")
    with pytest.raises(OSError) as caught:
        make_processor().process_season_pack(file_paths=files, copy_mode="move")
    assert caught.value.errno == errno.ELOOP
    assert "Le dossier de la release est un lien symbolique, laissé tel quel" in str(caught.value)
    assert list(elsewhere.iterdir()) == []
    assert snapshot(tmp_path / "src") == before


class SwapsTheFolderAfterTheFirstEpisode:
    """A cleaner that, once the first episode is placed, has another user of
    the arrival folder put in place of the episodes' folder a link to a folder
    of root's (`swaps` = (folder, link target, where the folder goes))."""
    swaps = None
    calls = 0

    def clean_mkv(self, path, analysis):
        cls = SwapsTheFolderAfterTheFirstEpisode
        cls.calls += 1
        if cls.calls == 1:
            folder, target, away = cls.swaps
            # In one step: a copy made ahead on another thread never finds the folder missing.
            away.symlink_to(target)
            exchange(folder, away)
        return True


def exchange(one, other):
    """Swaps the entries `one` and `other` in one step (renameat2 RENAME_EXCHANGE)."""
    import ctypes
    import os

    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, os.fsencode(one), at_fdcwd, os.fsencode(other), rename_exchange) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), str(one))


@pytest.mark.parametrize("mode", ["move", "copy"])
@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_folder_swapped_for_a_link_during_a_pack_takes_nothing_of_its_target(
        make_processor, episodes, tmp_path, workspace, monkeypatch, mode):
    """A root autopilot over an arrival folder that a user can write: once the
    first episode has left its folder, the user puts there a link to a folder
    of root's that holds files named as the next episodes. Those stay where
    they are, whole, and are no episodes of a pack."""
    import core.trimora
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv", "Show/Show.S01E03.mkv")
    arrival = tmp_path / "src"
    secret = tmp_path / "root-seul"
    secret.mkdir(mode=0o700)
    for file in files[1:]:
        (secret / file.name).write_bytes(b"un fichier de root\n" * 1000)
    kept = snapshot(secret)
    SwapsTheFolderAfterTheFirstEpisode.swaps = (arrival / "Show", secret, tmp_path / "ailleurs")
    SwapsTheFolderAfterTheFirstEpisode.calls = 0
    monkeypatch.setattr(core.trimora, "Trimora", SwapsTheFolderAfterTheFirstEpisode)
    proc = make_processor()
    proc.arrival_dir = arrival  # as the autopilot's processor has it
    with pytest.raises(OSError) as caught:
        proc.process_season_pack(file_paths=files, copy_mode=mode)
    assert caught.value.errno == errno.ELOOP
    # A copy made ahead may have taken the second episode before the swap.
    refused = files[1:] if mode == "copy" else files[1:2]
    assert str(caught.value) in [f"Lien symbolique sur le chemin de « {file} » : il n'est pas suivi, "
                                 "rien n'est fait de ce fichier." for file in refused]
    assert snapshot(secret) == kept
    placed = sorted(p for p in (workspace / PACK_NAME).iterdir() if not p.name.startswith("."))
    assert placed and all(p.read_bytes() == EPISODE.read_bytes() for p in placed)
    assert not (workspace / PACK_NAME / (PACK_NAME + ".torrent")).exists()


@pytest.mark.usefixtures("series", "no_terminal", "screen", "clipboard")
def test_a_pack_folder_swapped_for_a_link_during_the_run_receives_nothing_more(
        make_processor, episodes, tmp_path, workspace, monkeypatch):
    """The pack folder that the run made is used through its descriptor: once
    the first episode is in, a user who can write the workspace puts a link in
    its place; the link's target receives no episode, NFO or torrent."""
    import core.trimora
    files = episodes("Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    elsewhere = tmp_path / "ailleurs"
    elsewhere.mkdir()
    away = tmp_path / "mis-de-cote"
    SwapsTheFolderAfterTheFirstEpisode.swaps = (workspace / PACK_NAME, elsewhere, away)
    SwapsTheFolderAfterTheFirstEpisode.calls = 0
    monkeypatch.setattr(core.trimora, "Trimora", SwapsTheFolderAfterTheFirstEpisode)
    with pytest.raises(OSError) as caught:
        make_processor().process_season_pack(file_paths=files, copy_mode="move")
    assert caught.value.errno == errno.ELOOP
    assert str(caught.value) == (f"Le dossier de la release a été remplacé pendant l'exécution : "
                                 f"{workspace / PACK_NAME}. Rien n'y est plus écrit.")
    assert list(elsewhere.iterdir()) == []
    # The run stops at once: the first episode stays in the folder it made, the second where it was.
    assert sorted(p.name for p in away.iterdir() if not p.name.startswith(".")) == [
        PACK_NAME.replace("S01", "S01E01") + ".mkv"]
    assert files[1].exists()
