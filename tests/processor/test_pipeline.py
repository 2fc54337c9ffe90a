"""process: one fixture MKV (a copy in the temporary folder) to a finished
release against the loopback service, checked with torf, mkvmerge and the
file tree."""
import contextlib
import errno
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import torf
from rich.console import Console

import core.processor as processor
from core.analyzer import MediaAnalyzer

from catalogue import ANNOUNCE, config_text
from release_faults import (BIG_VIDEO, INTERRUPT_MID_COPY, FillsTheDiskFirst, big_video,
                            check_interrupted_mid_copy, child_run, fill_up, immutable, killed_during_the_clean)
from tests.journals import journal_of, plant_journal

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
ROOT = Path(__file__).resolve().parents[2]
FILM = "Le.Voyage.Immobile.2019.MULTi.1080p.BluRay.x264.mkv"
NAME = "Le.Voyage.Immobile.2019.MULTI.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"
QUIET = {"interactive": False, "show_summary": False}


# No real clipboard in any of these tests.
pytestmark = pytest.mark.usefixtures("clipboard")


@pytest.fixture
def voyage(catalogue):
    catalogue.film("Le Voyage Immobile", (4242, "Le Voyage Immobile", 2019))
    catalogue.record("movie", 4242, "Le Voyage Immobile", 2019, imdb="tt4242424")
    return catalogue


@pytest.fixture
def film(tmp_path):
    """A copy of the film fixture in an arrival folder of its own."""
    def make(name=FILM, folder="arrivee/Film", fixture="film_1080p_x264_multi.mkv"):
        path = tmp_path / folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(FIXTURES / fixture, path)
        return path
    return make


@pytest.fixture
def proc(make_processor, voyage):
    return make_processor()


def header(path):
    info = json.loads(subprocess.run(["mkvmerge", "-J", str(path)], capture_output=True,
                                     text=True, check=True).stdout)
    return info["container"]["properties"].get("title"), [
        t["properties"].get("track_name") for t in info["tracks"]]


def torrent_of(path, content):
    torrent = torf.Torrent.read(str(path))
    assert torrent.private and torrent.trackers == [[ANNOUNCE]]
    assert torrent.mode == "singlefile" and torrent.name == Path(content).name
    assert torrent.verify(str(content))
    return torrent


def snapshot(root):
    return sorted((str(p.relative_to(root)), p.is_dir() or (p.stat().st_size, p.stat().st_mtime_ns))
                  for p in root.rglob("*"))


def test_copy(proc, film, workspace):
    source = film()
    before = source.read_bytes(), source.stat().st_mtime_ns
    record = proc.process(source, copy_mode="copy", **QUIET)
    folder = workspace / NAME
    assert list(record) == ["mkv", "nfo", "torrent", "release_name", "analysis", "cinezo"]
    assert record["mkv"] == folder / (NAME + ".mkv")
    assert (record["nfo"], record["torrent"]) == (folder / (NAME + ".nfo"), folder / (NAME + ".torrent"))
    assert record["release_name"] == NAME
    assert (record["cinezo"].cinezo_id, record["cinezo"].imdb_id) == (4242, "tt4242424")
    assert (source.read_bytes(), source.stat().st_mtime_ns) == before
    assert sorted(os.listdir(folder)) == sorted([NAME + ".mkv", NAME + ".nfo", NAME + ".torrent"])
    assert header(source)[0] == "Le Voyage Immobile (2019)"
    assert header(record["mkv"])[0] is None  # cleaned in place
    torrent = torrent_of(record["torrent"], record["mkv"])
    assert torrent.comment == "Release par ZORVAN pour Vexa"
    nfo = record["nfo"].read_text(encoding="utf-8")
    assert NAME in nfo and "[ INFORMATIONS TECHNIQUES (MEDIAINFO) ]" in nfo
    assert not any(n.endswith(".tmp") for n in os.listdir(folder))


@pytest.mark.parametrize("mode", ["move", "rename_in_place"])
def test_a_clean_killed_earlier_is_undone_before_the_analysis(proc, film, workspace, mode):
    source = film()
    whole = source.read_bytes()
    assert killed_during_the_clean(source) != whole
    record = proc.process(source, copy_mode=mode, **QUIET)
    assert record["release_name"] == NAME
    assert not journal_of(source).exists()
    assert header(record["mkv"])[0] is None
    torrent_of(record["torrent"], record["mkv"])


def test_a_copy_never_writes_a_source_that_a_killed_clean_left_half_edited(proc, film, workspace):
    source = film()
    damaged = killed_during_the_clean(source)
    journal = journal_of(source).read_bytes()
    with pytest.raises(ValueError) as caught:
        proc.process(source, copy_mode="copy", **QUIET)
    assert str(caught.value) == (
        f"Nettoyage interrompu de {FILM} : le mode copie ne modifie jamais sa source, et lue telle quelle elle "
        "donnerait une release abîmée. Relancez en mode move ou rename_in_place pour la remettre d'abord dans "
        "son état d'avant.")
    assert source.read_bytes() == damaged and journal_of(source).read_bytes() == journal
    assert list(workspace.iterdir()) == []


@pytest.mark.parametrize("mode", ["copy", "move", "rename_in_place"])
def test_a_journal_planted_beside_the_video_never_cuts_it(proc, film, workspace, monkeypatch, mode):
    """A download may carry a hidden journal claiming 1000 bytes, with no
    witness: it is refused with one line and the release holds the whole video."""
    import core.trimora as trimora
    cleaner_screen = Console(file=io.StringIO(), width=148, record=True)
    monkeypatch.setattr(trimora, "console", cleaner_screen)
    source = film()
    whole = source.read_bytes()
    planted = plant_journal(source)
    record = proc.process(source, copy_mode=mode, **QUIET)
    assert " ".join(cleaner_screen.export_text().split()) == (
        f"[!] Journal de nettoyage refusé : {planted} (il ne porte pas le sceau de cette installation) ; "
        f"{FILM} est laissé tel quel.")
    assert record["mkv"].stat().st_size == len(whole)
    assert header(record["mkv"])[0] is None
    if mode == "copy":
        assert source.read_bytes() == whole and planted.exists()
    torrent_of(record["torrent"], record["mkv"])


def test_copy_keeps_the_source_times_and_mode_before_cleaning(proc, film, workspace, monkeypatch):
    source = film()
    os.chmod(source, 0o640)
    os.utime(source, ns=(1_500_000_000_123_456_789, 1_600_000_000_987_654_321))
    seen = {}

    class Cleaner:
        def clean_mkv(self, path, analysis):
            st = Path(path).stat()
            seen["placed"] = (st.st_mtime_ns, st.st_mode & 0o777)
    import core.trimora
    monkeypatch.setattr(core.trimora, "Trimora", Cleaner)
    proc.process(source, copy_mode="copy", **QUIET)
    assert seen["placed"] == (1_600_000_000_987_654_321, 0o640)


@pytest.mark.parametrize("leftover, kept", [
    (None, False), ("sample.mkv", True), (".cache", True), ("Subs/fr.srt", True)])
def test_move_tidies_the_emptied_source_folder(proc, film, workspace, leftover, kept):
    source = film()
    if leftover:
        extra = source.parent / leftover
        extra.parent.mkdir(parents=True, exist_ok=True)
        extra.write_text("x")
    record = proc.process(source, copy_mode="move", **QUIET)
    assert not source.exists()
    assert source.parent.exists() == kept
    assert record["mkv"] == workspace / NAME / (NAME + ".mkv")
    torrent_of(record["torrent"], record["mkv"])


def test_move_out_of_the_workspace_root_keeps_it(proc, film, workspace):
    source = film(folder="ws")
    proc.process(source, copy_mode="move", **QUIET)
    assert workspace.is_dir() and not source.exists()


def test_second_run_on_the_placed_file_moves_nothing(proc, film, workspace):
    first = proc.process(film(), copy_mode="move", **QUIET)
    placed = first["mkv"]
    for path in (first["nfo"], first["torrent"]):
        path.write_text("ancien")
    second = proc.process(placed, copy_mode="move", **QUIET)
    assert second["mkv"] == placed and placed.exists()
    assert sorted(os.listdir(placed.parent)) == sorted([NAME + ".mkv", NAME + ".nfo", NAME + ".torrent"])
    assert NAME in second["nfo"].read_text(encoding="utf-8")
    torrent_of(second["torrent"], placed)


def earlier_copy(proc, source):
    """The copy a first run left: its header cleaned."""
    return proc.process(source, copy_mode="copy", **QUIET)["mkv"]


def grown_header(proc, source):
    """An earlier copy whose header then outgrew its room: mkvpropedit wrote
    it again past the end of the file."""
    copy = earlier_copy(proc, source)
    size = copy.stat().st_size
    subprocess.run(["mkvpropedit", "-q", str(copy), "--edit", "info", "--set", "title=" + "T" * 100_000],
                   check=True)
    assert copy.stat().st_size > size
    return copy


def one_byte_changed(at):
    def make(proc, source):
        copy = earlier_copy(proc, source)
        data = bytearray(copy.read_bytes())
        data[at(len(data))] ^= 0xFF
        copy.write_bytes(bytes(data))
        return copy
    return make


def source_cut_short(at):
    """An earlier copy, then its source cut short (a download client
    truncating it, a disk error)."""
    def make(proc, source):
        copy = earlier_copy(proc, source)
        with open(source, "r+b") as f:
            f.truncate(at(source.stat().st_size))
        return copy
    return make


def put(data):
    def make(proc, source):
        target = proc.workspace_dir / NAME / (NAME + source.suffix.lower())
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data(source))
        return target
    return make


@pytest.mark.parametrize("prepare, replaced", [
    (earlier_copy, True),
    (grown_header, True),
    (put(lambda source: source.read_bytes()), True),
    (one_byte_changed(lambda size: size // 2), False),  # in the clusters
    (put(lambda source: source.read_bytes()[:source.stat().st_size // 2]), False),
    (put(lambda source: (FIXTURES / "uhd_2160p_x265_hdr10.mkv").read_bytes()), False),
    (put(lambda source: b"ancienne version"), False),
    (source_cut_short(lambda size: size * 2 // 3), False),  # in the clusters
    (source_cut_short(lambda size: size - 100), False),  # in the tags past the clusters
], ids=["earlier-copy", "earlier-copy-header-grown", "same-bytes", "one-cluster-byte-differs", "shorter",
        "another-film", "another-file", "source-cut-in-its-clusters", "source-cut-past-its-clusters"])
def test_copy_replaces_an_earlier_copy_of_its_source_only(proc, film, workspace, prepare, replaced):
    source = film()
    target = prepare(proc, source)
    before = target.read_bytes(), snapshot(target.parent)
    if not replaced:
        with pytest.raises(FileExistsError) as caught:
            proc.process(source, copy_mode="copy", **QUIET)
        assert str(caught.value) == f"Une release du même nom existe déjà : {target}"
        assert (target.read_bytes(), snapshot(target.parent)) == before
        return
    record = proc.process(source, copy_mode="copy", **QUIET)
    assert record["mkv"] == target and header(target)[0] is None
    torrent_of(record["torrent"], target)


@pytest.mark.parametrize("changed, replaced", [(None, True), (-1, False), (0, False)],
                         ids=["same-bytes", "last-byte-differs", "first-byte-differs"])
def test_a_video_with_no_matroska_layout_is_compared_whole(make_processor, catalogue, film, workspace,
                                                          changed, replaced):
    catalogue.film("Clip", (5, "Clip", 2020))
    catalogue.record("movie", 5, "Clip", 2020)
    proc = make_processor()
    source = film("Clip.2020.720p.WEB.mp4", fixture="clip_720p.mp4")
    run = lambda: proc.process(source, copy_mode="copy", source="WEB", release_type="WEB-DL", **QUIET)
    target = run()["mkv"]
    if changed is not None:
        data = bytearray(target.read_bytes())
        data[changed] ^= 0xFF
        target.write_bytes(bytes(data))
    if replaced:
        torrent_of(run()["torrent"], target)
    else:
        with pytest.raises(FileExistsError):
            run()
        assert target.read_bytes() != source.read_bytes()


def test_rename_in_place(proc, film, workspace):
    source = film()
    record = proc.process(source, **QUIET)  # the default mode
    renamed = source.parent / (NAME + ".mkv")
    assert record["mkv"] == renamed
    assert not source.exists() and renamed.stat().st_size > 1000
    assert sorted(os.listdir(source.parent)) == [NAME + ".mkv"]
    assert sorted(os.listdir(workspace / NAME)) == sorted([NAME + ".nfo", NAME + ".torrent"])
    assert header(renamed)[0] is None
    torrent_of(record["torrent"], renamed)
    again = proc.process(renamed, **QUIET)  # already named: nothing moves
    assert again["mkv"] == renamed and renamed.exists()


def test_an_installation_that_cannot_write_its_template_still_finishes(proc, film, workspace, tmp_path):
    """A read-only installation without a template folder (here "templates"
    is taken by a file, which stops root too): the NFO takes the default
    template, and the release is finished, not left renamed and marked."""
    templates = tmp_path / "installation" / "templates"
    templates.parent.mkdir()
    templates.write_bytes(b"pas un dossier")
    proc.parchel.template_dir = templates
    source = film()
    record = proc.process(source, **QUIET)
    assert record["mkv"] == source.parent / (NAME + ".mkv")
    assert sorted(os.listdir(workspace / NAME)) == sorted([NAME + ".nfo", NAME + ".torrent"])
    assert (workspace / NAME / (NAME + ".nfo")).read_text(encoding="utf-8").startswith("╔")
    assert templates.read_bytes() == b"pas un dossier"


def bencoded(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    return b"d" + b"".join(bencoded(k.encode()) + bencoded(v) for k, v in sorted(value.items())) + b"e"


@pytest.mark.parametrize("piece_length, taken", [(16 << 20, False), (32 << 20, True), (1 << 50, True)],
                         ids=["largest-piece-of-ours", "twice-that", "a-petabyte"])
def test_a_torrent_asking_for_pieces_larger_than_ours_is_not_this_videos(proc, film, workspace, piece_length,
                                                                          taken):
    """A torrent left in the release folder stands for this video when its
    first piece hashes as the video's: one whose piece is larger than any
    the builder writes is refused unread, the video is never read that far."""
    source = film()
    data = source.read_bytes()
    torrent = workspace / NAME / (NAME + ".torrent")
    torrent.parent.mkdir(parents=True)
    torrent.write_bytes(bencoded({"announce": ANNOUNCE.encode(), "info": {
        "length": len(data), "name": (NAME + ".mkv").encode(), "piece length": piece_length,
        "pieces": hashlib.sha1(data).digest()}}))
    if taken:
        with pytest.raises(FileExistsError) as caught:
            proc.process(source, copy_mode="move", **QUIET)
        assert str(caught.value) == f"Une release du même nom existe déjà : {torrent}"
        assert source.read_bytes() == data
    else:
        record = proc.process(source, copy_mode="move", **QUIET)
        torrent_of(record["torrent"], record["mkv"])


def test_upper_case_suffix_is_lowered(proc, film, workspace):
    record = proc.process(film(FILM[:-4] + ".MKV"), copy_mode="copy", **QUIET)
    assert record["mkv"].name == NAME + ".mkv"
    assert header(record["mkv"])[0] is None


def test_copy_of_a_video_that_is_no_mkv(make_processor, catalogue, film, workspace):
    catalogue.film("Clip", (5, "Clip", 2020))
    catalogue.record("movie", 5, "Clip", 2020)
    source = film("Clip.2020.720p.WEB.mp4", fixture="clip_720p.mp4")
    before = source.read_bytes()
    record = make_processor().process(source, copy_mode="copy", source="WEB", release_type="WEB-DL",
                                      **QUIET)
    assert record["mkv"].suffix == ".mp4" and record["mkv"].parent == workspace / record["release_name"]
    assert record["mkv"].read_bytes() == before  # not cleaned
    torrent_of(record["torrent"], record["mkv"])


@pytest.mark.parametrize("mode", ["Move", "COPY", "autre", ""])
def test_unknown_mode_places_and_cleans_nothing(proc, film, workspace, mode):
    source = film()
    record = proc.process(source, copy_mode=mode, **QUIET)
    assert record["mkv"] == source and source.exists()
    assert header(source)[0] == "Le Voyage Immobile (2019)"
    assert sorted(os.listdir(workspace / NAME)) == sorted([NAME + ".nfo", NAME + ".torrent"])
    torrent_of(record["torrent"], source)


def test_dry_run_changes_nothing(proc, film, tmp_path, workspace, clipboard, screen):
    source = film()
    before = snapshot(tmp_path)
    analysis = MediaAnalyzer.analyze(source)
    record = proc.process(source, copy_mode="move", dry_run=True, interactive=False,
                          pre_analysis=analysis)
    assert snapshot(tmp_path) == before
    assert list(record) == ["mkv", "nfo", "torrent", "release_name", "analysis", "cinezo",
                            "release_folder"]
    assert record["release_folder"] == workspace / NAME
    assert record["mkv"] == workspace / NAME / (NAME + ".mkv")
    assert record["analysis"] is analysis
    assert "[+] SIMULATION (DRY-RUN) [+]" in screen.export_text()
    assert clipboard == [NAME]


def test_dry_run_never_loads_the_cleaner(proc, film, service, tmp_path):
    child = f"""
import sys
from core import cinezo
cinezo.base_url, cinezo.WEB_BASE_URL = {service.api_root!r}, {service.web_root!r}
from core.processor import ReleaseProcessor
ReleaseProcessor(config_path={str(proc.config_path)!r}).process({str(film())!r}, dry_run=True,
                                                                 interactive=False)
print(sorted(m for m in sys.modules if m in ("core.trimora", "core.classifier")))
"""
    empty = tmp_path / "vide"
    empty.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env.update({"PYTHONPATH": str(ROOT), "PATH": str(empty)})
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == "[]"


def test_dry_run_works_without_an_announce_url(make_processor, voyage, film):
    record = make_processor(announce=None).process(film(), dry_run=True, **QUIET)
    assert record["release_name"] == NAME


@pytest.mark.parametrize("announce", [None, "''", "'   '"])
def test_real_run_without_an_announce_url_refuses_before_any_change(
        tmp_path, workspace, voyage, film, announce):
    path = tmp_path / "conf" / "config.yaml"
    path.parent.mkdir()
    text = config_text(workspace, announce=None) + (f"announce_url: {announce}\n" if announce else "")
    path.write_text(text, encoding="utf-8")
    proc = processor.ReleaseProcessor(config_path=path)
    source = film()
    before = snapshot(tmp_path)
    with pytest.raises(ValueError, match="announce_url.*config.yaml"):
        proc.process(source, copy_mode="move", **QUIET)
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("team_tag, configured, suffix", [
    (None, None, "-ZORVAN"),
    ("  KRAKEN ", None, "-KRAKEN"),
    ("   ", None, "-NOTAG"),
    ("", None, "-ZORVAN"),
    (None, "team:\n", "-NOTAG"),
    (None, "team: ''\n", "-NOTAG"),
    (None, "team: ' MAISON '\n", "-MAISON"),
    ("   ", "team: MAISON\n", "-NOTAG"),
])
def test_team_rules(make_processor, voyage, film, team_tag, configured, suffix):
    proc = make_processor(extra=configured or "")
    record = proc.process(film(), team_tag=team_tag, dry_run=True, **QUIET)
    assert record["release_name"].endswith(suffix)


def test_direct_id_reads_the_details_without_a_search(proc, film, voyage):
    record = proc.process(film(), cinezo_id=4242.7, dry_run=True, **QUIET)
    assert record["cinezo"].cinezo_id == 4242
    assert voyage.searched() == [] and voyage.details_read() == ["movie/4242"]


def test_direct_id_unknown_to_the_service_keeps_the_parsed_title(proc, film, voyage):
    record = proc.process(film(), cinezo_id=99, year_hint=2001, dry_run=True, **QUIET)
    assert record["release_name"].startswith("Le.Voyage.Immobile.2001.")
    assert record["cinezo"].title_fr == "Le Voyage Immobile"


@pytest.mark.parametrize("kwargs, searched", [
    ({"cinezo_id": 0, "year_hint": 0}, ("movie", "Le Voyage Immobile", "2019")),
    ({"year_hint": 2021.9}, ("movie", "Le Voyage Immobile", "2021")),
    ({"search_query": "Voyage"}, ("movie", "Voyage", "2019")),
    ({"search_query": ""}, ("movie", "Le Voyage Immobile", "2019")),
    ({"is_tv": True}, ("tv", "Le Voyage Immobile", None)),
])
def test_search_arguments(proc, film, voyage, kwargs, searched):
    proc.process(film(), dry_run=True, **QUIET, **kwargs)
    assert voyage.searched()[0] == searched


def test_parsed_tv_tag_makes_a_series(proc, film, voyage):
    record = proc.process(film("Les.Revenants.S01E03.1080p.WEB.mkv"), tv_tag="", dry_run=True,
                          **QUIET)
    assert voyage.searched()[0][0] == "tv"
    assert ".S01E03." in record["release_name"]


def test_health_alert_is_printed_and_the_run_goes_on(proc, film, monkeypatch, screen):
    class Analyzer:
        analyze = staticmethod(MediaAnalyzer.analyze)

        @staticmethod
        def check_mkv_health(path):
            return (False, "EBML [tronqué]")
    monkeypatch.setattr(processor, "MediaAnalyzer", Analyzer)
    record = proc.process(film(), dry_run=True, interactive=False)
    assert screen.export_text().startswith("  [!] Alerte Bitstream : EBML [tronqué]\n")
    assert record["release_name"] == NAME


class FlakySeedlo:
    """The real torrent builder, failing as told on the first attempts."""

    def __init__(self, real, failures):
        self.real, self.failures, self.calls = real, list(failures), []

    def create_torrent(self, **kwargs):
        self.calls.append(sorted(kwargs))
        failure = self.failures.pop(0) if self.failures else None
        if failure == "callback":
            real_callback = kwargs["callback"]

            def broken(*args):
                real_callback(*args)
                raise RuntimeError("affichage cassé")
            kwargs["callback"] = broken
        elif failure:
            raise failure
        return self.real.create_torrent(**kwargs)

    def __getattr__(self, name):
        return getattr(self.real, name)


WITH_CALLBACK = ["callback", "comment", "file_or_dir_path", "output_torrent_path"]
WITHOUT = ["comment", "file_or_dir_path", "output_torrent_path"]


@pytest.mark.parametrize("failures", [[OSError("disque")], ["callback"], [ValueError("x")]],
                         ids=["builder", "display", "value"])
def test_failing_first_torrent_attempt_is_retried_silently(proc, film, failures, screen):
    proc.seedlo = FlakySeedlo(proc.seedlo, failures)
    record = proc.process(film(), copy_mode="copy", **QUIET)
    assert proc.seedlo.calls == [WITH_CALLBACK, WITHOUT]
    torrent_of(record["torrent"], record["mkv"])
    text = screen.export_text()
    assert "Hachage SHA-1 Torrent Vexa" in text and "disque" not in text and "cassé" not in text


def test_second_torrent_failure_reaches_the_caller(proc, film, workspace):
    proc.seedlo = FlakySeedlo(proc.seedlo, [OSError("un"), OSError("deux")])
    with pytest.raises(OSError, match="deux"):
        proc.process(film(), copy_mode="copy", **QUIET)
    folder = workspace / NAME
    # The hidden marker stays: the folder is unfinished, and the autopilot's next pass finishes it.
    assert sorted(os.listdir(folder)) == sorted([NAME + ".mkv", NAME + ".nfo", f".{NAME}.unfinished"])


def test_a_finished_release_whose_marker_stays_is_not_called_a_success(proc, film, workspace):
    """The marker of an unfinished release cannot go at the end (made
    immutable once the torrent is written): the run fails and says so, rather
    than leave a finished release that the next start would resume."""
    marker = workspace / NAME / f".{NAME}.unfinished"
    real = proc.seedlo
    with contextlib.ExitStack() as stack:
        class MarkerStays(FlakySeedlo):
            def create_torrent(self, **kwargs):
                made = self.real.create_torrent(**kwargs)
                stack.enter_context(immutable(marker))
                return made

        proc.seedlo = MarkerStays(real, [])
        with pytest.raises(PermissionError) as caught:
            proc.process(film(), copy_mode="copy", **QUIET)
    assert str(caught.value) == ("Release terminée, mais son marqueur de reprise n'a pas pu être retiré "
                                 f"(Permission refusée) : {marker} ; retirez-le, sinon elle sera reprise.")
    assert marker.exists()


def test_interrupt_while_hashing_is_not_retried(proc, film):
    proc.seedlo = FlakySeedlo(proc.seedlo, [KeyboardInterrupt()])
    with pytest.raises(KeyboardInterrupt):
        proc.process(film(), copy_mode="copy", **QUIET)
    assert proc.seedlo.calls == [WITH_CALLBACK]


def test_progress_callback_follows_the_pieces(proc, film, screen):
    record = proc.process(film(), copy_mode="copy", **QUIET)
    text = screen.export_text()
    assert "[================================] 100.0% | 1/1 pièces" in text


def test_summary_is_shown_after_the_files_are_written(proc, film, clipboard, screen):
    record = proc.process(film(), copy_mode="copy", interactive=False)
    text = screen.export_text()
    assert "[+] RELEASE OFFICIELLE Vexa [+]" in text
    assert text.index("Hachage SHA-1") < text.index("RELEASE OFFICIELLE")
    assert clipboard == [NAME]
    assert record["torrent"].exists()


@pytest.mark.parametrize("kwargs, argument", [
    ({"cinezo_id": "603"}, "cinezo_id"), ({"year_hint": "2019"}, "year_hint"),
    ({"search_query": 3}, "search_query"), ({"source": None}, "source"),
    ({"release_type": b"REMUX"}, "release_type"), ({"tv_tag": 1}, "tv_tag"),
    ({"modifiers": ("REPACK",)}, "modifiers"), ({"language_tag": 1}, "language_tag"),
    ({"color_profile": 1}, "color_profile"), ({"team_tag": 1}, "team_tag"),
    ({"copy_mode": None}, "copy_mode"), ({"synopsis_override": 1}, "synopsis_override"),
    ({"input_file": 12}, "input_file"),
])
def test_arguments_of_another_kind_are_refused_before_anything(proc, film, voyage, kwargs,
                                                               argument):
    kwargs = {"input_file": film(), **kwargs}
    with pytest.raises(TypeError, match=argument):
        proc.process(**kwargs, **QUIET)
    assert voyage.service.requests == []


def test_missing_input(proc, tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        proc.process(tmp_path / "absent" / "x.mkv", **QUIET)
    assert str(caught.value) == f"Fichier introuvable : {tmp_path / 'absent' / 'x.mkv'}"


def test_unsupported_suffix(proc, tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("x")
    with pytest.raises(ValueError) as caught:
        proc.process(str(path), **QUIET)
    assert str(caught.value) == "Le fichier 'notes.txt' n'est pas un conteneur vidéo pris en charge."


@pytest.mark.parametrize("target, answer", [
    ("MediaAnalyzer.check_mkv_health", (True, "ok", "trop")),
    ("extract_clean_title_and_year", ("Titre", 2019)),
    ("resolve_cinezo_interactive", (None, "Titre")),
])
def test_results_of_the_wrong_length_are_errors(proc, film, monkeypatch, workspace, target, answer):
    if target.startswith("MediaAnalyzer"):
        class Analyzer:
            analyze = staticmethod(MediaAnalyzer.analyze)
            check_mkv_health = staticmethod(lambda path: answer)
        monkeypatch.setattr(processor, "MediaAnalyzer", Analyzer)
    elif target == "extract_clean_title_and_year":
        proc.cinezo = type("C", (), {"extract_clean_title_and_year": staticmethod(lambda n: answer)})()
    else:
        proc.resolve_cinezo_interactive = lambda **kw: answer
    with pytest.raises(ValueError):
        proc.process(film(), copy_mode="copy", **QUIET)
    assert not (workspace / NAME).exists()


def test_a_team_holding_a_path_is_refused_before_it_names_a_folder(proc, film, workspace):
    with pytest.raises(ValueError, match="« team_tag » ne peut pas servir de tag d'équipe : il contient « / »"):
        proc.process(film(), team_tag="../../ailleurs", copy_mode="copy", **QUIET)
    assert list(workspace.iterdir()) == []


def test_release_folder_that_cannot_be_made(proc, film, workspace):
    (workspace / NAME).write_text("un fichier à la place du dossier")
    with pytest.raises(OSError):
        proc.process(film(), copy_mode="copy", **QUIET)


def test_move_onto_a_folder_fails_and_keeps_the_source(proc, film, workspace):
    source = film()
    (workspace / NAME / (NAME + ".mkv")).mkdir(parents=True)
    with pytest.raises(OSError):
        proc.process(source, copy_mode="move", **QUIET)
    assert source.exists()


def test_nfo_failure_reaches_the_caller(proc, film):
    def broken(*args, **kwargs):
        raise RuntimeError("gabarit illisible")
    proc.parchel = type("BrokenParchel", (), {"build_nfo": staticmethod(broken)})()
    with pytest.raises(RuntimeError, match="gabarit"):
        proc.process(film(), copy_mode="copy", **QUIET)


def test_recap_failure_comes_after_every_file(proc, film, workspace):
    def broken(*args, **kwargs):
        raise RuntimeError("écran")
    proc.display_summary = broken
    with pytest.raises(RuntimeError, match="écran"):
        proc.process(film(), copy_mode="copy", interactive=False)
    assert sorted(os.listdir(workspace / NAME)) == sorted([NAME + ".mkv", NAME + ".nfo",
                                                           NAME + ".torrent"])


def test_cleaning_failure_leaves_the_release_uncleaned(proc, film, monkeypatch, capsys):
    import core.trimora as trimora

    real = trimora.Trimora

    def without_tool():
        cleaner = real()
        cleaner.mkvpropedit_path = None
        return cleaner
    monkeypatch.setattr(trimora, "Trimora", without_tool)
    record = proc.process(film(), copy_mode="copy", **QUIET)
    assert "mkvpropedit introuvable" in capsys.readouterr().out
    assert header(record["mkv"])[0] == "Le Voyage Immobile (2019)"
    torrent_of(record["torrent"], record["mkv"])


# Where each placing mode puts the video.
TARGET_OF_MODE = [
    ("move", lambda source, workspace: workspace / NAME / (NAME + ".mkv")),
    ("rename_in_place", lambda source, workspace: source.parent / (NAME + ".mkv")),
    ("copy", lambda source, workspace: workspace / NAME / (NAME + ".mkv")),
]


@pytest.mark.parametrize("mode, target", TARGET_OF_MODE)
def test_placement_never_replaces_a_different_file(proc, film, workspace, mode, target):
    # a film and its sample, or one film downloaded twice, give one release name
    first = film()
    taken = target(first, workspace)
    taken.parent.mkdir(parents=True, exist_ok=True)
    taken.write_bytes(b"la release du premier fichier")
    before = first.read_bytes()
    with pytest.raises(FileExistsError) as caught:
        proc.process(first, copy_mode=mode, **QUIET)
    assert str(caught.value) == f"Une release du même nom existe déjà : {taken}"
    assert taken.read_bytes() == b"la release du premier fichier"
    assert first.read_bytes() == before
    assert not (workspace / NAME / (NAME + ".nfo")).exists()


@pytest.mark.parametrize("mode, target", TARGET_OF_MODE)
def test_a_file_that_takes_the_name_after_the_check_is_never_replaced(proc, film, workspace, monkeypatch,
                                                                      mode, target):
    source = film()
    before = source.read_bytes()
    taken = target(source, workspace)
    import core.trimora as trimora
    real = trimora.Trimora

    def name_taken_meanwhile():
        # Made by the run after its check of the target and before the placement.
        taken.parent.mkdir(parents=True, exist_ok=True)
        taken.write_bytes(b"arrive pendant la release")
        return real()
    monkeypatch.setattr(trimora, "Trimora", name_taken_meanwhile)
    with pytest.raises(FileExistsError) as caught:
        proc.process(source, copy_mode=mode, **QUIET)
    assert str(caught.value) == f"Une release du même nom existe déjà : {taken}"
    assert taken.read_bytes() == b"arrive pendant la release"
    assert source.read_bytes() == before
    assert not any(n.endswith(".tmp") for n in os.listdir(taken.parent))


@pytest.mark.parametrize("mode", ["move", "rename_in_place"])
def test_another_name_of_the_same_file_is_no_different_file(proc, film, workspace, mode):
    source = film()
    target = (workspace / NAME if mode == "move" else source.parent) / (NAME + ".mkv")
    target.parent.mkdir(parents=True, exist_ok=True)
    os.link(source, target)
    record = proc.process(source, copy_mode=mode, **QUIET)
    assert record["mkv"] == target and header(target)[0] is None
    torrent_of(record["torrent"], target)


@pytest.mark.parametrize("mode", ["move", "rename_in_place", "copy"])
def test_other_hard_links_of_the_video_keep_their_bytes(proc, film, tmp_path, mode):
    source = film()
    seeding = tmp_path / "client" / FILM
    seeding.parent.mkdir()
    os.link(source, seeding)
    before = seeding.read_bytes()
    record = proc.process(source, copy_mode=mode, **QUIET)
    assert seeding.read_bytes() == before and header(seeding)[0] == "Le Voyage Immobile (2019)"
    assert header(record["mkv"])[0] is None  # the placed copy is cleaned
    assert record["mkv"].stat().st_nlink == 1
    torrent_of(record["torrent"], record["mkv"])
    # a second run on the placed file keeps its other names intact too
    subprocess.run(["mkvpropedit", "-q", str(record["mkv"]), "--edit", "info", "--set", "title=Autre"],
                   check=True)
    other_name = tmp_path / "client" / "placed.mkv"
    os.link(record["mkv"], other_name)
    again = proc.process(record["mkv"], copy_mode=mode, **QUIET)
    assert header(other_name)[0] == "Autre" and header(again["mkv"])[0] is None


@pytest.mark.parametrize("mode", ["copy", "move"])
def test_leftovers_of_a_killed_copy_are_removed_first(proc, film, workspace, mode):
    folder = workspace / NAME
    folder.mkdir(parents=True)
    leftover = folder / ".a1b2c3d4e5f6.tmp"
    leftover.write_bytes(b"copie partielle")
    others = [folder / n for n in (".a1b2c3d4e5f.tmp", ".A1B2C3D4E5F6.tmp", "a1b2c3d4e5f6.tmp", ".notes.tmp")]
    for other in others:
        other.write_bytes(b"pas une copie")
    record = proc.process(film(), copy_mode=mode, **QUIET)
    assert not leftover.exists()
    assert all(other.read_bytes() == b"pas une copie" for other in others)
    torrent_of(record["torrent"], record["mkv"])


@pytest.mark.parametrize("first_failure", [None, ("parchel", "save_nfo"), ("seedlo", "create_torrent")],
                         ids=["again", "after-a-full-disk-at-the-nfo", "after-a-full-disk-at-the-torrent"])
def test_copy_needs_room_for_one_copy(make_processor, voyage, tmp_path, small_volume, first_failure):
    source = big_video(tmp_path / "arrivee" / FILM, size=4 << 20)
    volume = small_volume(6 << 20)  # one copy and its NFO and torrent, not two copies
    proc = make_processor(workspace=volume / "ws")
    if first_failure is None:
        proc.process(source, copy_mode="copy", **QUIET)
    else:
        builder, method = first_failure
        real = getattr(proc, builder)
        setattr(proc, builder, FillsTheDiskFirst(real, method, volume / "ballast"))
        with pytest.raises(OSError) as caught:
            proc.process(source, copy_mode="copy", **QUIET)
        assert caught.value.errno == errno.ENOSPC
        setattr(proc, builder, real)
        (volume / "ballast").unlink()  # room made again for the rerun
    record = proc.process(source, copy_mode="copy", **QUIET)
    torrent_of(record["torrent"], record["mkv"])
    assert sorted(os.listdir(record["mkv"].parent)) == sorted([NAME + ".mkv", NAME + ".nfo", NAME + ".torrent"])


@pytest.mark.parametrize("locked", ["folder", "file"])
def test_a_move_across_file_systems_whose_source_cannot_go_leaves_nothing_behind(
        make_processor, voyage, film, small_volume, locked):
    source = film()
    workspace = small_volume(8 << 20) / "ws"
    assert os.stat(source).st_dev != os.stat(workspace.parent).st_dev
    proc = make_processor(workspace=workspace)
    before = source.read_bytes()
    with immutable(source.parent if locked == "folder" else source):
        with pytest.raises(PermissionError) as caught:
            proc.process(source, copy_mode="move", **QUIET)
    assert str(caught.value) == (f"Impossible de retirer la source de son dossier (Permission refusée) : {source}. "
                                 "Rien n'a été déplacé ; rendez-la supprimable, puis relancez.")
    assert source.read_bytes() == before
    assert [p for p in workspace.rglob("*") if not p.is_dir()] == []
    # Once the source may go, the same command finishes the release.
    record = proc.process(source, copy_mode="move", **QUIET)
    assert not source.exists() and record["mkv"].parent == workspace / NAME
    torrent_of(record["torrent"], record["mkv"])


@pytest.mark.parametrize("mode, elsewhere, outcome", [
    ("copy", False, "Rien n'a été copié"),
    ("move", True, "Rien n'a été déplacé"),
], ids=["copy", "move-across-file-systems"])
def test_a_video_still_written_while_copied_makes_no_release(make_processor, voyage, film, monkeypatch, tmp_path,
                                                             mode, elsewhere, outcome):
    """A download client appends to the video while it is copied (to a
    workspace on another file system, for a move): the video stays whole
    where it is, and no release is made of it cut at its old size."""
    if elsewhere and not os.path.isdir("/dev/shm"):
        pytest.skip("no second file system here")
    source = film()
    root = Path(__import__("tempfile").mkdtemp(dir="/dev/shm")) if elsewhere else tmp_path / "ailleurs"
    root.mkdir(exist_ok=True)
    try:
        workspace = root / "ws"
        assert (os.stat(source).st_dev != os.stat(root).st_dev) == elsewhere
        proc = make_processor(workspace=workspace)
        monkeypatch.setattr(processor, "_copy_chunk_bytes", 16 << 10)
        calls = []

        def between_chunks():
            calls.append(None)
            if len(calls) == 2:  # one chunk copied
                with open(source, "ab") as f:
                    f.write(b"\0" * (256 << 10))

        monkeypatch.setattr(processor, "_copy_chunk_hook", between_chunks)
        written = source.stat().st_size + (256 << 10)
        with pytest.raises(OSError) as caught:
            proc.process(source, copy_mode=mode, **QUIET)
        assert str(caught.value) == (f"Le fichier est encore en cours d'écriture : {source}. "
                                     f"{outcome} ; relancez une fois le fichier complet.")
        assert source.stat().st_size == written
        assert [p for p in workspace.rglob("*") if not p.is_dir()] == []
    finally:
        if elsewhere:
            shutil.rmtree(root)


def test_name_too_long_for_a_file_is_refused_before_any_change(proc, film, workspace):
    source = film()
    with pytest.raises(ValueError) as caught:
        proc.process(source, team_tag="T" * 200, copy_mode="move", **QUIET)
    message = str(caught.value)
    length = re.fullmatch(r"Nom de release trop long : (\d+) octets avec son extension, "
                          r"255 au plus pour un nom de fichier\.", message)
    assert length and int(length[1]) > 255
    assert source.exists() and list(workspace.iterdir()) == []


@pytest.mark.parametrize("mode, source_root", [("copy", None), ("move", Path("/dev/shm"))],
                         ids=["copy", "move-across-file-systems"])
def test_ctrl_c_stops_a_copy_and_leaves_the_source_whole(proc, service, tmp_path, workspace, mode, source_root):
    if source_root is not None and not source_root.is_dir():
        pytest.skip("no second file system here")
    root = Path(__import__("tempfile").mkdtemp(dir=source_root)) if source_root else tmp_path
    try:
        source = big_video(root / "arrivee" / FILM)
        script = INTERRUPT_MID_COPY + f"""
source = Path({str(source)!r})
folder = Path({str(workspace / NAME)!r})
interrupt_mid_copy(folder)
try:
    proc.process(source, copy_mode={mode!r}, interactive=False, show_summary=False)
    outcome = "terminé"
except KeyboardInterrupt:
    outcome = "interrompu"
print(json.dumps({{"outcome": outcome, "left": sorted(os.listdir(folder)) if folder.exists() else None,
                   "source": source.stat().st_size if source.exists() else None,
                   "seen": interrupt.get("seen")}}))
"""
        result, done = child_run(proc, service, script)
        check_interrupted_mid_copy(result)
        # Nothing was placed: the release folder it made goes too.
        assert result == {"outcome": "interrompu", "left": None, "source": BIG_VIDEO}
        said = "".join(re.sub(r"\x1b\[[0-9;]*m", "", done.stdout).split())
        missing = "la copie" if mode == "copy" else "le placement"
        assert "".join(f"Release inachevée, il manque {missing}".split()) in said
        assert "".join(f"Vidéo : {source} : relancez la commande sur ce chemin pour la terminer.".split()) in said
    finally:
        if source_root is not None:
            shutil.rmtree(root)


def test_full_disk_names_the_target(proc, service, tmp_path, workspace):
    source = big_video(tmp_path / "arrivee" / FILM, size=8 << 20)
    script = f"""
import resource
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
try:
    proc.process(Path({str(source)!r}), copy_mode="copy", interactive=False, show_summary=False)
    print(json.dumps(None))
except OSError as error:
    print(json.dumps([error.errno, error.filename, str(error)]))
"""
    (code, filename, message), _ = child_run(proc, service, script)
    target = workspace / NAME / (NAME + ".mkv")
    assert (code, filename) == (errno.EFBIG, str(target))
    # A run that fails before placing anything leaves no folder behind.
    assert str(source) not in message and not target.parent.exists()
    assert os.listdir(workspace) == []


# For child_run scripts: the video at `source` swapped for a FIFO once the
# run has checked it, as the run opens its release folder.
SWAPPED_FOR_A_FIFO = """
import core.trimora
found = core.trimora.recover_folder
def swap_then_look(*args, **kwargs):
    source.unlink()
    os.mkfifo(source)
    return found(*args, **kwargs)
core.trimora.recover_folder = swap_then_look
try:
    proc.process(source, copy_mode=mode, interactive=False, show_summary=False)
    print(json.dumps(None))
except OSError as error:
    print(json.dumps(str(error)))
"""


@pytest.mark.parametrize("mode, elsewhere, outcome", [
    ("copy", False, "N'est pas un fichier ordinaire (tube nommé) : {source}. Rien n'a été copié."),
    ("move", True, "N'est pas un fichier ordinaire (tube nommé) : {source}. Rien n'a été déplacé."),
    ("copy", "torrent", "Une release du même nom existe déjà : {torrent}")],
    ids=["copy", "move-across-file-systems", "torrent-left-by-an-earlier-copy"])
def test_a_fifo_in_the_videos_place_is_refused_without_waiting(make_processor, voyage, service, film, small_volume,
                                                               workspace, mode, elsewhere, outcome):
    """A user who can write the arrival folder puts a FIFO at the video's name
    once it is checked: the copy (or the look at an earlier release's torrent)
    refuses it at once. Run in a child with a time limit: a wait for a writer
    fails the test instead of hanging it."""
    if elsewhere is True:
        workspace = small_volume(8 << 20) / "ws"
    proc = make_processor(workspace=workspace)
    source = film()
    torrent = workspace / NAME / (NAME + ".torrent")
    if elsewhere == "torrent":
        os.unlink(proc.process(source, copy_mode="copy", **QUIET)["mkv"])
    script = f"source, mode = Path({str(source)!r}), {mode!r}\n" + SWAPPED_FOR_A_FIFO
    refusal, _ = child_run(proc, service, script, timeout=120)
    assert refusal == outcome.format(source=source, torrent=torrent)
    assert not (workspace / NAME / (NAME + ".mkv")).exists()


def test_a_clean_up_with_no_room_for_its_journal_stops_the_release(make_processor, voyage, small_volume, workspace):
    """The journal of the clean-up lies beside the video: with no room left
    there, the video is not touched and nothing describes it; the run says why.
    Once room is made, the same command finishes the release."""
    arrival = small_volume(1 << 20, "arrivee")
    source = arrival / FILM
    shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", source)
    before = source.read_bytes()
    proc = make_processor()
    fill_up(arrival / "ballast")
    with pytest.raises(OSError) as caught:
        proc.process(source, copy_mode="rename_in_place", **QUIET)
    renamed = arrival / (NAME + ".mkv")
    assert caught.value.errno == errno.ENOSPC
    assert str(caught.value) == ("Pas de place pour le journal de nettoyage à côté de la vidéo (Plus de place sur le "
                                 f"disque) : {renamed}. La vidéo n'est pas modifiée ; la release s'arrête là, sans NFO "
                                 "ni torrent. Libérez de la place, puis relancez.")
    assert renamed.read_bytes() == before
    assert not any(p.suffix in (".nfo", ".torrent") for p in workspace.rglob("*"))
    (arrival / "ballast").unlink()
    record = proc.process(renamed, copy_mode="rename_in_place", **QUIET)
    assert header(renamed)[0] is None
    torrent_of(record["torrent"], renamed)


@pytest.mark.parametrize("status, ending", [
    (2, 'echo "Error: The data in the file is corrupted and cannot be modified safely"; exit 2'),
    (-9, "kill -9 $$")], ids=["corrupted", "killed"])
def test_a_clean_up_that_finds_the_video_damaged_stops_the_release(proc, film, workspace, tmp_path, monkeypatch,
                                                                   status, ending):
    """mkvpropedit refuses the file (or dies on it) once it wrote into it: the
    video is put back as it was and kept, and no NFO or torrent describes it."""
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "mkvpropedit").write_text(f'#!/bin/sh\n"{shutil.which("mkvpropedit")}" "$@" >/dev/null\n'
                                       'printf "%0300d" 0 | dd of="$1" bs=1 seek=60 conv=notrunc 2>/dev/null\n'
                                       f"{ending}\n")
    (tools / "mkvpropedit").chmod(0o755)
    monkeypatch.setenv("PATH", f"{tools}{os.pathsep}{os.environ['PATH']}")
    source = film()
    before = source.read_bytes()
    with pytest.raises(RuntimeError) as caught:
        proc.process(source, copy_mode="copy", **QUIET)
    placed = workspace / NAME / (NAME + ".mkv")
    assert str(caught.value).startswith(f"mkvpropedit n'a pas pu nettoyer {NAME}.mkv (")
    assert str(caught.value).endswith(") : la vidéo est gardée telle qu'elle était ; la release s'arrête là, "
                                      "sans NFO ni torrent.")
    assert placed.read_bytes() == before and source.read_bytes() == before
    assert sorted(p.name for p in placed.parent.iterdir() if not p.name.startswith(".")) == [placed.name]


def test_a_clean_up_that_only_warns_keeps_its_edit_and_the_release_goes_on(proc, film, tmp_path, monkeypatch):
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "mkvpropedit").write_text(f'#!/bin/sh\n"{shutil.which("mkvpropedit")}" "$@" >/dev/null || exit 9\n'
                                       'echo "Warning: avertissement"; exit 1\n')
    (tools / "mkvpropedit").chmod(0o755)
    monkeypatch.setenv("PATH", f"{tools}{os.pathsep}{os.environ['PATH']}")
    record = proc.process(film(), copy_mode="copy", **QUIET)
    assert header(record["mkv"])[0] is None
    torrent_of(record["torrent"], record["mkv"])


def test_interruption_says_where_the_renamed_video_is_and_a_new_run_finishes(proc, film, screen, workspace):
    source = film()
    renamed = source.parent / (NAME + ".mkv")
    proc.seedlo = FlakySeedlo(proc.seedlo, [KeyboardInterrupt()])
    with pytest.raises(KeyboardInterrupt):
        proc.process(source, **QUIET)
    expected = (f"[!] Release inachevée, il manque le torrent. Vidéo : {renamed} : "
                "relancez la commande sur ce chemin pour la terminer.")
    assert "".join(expected.split()) in "".join(screen.export_text().split())
    assert not source.exists() and renamed.exists()
    record = proc.process(renamed, **QUIET)
    torrent_of(record["torrent"], renamed)


def test_interruption_before_any_change_says_nothing(proc, film, screen, workspace):
    proc.resolve_cinezo_interactive = lambda **kw: (_ for _ in ()).throw(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        proc.process(film(), copy_mode="move", **QUIET)
    assert "inachevée" not in screen.export_text()


class ChangingSeedlo:
    """The real torrent builder on a video that grows while it is hashed,
    in the first `changes` attempts."""

    def __init__(self, real, changes):
        self.real, self.changes, self.calls = real, changes, []

    def create_torrent(self, **kwargs):
        self.calls.append(sorted(kwargs))
        if self.changes:
            self.changes -= 1
            shown, video = kwargs.get("callback"), Path(kwargs["file_or_dir_path"])

            def growing(*progress):
                with open(video, "ab") as f:
                    f.write(b"\0")
                if shown:
                    shown(*progress)
            kwargs["callback"] = growing
        return self.real.create_torrent(**kwargs)

    def __getattr__(self, name):
        return getattr(self.real, name)


def test_a_video_changed_while_hashed_is_hashed_again(proc, film, clipboard):
    proc.seedlo = ChangingSeedlo(proc.seedlo, 1)
    record = proc.process(film(), copy_mode="copy", interactive=False)
    assert proc.seedlo.calls == [WITH_CALLBACK, WITHOUT]
    torrent_of(record["torrent"], record["mkv"])
    assert clipboard == [NAME]


def test_a_video_changed_in_both_attempts_makes_no_release(proc, film, workspace, clipboard, screen):
    proc.seedlo = ChangingSeedlo(proc.seedlo, 2)
    with pytest.raises(OSError, match="a changé pendant le hachage"):
        proc.process(film(), copy_mode="copy", interactive=False)
    assert proc.seedlo.calls == [WITH_CALLBACK, WITHOUT]
    assert not (workspace / NAME / (NAME + ".torrent")).exists()
    assert clipboard == [] and "RELEASE OFFICIELLE" not in screen.export_text()


@pytest.mark.parametrize("mode", ["move", "copy"])
def test_a_release_folder_planted_as_a_link_is_refused_before_any_change(proc, film, tmp_path, workspace, mode):
    """A workspace another user can write: the release folder planted there as
    a link to a folder of theirs receives neither the video, nor the NFO, nor
    the torrent, and nothing moves."""
    source = film()
    elsewhere = tmp_path / "ailleurs"
    elsewhere.mkdir()
    workspace.mkdir(parents=True, exist_ok=True)
    (workspace / NAME).symlink_to(elsewhere)
    before = snapshot(tmp_path / "arrivee")
    with pytest.raises(OSError) as caught:
        proc.process(source, copy_mode=mode, **QUIET)
    assert str(caught.value) == (f"Le dossier de la release est un lien symbolique, laissé tel quel : {workspace / NAME}. "
                                 "Rien n'a été changé ; retirez ce lien, puis relancez.")
    assert list(elsewhere.iterdir()) == []
    assert snapshot(tmp_path / "arrivee") == before
    assert (workspace / NAME).is_symlink()


class SwapsTheReleaseFolder:
    """The real NFO or torrent builder (`real`), before whose call `method`
    another user of the workspace sets the release folder aside and puts in
    its place a link to a folder of theirs (`swap` = (folder, link target))."""

    def __init__(self, real, method, swap):
        self.real, self.method, self.swap = real, method, swap

    def __getattr__(self, name):
        real = getattr(self.real, name)
        if name != self.method:
            return real

        def swapped_first(*args, **kwargs):
            if self.swap:
                (folder, target), self.swap = self.swap, None
                folder.rename(folder.with_name(folder.name + ".mis-de-cote"))
                folder.symlink_to(target)
            return real(*args, **kwargs)
        return swapped_first


@pytest.mark.parametrize("builder, method", [("parchel", "build_nfo"), ("seedlo", "create_torrent")])
@pytest.mark.parametrize("mode", ["copy", "rename_in_place"])
def test_a_release_folder_swapped_for_a_link_before_a_write_receives_it(proc, film, tmp_path, workspace,
                                                                        builder, method, mode):
    """The NFO and the torrent are written through the release folder the run
    holds: swapped for a link while the NFO is built or the video hashed, the
    link's target gets nothing, and the run is no success. A video renamed in
    place lies outside the folder: the folder moved aside still gets the NFO
    and the torrent. A video copied in has moved aside with the folder: not
    found through the link, it is neither described nor hashed."""
    elsewhere = tmp_path / "ailleurs"
    elsewhere.mkdir()
    folder = workspace / NAME
    setattr(proc, builder, SwapsTheReleaseFolder(getattr(proc, builder), method, (folder, elsewhere)))
    with pytest.raises(OSError) as caught:
        proc.process(film(), copy_mode=mode, **QUIET)
    assert list(elsewhere.iterdir()) == []
    aside = {p.name for p in folder.with_name(NAME + ".mis-de-cote").iterdir()}
    if mode == "copy":
        assert caught.value.errno == errno.ENOENT and str(elsewhere / (NAME + ".mkv")) in str(caught.value)
        assert NAME + ".torrent" not in aside
        return
    assert str(caught.value) == (f"Le dossier de la release a été remplacé pendant l'exécution : {folder}. "
                                 "Rien n'y est plus écrit.")
    written = [NAME + ".nfo"] + ([NAME + ".torrent"] if method == "create_torrent" else [])
    assert set(written) <= aside
