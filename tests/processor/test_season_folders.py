"""Where a name is silent, its folders speak: the season folder gives the
season, the folder above it the show, and a name without a title in a
season folder is an episode of that season and show. The same layouts on
disk go through `--pack` (process_season_pack on the folder), the
autopilot's clustering and a single release."""
import re
import shutil

import pytest

from core.watcher import GlobalVisionEngine as Engine

from release_faults import FIXTURES

EPISODE = FIXTURES / "film_1080p_x264_multi.mkv"
SEASON_FOLDERS = ["Season 2", "S02", "Saison 2", "Season.2", "Orbital Drift S02", "Orbital Drift Saison 2",
                  "Orbital.Drift.S02.1080p.WEB.x264-GRP"]

# The files of an arrival folder, then each pack: the start of its name and
# its episodes (number, index of the file), in the order the packs come.
LAYOUTS = [
    *[pytest.param([f"{folder}/Orbital.Drift.E01.mkv", f"{folder}/Orbital.Drift.E02.mkv"],
                   [("Orbital.Drift.S02", [(1, 0), (2, 1)])], id=f"season folder {folder}")
      for folder in SEASON_FOLDERS],
    pytest.param(["Orbital.Drift.S01E03.mkv", "Season 2/Orbital.Drift.E01.mkv", "Season 2/Orbital.Drift.E02.mkv"],
                 [("Orbital.Drift.S01", [(3, 0)]), ("Orbital.Drift.S02", [(1, 1), (2, 2)])],
                 id="a season of its own beside another"),
    pytest.param(["Orbital.Drift.S01E01.mkv", "Orbital.Drift.S02/Orbital.Drift.E01.mkv"],
                 [("Orbital.Drift.S01", [(1, 0)]), ("Orbital.Drift.S02", [(1, 1)])],
                 id="one episode number in two seasons"),
    pytest.param(["Alpha Show/Season 1/Episode 1.mkv", "Beta Show/Season 1/Episode 2.mkv"],
                 [("Alpha.Show.S01", [(1, 0)]), ("Beta.Show.S01", [(2, 1)])], id="two show folders"),
    pytest.param(["Alpha Show/Season 1/01.mkv", "Alpha Show/Season 1/02.mkv"],
                 [("Alpha.Show.S01", [(1, 0), (2, 1)])], id="numbers alone in a show folder"),
    pytest.param(["Dark.Web.1080p.WEB-DL/Season 1/Episode 1.mkv", "Dark.Web.1080p.WEB-DL/Season 1/Episode 2.mkv"],
                 [("Dark.Web.S01", [(1, 0), (2, 1)])], id="a title word in a show folder"),
    pytest.param(["Orbital Drift Season 1/video_a.mkv", "Orbital Drift Season 1/video_b.mkv"],
                 [("Orbital.Drift.S01", [(1, 0), (2, 1)])], id="unnumbered files of a season folder"),
    pytest.param(["Orbital Drift/Season 1/Orbital.Drift.S01E01.mkv", "Orbital Drift/Season 1/video_b.mkv"],
                 [("Orbital.Drift.S01", [(1, 0), (2, 1)])], id="an unnumbered file beside a named one"),
]


def lay_out(root, names):
    files = []
    for name in names:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(EPISODE, path)
        files.append(path)
    return files


@pytest.mark.parametrize("names, packs", LAYOUTS)
@pytest.mark.usefixtures("no_terminal", "screen", "clipboard")
def test_pack_of_a_folder(make_processor, tmp_path, names, packs):
    arrivals = tmp_path / "arrivals"
    files = lay_out(arrivals, names)
    records = make_processor().process_season_pack(folder_path=arrivals, dry_run=True)

    assert [(re.match(r"(.*?\.S\d\d)\.", r["pack_name"]).group(1),
             [(e["episode_num"], e["analysis"].file_path) for e in r["episodes"]]) for r in records] == [
        (name, [(number, files[index]) for number, index in episodes]) for name, episodes in packs]
    for (name, _), record in zip(packs, records):
        assert [e["release_name"] for e in record["episodes"]] == [
            record["pack_name"].replace(name + ".", f"{name}E{e['episode_num']:02d}.", 1) for e in record["episodes"]]


@pytest.mark.parametrize("names, packs", LAYOUTS)
def test_autopilot_clusters_as_the_pack_does(tmp_path, names, packs):
    arrivals = tmp_path / "arrivals"
    files = lay_out(arrivals, names)
    clusters = Engine.build_clusters(files, root=arrivals)
    assert sorted(sorted(c.files) for c in clusters) == sorted(
        sorted(files[index] for _, index in episodes) for _, episodes in packs)
    assert sorted(c.season_num for c in clusters) == sorted(int(name[-2:]) for name, _ in packs)


@pytest.mark.parametrize("name, release", [
    ("Alpha Show/Season 1/Episode 1.mkv", "Alpha.Show.S01E01."),
    ("Season 2/Orbital.Drift.E01.mkv", "Orbital.Drift.S02E01."),
    ("Orbital.Drift.S02.1080p.WEB.x264-GRP/Orbital.Drift.E03.mkv", "Orbital.Drift.S02E03."),
    ("Orbital Drift Season 1/video_a.mkv", "Orbital.Drift.S01."),
    # The name's own season stands.
    ("Orbital Drift S02/Orbital.Drift.S01E04.mkv", "Orbital.Drift.S01E04."),
])
@pytest.mark.usefixtures("no_terminal", "clipboard")
def test_a_lone_episode_released_alone(make_processor, tmp_path, name, release):
    arrivals = tmp_path / "arrivals"
    (video,) = lay_out(arrivals, [name])
    proc = make_processor()
    proc.arrival_dir = arrivals
    record = proc.process(str(video), dry_run=True, interactive=False, show_summary=False)
    assert record["release_name"].startswith(release)


@pytest.mark.parametrize("names", [
    ["Orbital Drift/Season 1/Orbital.Drift.S01E01.mkv", "Orbital Drift/Season 1/Extras/Making.Of.2019.mkv"],
    ["Season 1/Orbital.Drift.S01E01.mkv", "Season 1/Orbital.Drift.2019.mkv"],
])
def test_a_dated_name_in_a_season_folder_is_no_film(tmp_path, names):
    """The folders that give a silent name its season keep it from being a film."""
    arrivals = tmp_path / "arrivals"
    files = lay_out(arrivals, names)
    (cluster,) = Engine.build_clusters(files, root=arrivals)
    assert sorted(cluster.files) == sorted(files) and cluster.season_num == 1
