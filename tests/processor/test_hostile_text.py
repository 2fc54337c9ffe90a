"""Outside text on the processor's screens: a title from the metadata
service, file names, track titles and error texts holding control
characters show them as visible escapes, never as themselves."""
import re
import shutil
from pathlib import Path
from types import SimpleNamespace

import pytest

import core.processor as processor
from core.analyzer import AudioTrack, MediaAnalysis, SubtitleTrack
from core.processor import ReleaseProcessor

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
CONTROLS = {chr(c) for c in [*range(0x20), 0x7F, *range(0x80, 0xA0)]}
# A clear-screen, an unterminated window title, a bell, a C1 CSI and a DEL.
HOSTILE = "\x1b[2J\x1b]0;x\x07Titre\x9b31m\x7f"
VISIBLE = "\\x1b[2J\\x1b]0;x\\x07Titre\\x9b31m\\x7f"


def raw_controls(screen):
    """Control characters written to the terminal other than the console's own styles."""
    output = re.sub(r"\x1b\[[0-9;]*m", "", screen.file.getvalue())
    return {c for c in output if c in CONTROLS - {"\n"}}


@pytest.fixture
def copied(monkeypatch):
    monkeypatch.setattr(processor, "_copy_to_clipboard", lambda text: False)


def analysis(**fields):
    base = dict(file_size_bytes=4096, width=1920, height=1080, framerate=24.0, resolution_tag="1080p",
                hdr_color_tag="SDR", video_codec_tag="x264",
                audio_tracks=[AudioTrack(language=f"fr{HOSTILE}", title=HOSTILE, clean_codec="AC3",
                                         channel_str="5.1")],
                subtitle_tracks=[SubtitleTrack(language="fr", title=HOSTILE),
                                 SubtitleTrack(language=HOSTILE, title="x")])
    base.update(fields)
    return MediaAnalysis(**base)


@pytest.mark.usefixtures("copied")
def test_release_recap(make_processor, screen, tmp_path):
    media = SimpleNamespace(title_fr=HOSTILE, year=2019, imdb_id=None, is_tv=False)
    make_processor().display_summary(
        "Nom.2019-ZORVAN", analysis(), media, tmp_path / f"{HOSTILE}.mkv", tmp_path / f"{HOSTILE}.nfo",
        tmp_path / f"{HOSTILE}.torrent")
    assert raw_controls(screen) == set()
    assert screen.export_text().count(VISIBLE) == 6


@pytest.mark.usefixtures("copied")
def test_pack_recap(make_processor, screen, tmp_path):
    media = SimpleNamespace(title_fr=HOSTILE, year=2019, imdb_id=None, is_tv=True)
    episode = {"episode_num": 1, "release_name": HOSTILE, "mkv": "/nowhere/x.mkv", "analysis": analysis()}
    make_processor().display_pack_summary(
        pack_name="Show.S01-ZORVAN", pack_folder=tmp_path / HOSTILE, torrent_path=tmp_path / f"{HOSTILE}.torrent",
        episodes=[episode], base_analysis=analysis(), cinezo=media, total_size_bytes=4096)
    assert raw_controls(screen) == set()
    assert screen.export_text().count(VISIBLE) == 4


def test_batch_recap(screen, tmp_path):
    media = SimpleNamespace(title_fr=HOSTILE, year="\x9b2019", is_tv=False)
    ReleaseProcessor.display_batch_summary([
        {"release_name": HOSTILE, "mkv": tmp_path / "absent.mkv", "cinezo": media},
        {"pack_name": HOSTILE, "pack_folder": tmp_path / "absent", "cinezo": media},
    ])
    assert raw_controls(screen) == set()
    text = screen.export_text()
    assert text.count(VISIBLE) == 4 and text.count("\\x9b2019") == 2


def test_configuration_warning_shows_a_hostile_path_and_error(tmp_path, screen, monkeypatch):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / HOSTILE / "config.yaml"
    path.parent.mkdir()
    path.write_text(f"team: [ouvert {HOSTILE}\n", encoding="utf-8")
    ReleaseProcessor(config_path=path)
    assert raw_controls(screen) == set()
    assert VISIBLE in screen.export_text().replace("\n", "")


@pytest.mark.usefixtures("copied", "no_terminal")
def test_dry_run_with_a_hostile_title_from_the_service(make_processor, catalogue, screen, tmp_path):
    catalogue.film("Le Voyage Immobile", (4242, HOSTILE, 2019))
    catalogue.record("movie", 4242, HOSTILE, 2019)
    source = tmp_path / "arrivee" / "Le.Voyage.Immobile.2019.1080p.BluRay.x264.mkv"
    source.parent.mkdir()
    shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", source)
    record = make_processor().process(source, dry_run=True, interactive=False)
    assert record["cinezo"].title_fr == HOSTILE
    assert raw_controls(screen) == set()
    assert VISIBLE in screen.export_text()
