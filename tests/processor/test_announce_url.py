"""The announce URL a real run writes into the torrent: refused before any
change when no client could use it, without quoting it (it holds the
passkey); accepted as it stands otherwise."""
import json
import shutil
from pathlib import Path

import pytest
import torf

from catalogue import config_text
from core.processor import ReleaseProcessor
from core.seedlo import Seedlo

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
FILM = "Le.Voyage.Immobile.2019.MULTi.1080p.BluRay.x264.mkv"

pytestmark = pytest.mark.usefixtures("clipboard", "no_terminal", "screen")


def processor_with(tmp_path, workspace, url):
    path = tmp_path / "conf" / "config.yaml"
    path.parent.mkdir(exist_ok=True)
    # A JSON string is a YAML double-quoted scalar: control characters survive.
    path.write_text(config_text(workspace, announce=json.dumps(url)), encoding="utf-8")
    return ReleaseProcessor(config_path=path)


def arrival(tmp_path, *names):
    made = []
    for name in names:
        target = tmp_path / "arrivee" / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", target)
        made.append(target)
    return made


def snapshot(root):
    return sorted((str(p.relative_to(root)), p.is_dir() or (p.stat().st_size, p.stat().st_mtime_ns))
                  for p in root.rglob("*"))


def single(tmp_path):
    """Arrival files of the single-release pipeline, and the call that runs it."""
    source = arrival(tmp_path, FILM)[0]
    return lambda proc: proc.process(source, copy_mode="move", interactive=False, show_summary=False)


def season_pack(tmp_path):
    arrival(tmp_path, "Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv")
    return lambda proc: proc.process_season_pack(folder_path=tmp_path / "arrivee" / "Show", copy_mode="move")


@pytest.mark.parametrize("pipeline", [single, season_pack])
@pytest.mark.parametrize("url", [
    "tracker.vexa.invalid/announce/SECRET0001",
    "//t.example/announce/SECRET0001",
    "ftp://t.example/announce/SECRET0001",
    "mailto:SECRET0001@t.example",
    "https:///announce/SECRET0001",
    "https://:8080/announce/SECRET0001",
    "https://t.example:99999/announce/SECRET0001",
    "https://t.example:8o/announce/SECRET0001",
    "https://t.example/announce/SECRET 0001",
    "https://t.example/announce/SECRET0001\x1b[2J",
    "https://t.example/announce/SECRET0001\u0085",
    "https://tracker.example.invalid/announce/YOUR_PASSKEY",
    "https://tracker.example.invalid/announce/SECRET0001",
    "https://vexa.example/announce/YOUR_PASSKEY",
])
def test_unusable_announce_url_refused_before_any_change(tmp_path, workspace, pipeline, url):
    proc = processor_with(tmp_path, workspace, url)
    run = pipeline(tmp_path)
    before = snapshot(tmp_path)
    with pytest.raises(ValueError) as excinfo:
        run(proc)
    text = str(excinfo.value)
    assert "« announce_url »" in text and "config.yaml" in text and "\n" not in text
    assert "SECRET" not in text and "YOUR_PASSKEY" not in text
    assert snapshot(tmp_path) == before


def builder_replaced(proc):
    proc.seedlo = Seedlo(announce_url="ftp://t.example/announce/SECRET0001")


def processor_attribute_set(proc):
    proc.announce_url = "https://vexa.example/SECRET0001/announce"  # the builder keeps none


@pytest.mark.parametrize("pipeline", [single, season_pack])
@pytest.mark.parametrize("configured, change", [
    ("https://vexa.example/SECRET0001/announce", builder_replaced),
    ("", processor_attribute_set),
], ids=["builder-replaced", "processor-attribute-set"])
def test_the_url_checked_is_the_one_the_torrent_carries(tmp_path, workspace, pipeline, configured, change):
    proc = processor_with(tmp_path, workspace, configured)
    change(proc)
    run = pipeline(tmp_path)
    before = snapshot(tmp_path)
    with pytest.raises(ValueError, match="announce_url"):
        run(proc)
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("url", [
    "https://vexa.example/SECRET0001/announce",
    "HTTP://vexa.example:8080/announce?passkey=SECRET0001",
    "udp://tracker.vexa.example:1337/announce",
    "http://user@[::1]:6969/announce",
    "https://vexa.example./announce",
])
def test_usable_announce_url_reaches_the_torrent(tmp_path, workspace, catalogue, url):
    proc = processor_with(tmp_path, workspace, url)
    record = single(tmp_path)(proc)
    assert torf.Torrent.read(str(record["torrent"])).trackers == [[url]]


def test_dry_run_keeps_working_with_an_unusable_announce_url(tmp_path, workspace, catalogue):
    proc = processor_with(tmp_path, workspace, "tracker.vexa.invalid/announce/SECRET0001")
    source = arrival(tmp_path, FILM)[0]
    record = proc.process(source, dry_run=True, interactive=False, show_summary=False)
    assert record["release_name"].endswith("-ZORVAN") and source.exists()
