import concurrent.futures
import dataclasses
import gc
import os
import pathlib
import queue
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

import core.analyzer as analyzer_module
from avi_video import write_avi
from core.analyzer import (
    LANG_FR,
    SUPPORTED_VIDEO_EXTENSIONS,
    AudioTrack,
    MediaAnalysis,
    MediaAnalyzer,
    SubtitleTrack,
)

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"

FILM = "film_1080p_x264_multi.mkv"
UHD = "uhd_2160p_x265_hdr10.mkv"
REMUX = "remux_scope_avc_truehd_dts.mkv"
CLIP = "clip_720p.mp4"
TRUNCATED = "truncated.mkv"

# name: (width, height, resolution, hdr, codec, languages, internal title)
VIDEO_EXPECTED = {
    FILM: (1920, 1080, "1080p", "SDR", "x264", ["MULTI", "VFF"], "Le Voyage Immobile (2019)"),
    UHD: (3840, 2160, "2160p", "HDR10", "x265", ["MULTI", "VFQ"], ""),
    REMUX: (1920, 800, "1080p", "SDR", "AVC", ["VOSTFR"], ""),
    CLIP: (1280, 720, "720p", "SDR", "x264", ["VFF"], ""),
}

# name: [(language, title, clean_codec, channels, channel_str, is_atmos)]
AUDIO_EXPECTED = {
    FILM: [("fr", "Français AC3 5.1", "AC3", 6, "5.1", False), ("en", "English", "AAC", 2, "2.0", False)],
    UHD: [("fr-CA", "E-AC3 5.1", "EAC3", 6, "5.1", False), ("en", "", "FLAC", 2, "2.0", False)],
    REMUX: [("en", "", "TRUEHD", 6, "5.1", False), ("en", "DTS 5.1", "DTS", 6, "5.1", False)],
    CLIP: [("fr", "", "AAC", 2, "2.0", False)],
}

# name: [(language, title, is_forced, format)]
SUBTITLES_EXPECTED = {
    FILM: [("fr", "Forcés", True, "UTF-8"), ("fr", "Complets", False, "UTF-8")],
    UHD: [],
    REMUX: [("fr", "", False, "UTF-8"), ("en", "SDH", False, "UTF-8")],
    CLIP: [],
}


@pytest.mark.parametrize("name", sorted(VIDEO_EXPECTED))
def test_fixture_tags(name):
    a = MediaAnalyzer.analyze(FIXTURES / name)
    width, height, res, hdr, codec, langs, title = VIDEO_EXPECTED[name]
    assert (a.width, a.height) == (width, height)
    assert a.resolution_tag == res
    assert a.hdr_color_tag == hdr
    assert a.video_codec_tag == codec
    assert a.detected_language_tags == langs
    assert a.internal_title == title
    assert a.file_path == (FIXTURES / name).resolve()
    assert isinstance(a.file_path, pathlib.Path)
    assert a.file_size_bytes == (FIXTURES / name).stat().st_size
    assert a.framerate == pytest.approx(24.0)
    assert [
        (t.language, t.title, t.clean_codec, t.channels, t.channel_str, t.is_atmos)
        for t in a.audio_tracks
    ] == AUDIO_EXPECTED[name]
    assert [(t.language, t.title, t.is_forced, t.format) for t in a.subtitle_tracks] == SUBTITLES_EXPECTED[name]
    assert all(isinstance(t, AudioTrack) for t in a.audio_tracks)
    assert all(isinstance(t, SubtitleTrack) for t in a.subtitle_tracks)


@pytest.mark.parametrize("name, container, framerate, audio", [
    ("broadcast_1080p_avc.ts", "MPEG-TS", 24.0, [("fr", "AC3", "5.1")]),
    ("bdav_1080p_avc.m2ts", "BDAV", 23.976, [("en", "AC3", "2.0")]),
])
def test_transport_streams_give_the_rate_their_stream_declares(name, container, framerate, audio):
    # x264 in a transport stream does not mark its rate as fixed, and MediaInfo then
    # gives none; the stream's timing information still says it.
    a = MediaAnalyzer.analyze(FIXTURES / name)
    assert a.framerate == pytest.approx(framerate, abs=1e-6)
    assert (a.container, a.width, a.height, a.resolution_tag, a.video_codec_tag) == (
        container, 1920, 1080, "1080p", "x264")
    assert [(t.language, t.clean_codec, t.channel_str) for t in a.audio_tracks] == audio


def test_units_and_formats_that_the_classifier_reads():
    film = MediaAnalyzer.analyze(FIXTURES / FILM)
    # MediaInfo gives the video 17464 b/s: the record holds kb/s.
    assert film.video_bitrate == 17
    assert film.audio_tracks[0].bitrate == 192000  # b/s
    remux = MediaAnalyzer.analyze(FIXTURES / REMUX)
    # The lossless markers are looked for in the upper-cased format.
    assert "TRUEHD" in remux.audio_tracks[0].format.upper()
    assert "DTS" in remux.audio_tracks[1].format.upper()
    uhd = MediaAnalyzer.analyze(FIXTURES / UHD)
    assert (uhd.bit_depth, uhd.video_format, uhd.container) == (10, "HEVC", "Matroska")
    assert uhd.video_format_profile.startswith("Main 10")


def test_truncated_file_still_analyses():
    a = MediaAnalyzer.analyze(FIXTURES / TRUNCATED)
    assert (a.resolution_tag, a.video_codec_tag) == ("1080p", "x264")


@pytest.mark.parametrize("make", [lambda p: p.write_bytes(b""), lambda p: p.write_text("pas une vidéo\n")])
def test_unrecognised_file_is_refused(tmp_path, make):
    path = tmp_path / "vide.mkv"
    make(path)
    with pytest.raises(ValueError, match="non reconnu"):
        MediaAnalyzer.analyze(path)


@pytest.mark.parametrize("call", [MediaAnalyzer.analyze, MediaAnalyzer.extract_clean_raw_text])
def test_missing_file_and_folder(tmp_path, call):
    with pytest.raises(FileNotFoundError, match="Fichier introuvable"):
        call(tmp_path / "absent.mkv")
    with pytest.raises(IsADirectoryError):
        call(tmp_path)


# (four-character code, encoder's user data, Matroska remux) -> codec tag
OLD_CODECS = [
    ("XVID", b"", False, "XviD"),
    ("XVID", b"XviD0050", True, "XviD"),
    ("DIVX", b"", False, "DivX"),
    ("DX50", b"", False, "DivX"),
    ("DX50", b"", True, "DivX"),
    ("FMP4", b"XviD0050", False, "XviD"),
    ("FMP4", b"DivX503b1393p", True, "DivX"),
    ("FMP4", b"", False, "MPEG4"),
    ("MPG2", b"", False, "MPEG2"),
    ("mpg1", b"", False, "MPEG1"),
]


@pytest.mark.parametrize("fourcc, user_data, remux, tag", OLD_CODECS)
def test_codec_tags_of_old_films(tmp_path, fourcc, user_data, remux, tag):
    path = write_avi(tmp_path / "vieux.avi", fourcc, user_data)
    if remux:
        subprocess.run(["mkvmerge", "-q", "-o", str(tmp_path / "vieux.mkv"), str(path)], check=True)
        path = tmp_path / "vieux.mkv"
    a = MediaAnalyzer.analyze(path)
    assert (a.video_codec_tag, a.width, a.height) == (tag, 640, 480)


# --- health check ---------------------------------------------------------


@pytest.mark.parametrize("name", [FILM, UHD, REMUX])
def test_health_of_sound_files(name):
    healthy, message = MediaAnalyzer.check_mkv_health(FIXTURES / name)
    assert healthy is True
    assert name in message


def _write(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize(
    "make, words",
    [
        (lambda tmp: tmp / "absent.mkv", "introuvable"),
        (lambda tmp: _write(tmp / "vide.mkv", b""), "vide"),
        (lambda tmp: shutil.copyfile(FIXTURES / TRUNCATED, tmp / "t.mkv"), "tronqué"),
        (lambda tmp: shutil.copyfile(FIXTURES / CLIP, tmp / "clip.mkv"), "non Matroska"),
        (lambda tmp: _write(tmp / "texte.mkv", b"bonjour\n"), "non Matroska"),
        # EBML header that announces another document type.
        (lambda tmp: _write(tmp / "autre.mkv", bytes.fromhex("1A45DFA3 87 4282 84") + b"abcd"), "non Matroska"),
        # A DocType whose bytes are not UTF-8, shown as Python shows bytes.
        (lambda tmp: _write(tmp / "octets.mkv", bytes.fromhex("1A45DFA3 87 4282 84") + b"\xffm\\\n"),
         "non Matroska (\\xffm\\\\\\n) : octets.mkv"),
        # EBML header cut in its middle.
        (lambda tmp: _write(tmp / "entete.mkv", bytes.fromhex("1A45DFA3 9F 4282 88") + b"matr"), "illisible"),
        # Header only, no segment.
        (lambda tmp: _write(tmp / "seul.mkv", bytes.fromhex("1A45DFA3 8B 4282 88") + b"matroska"), "Segment"),
        # 16 million empty padding elements before the segment: read up to a bound, not through.
        (lambda tmp: _write(tmp / "vides.mkv", bytes.fromhex("1A45DFA3 8B 4282 88") + b"matroska"
                            + b"\xec\x80" * 16_000_000 + bytes.fromhex("18538067 82 EC80")), "Segment"),
        (lambda tmp: tmp, "pas un fichier"),
    ],
    ids=["missing", "empty", "truncated", "mp4", "text", "doctype", "doctype-bytes", "cut-header", "no-segment",
         "void-flood", "folder"],
)
def test_health_refusals(tmp_path, make, words):
    path = make(tmp_path)
    healthy, message = MediaAnalyzer.check_mkv_health(path)
    assert healthy is False
    assert words in message


def test_health_cut_at_any_point_is_refused(tmp_path):
    data = (FIXTURES / FILM).read_bytes()
    target = tmp_path / "cut.mkv"
    for size in (1, 4, 20, 60, 200, len(data) - 1):
        target.write_bytes(data[:size])
        assert MediaAnalyzer.check_mkv_health(target)[0] is False, size
    target.write_bytes(data + b"\0" * 16)  # trailing padding is harmless
    assert MediaAnalyzer.check_mkv_health(target)[0] is True


# --- cache ----------------------------------------------------------------


def test_cache_is_per_resolved_path(fixture_copy, monkeypatch):
    path = fixture_copy(FILM)
    first = MediaAnalyzer.analyze(path)
    assert MediaAnalyzer.analyze(str(path)) is first
    monkeypatch.chdir(path.parent)
    assert MediaAnalyzer.analyze(path.name) is first
    assert MediaAnalyzer.analyze(os.fsencode(path.name)) is first
    link = path.with_name("lien.mkv")
    link.symlink_to(path.name)
    assert MediaAnalyzer.analyze(link) is first
    assert MediaAnalyzer.analyze(pathlib.PurePosixPath(path.parent / "." / path.name)) is first


def test_invalidate_drops_the_cached_analysis(fixture_copy):
    path = fixture_copy(FILM)
    first = MediaAnalyzer.analyze(path)
    assert MediaAnalyzer.invalidate(str(path)) is None
    second = MediaAnalyzer.analyze(path)
    assert second is not first and second == first
    MediaAnalyzer.invalidate(path.parent / "jamais-vu.mkv")  # nothing cached: no error


def test_changed_file_is_analysed_again(fixture_copy):
    path = fixture_copy(FILM, "film.mkv")
    first = MediaAnalyzer.analyze(path)
    shutil.copyfile(FIXTURES / UHD, path)
    second = MediaAnalyzer.analyze(path)
    assert (second.resolution_tag, second.hdr_color_tag) == ("2160p", "HDR10")
    # Same size, new modification time.
    st = path.stat()
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))
    third = MediaAnalyzer.analyze(path)
    assert third is not second and third == second
    assert first.resolution_tag == "1080p"


def test_analyses_from_several_threads_agree():
    names = sorted(VIDEO_EXPECTED) * 6
    for name in VIDEO_EXPECTED:
        MediaAnalyzer.invalidate(FIXTURES / name)

    def work(name):
        MediaAnalyzer.invalidate(FIXTURES / name)
        return name, MediaAnalyzer.analyze(FIXTURES / name), MediaAnalyzer.extract_clean_raw_text(FIXTURES / name)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, names))
    for name, analysis, report in results:
        assert analysis.resolution_tag == VIDEO_EXPECTED[name][2]
        assert analysis.detected_language_tags == VIDEO_EXPECTED[name][5]
        assert report == MediaAnalyzer.extract_clean_raw_text(FIXTURES / name)


def _entry_cost(path):
    """What analysing `path` adds to the cache's count of bytes."""
    before = analyzer_module._analysis_cache_usage()[1]
    MediaAnalyzer.invalidate(path)
    MediaAnalyzer.analyze(path)
    cost = analyzer_module._analysis_cache_usage()[1] - before
    MediaAnalyzer.invalidate(path)
    return cost


def test_cache_drops_the_least_recently_used(fixture_copy, monkeypatch):
    a = fixture_copy(CLIP, "a.mp4")
    b, c = a.with_name("b.mp4"), a.with_name("c.mp4")
    os.link(a, b)
    os.link(a, c)
    # Room for two analyses of these names, not three.
    monkeypatch.setattr(analyzer_module, "ANALYSIS_CACHE_BYTES", _entry_cost(a) * 5 // 2)
    first_a, first_b = MediaAnalyzer.analyze(a), MediaAnalyzer.analyze(b)
    assert MediaAnalyzer.analyze(a) is first_a  # a is now the most recent
    first_c = MediaAnalyzer.analyze(c)  # b goes
    assert MediaAnalyzer.analyze(a) is first_a and MediaAnalyzer.analyze(c) is first_c
    again_b = MediaAnalyzer.analyze(b)  # a goes
    assert again_b is not first_b and again_b == first_b
    assert MediaAnalyzer.analyze(c) is first_c
    assert MediaAnalyzer.analyze(a) is not first_a


@pytest.mark.parametrize("shift_ns", [1, 5_000_000_000])
def test_a_file_rewritten_in_place_is_analysed_again(fixture_copy, shift_ns):
    path = fixture_copy(FILM, "film.mkv")
    first = MediaAnalyzer.analyze(path)
    st = path.stat()
    # Same size, the title changed, the modification time moved by shift_ns.
    path.write_bytes(path.read_bytes().replace(b"Le Voyage", b"Xe Voyage"))
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + shift_ns))
    assert path.stat().st_size == st.st_size
    second = MediaAnalyzer.analyze(path)
    assert second.internal_title == "Xe Voyage Immobile (2019)" and first.internal_title.startswith("Le")
    assert MediaAnalyzer.analyze(path) is second


def _links(fixture_copy, count):
    first = fixture_copy(CLIP, "lien-0000.mp4")
    paths = [first]
    for i in range(1, count):
        paths.append(first.with_name(f"lien-{i:04d}.mp4"))
        os.link(first, paths[-1])
    return paths


def test_cache_holds_an_arrival_folder_of_hundreds_of_videos(fixture_copy):
    paths = _links(fixture_copy, 300)
    first = [MediaAnalyzer.analyze(p) for p in paths]
    again = [MediaAnalyzer.analyze(p) for p in paths]
    assert all(a is b for a, b in zip(first, again))
    count, used = analyzer_module._analysis_cache_usage()
    assert count >= 300 and used <= analyzer_module.ANALYSIS_CACHE_BYTES
    assert analyzer_module.ANALYSIS_CACHE_BYTES <= 32 * 1024 * 1024


def test_cache_stays_within_its_memory_budget(fixture_copy, monkeypatch):
    paths = _links(fixture_copy, 40)
    budget = _entry_cost(paths[0]) * 10
    monkeypatch.setattr(analyzer_module, "ANALYSIS_CACHE_BYTES", budget)
    for path in paths:
        record = MediaAnalyzer.analyze(path)
        count, used = analyzer_module._analysis_cache_usage()
        assert used <= budget and count <= 10
        assert MediaAnalyzer.analyze(path) is record
    assert analyzer_module._analysis_cache_usage()[0] == 10
    # Nothing larger than the whole budget is kept, and nothing else is lost for it.
    monkeypatch.setattr(analyzer_module, "ANALYSIS_CACHE_BYTES", budget // 20)
    lone = MediaAnalyzer.analyze(paths[0])
    assert MediaAnalyzer.analyze(paths[0]) is not lone
    assert analyzer_module._analysis_cache_usage()[0] == 10


def test_cache_counts_at_least_the_memory_an_analysis_takes(fixture_copy):
    path = fixture_copy(FILM, "a" * 120 + ".mkv")
    MediaAnalyzer.analyze(fixture_copy(REMUX))  # the first call's one-time allocations
    gc.collect()
    tracemalloc.start()
    try:
        before_traced = tracemalloc.get_traced_memory()[0]
        before_counted = analyzer_module._analysis_cache_usage()[1]
        record = MediaAnalyzer.analyze(path)
        gc.collect()
        taken = tracemalloc.get_traced_memory()[0] - before_traced
    finally:
        tracemalloc.stop()
    counted = analyzer_module._analysis_cache_usage()[1] - before_counted
    assert record.audio_tracks and 0 < taken <= counted


# --- files that break MediaInfo --------------------------------------------


def _changed_copy(tmp_path, name, offset, value):
    data = bytearray((FIXTURES / name).read_bytes())
    data[offset] = value
    path = tmp_path / f"abîmé-{offset}{pathlib.Path(name).suffix}"
    path.write_bytes(data)
    return path


# (fixture, offset, new byte, what the error says). One changed byte traps
# MediaInfoLib in an endless loop or makes it crash; the mediainfo command
# does the same on these files.
BROKEN_BYTES = [
    (FILM, 4313, 0x7F, "ne répond plus après 1 s"),
]


@pytest.mark.parametrize("call", [MediaAnalyzer.analyze, MediaAnalyzer.extract_clean_raw_text])
@pytest.mark.parametrize("name, offset, value, words", BROKEN_BYTES)
def test_a_file_that_breaks_mediainfo_is_refused_and_the_next_one_works(
    tmp_path, monkeypatch, call, name, offset, value, words
):
    monkeypatch.setattr(analyzer_module, "MEDIAINFO_TIMEOUT_SEC", 1)
    path = _changed_copy(tmp_path, name, offset, value)
    assert MediaAnalyzer.check_mkv_health(path)[0] is True  # its structure is sound
    with pytest.raises(ValueError) as failure:
        call(path)
    assert words in str(failure.value) and str(failure.value).endswith(str(path))
    MediaAnalyzer.invalidate(FIXTURES / FILM)
    assert MediaAnalyzer.analyze(FIXTURES / FILM).resolution_tag == "1080p"
    assert "Le Voyage Immobile" in MediaAnalyzer.extract_clean_raw_text(FIXTURES / FILM)


# For a child: a wait until MediaInfo's helper (process `helper`) holds a
# file open, its analysis under way.
WAIT_UNTIL_ANALYSED = """
def wait_until_analysed(helper, path):
    wanted, deadline = os.path.realpath(path), time.monotonic() + 20
    while time.monotonic() < deadline:
        for fd in os.listdir(f"/proc/{helper}/fd"):
            try:
                if os.readlink(f"/proc/{helper}/fd/{fd}") == wanted:
                    return
            except OSError:
                pass
        time.sleep(0.01)
    raise SystemExit("the analysis never opened " + wanted)
"""

# For the child of the Ctrl+C test: MediaInfo's helper started (on argv[3]),
# the wait above, and a line printed at the very call of an analysis, once no
# Python code is left before it.
UNDER_WAY = """
import os, sys, threading, time
import core.analyzer as A
from core.analyzer import MediaAnalyzer
MediaAnalyzer.analyze(sys.argv[3])
helper = A._mediainfo_helper_pid()
""" + WAIT_UNTIL_ANALYSED + """
def say_when_called(frame, event, function):
    if event == "c_call" and getattr(function, "__name__", "") == "analyze":
        print("appel", flush=True)
"""


# Ctrl+C reaches the analysis that hangs, and one waiting behind another
# thread's analysis that hangs.
@pytest.mark.parametrize(
    "before, wanted",
    [
        ("", "sys.argv[1]"),
        ("threading.Thread(target=MediaAnalyzer.analyze, args=(sys.argv[1],), daemon=True).start()\n"
         "wait_until_analysed(helper, sys.argv[1])\n", "sys.argv[2]"),
    ],
    ids=["hanging", "waiting"],
)
def test_ctrl_c_stops_an_analysis_that_hangs(tmp_path, before, wanted):
    path = _changed_copy(tmp_path, FILM, 4313, 0x7F)
    code = (
        UNDER_WAY
        + before +
        "try:\n"
        "    sys.setprofile(say_when_called)\n"
        f"    MediaAnalyzer.analyze({wanted})\n"
        "except KeyboardInterrupt:\n"
        "    sys.setprofile(None)\n"
        "    print('interrompu', flush=True)\n"
    )
    env = dict(os.environ, PYTHONPATH=str(FIXTURES.parents[1]))
    child = subprocess.Popen([sys.executable, "-c", code, path, FIXTURES / CLIP, FIXTURES / FILM], env=env,
                             stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in child.stdout], daemon=True)
    reader.start()
    try:
        assert lines.get(timeout=30) == "appel\n"  # the analysis is called: nothing but it can see Ctrl+C
        child.send_signal(signal.SIGINT)
        # The default time limit is 30 s: an answer well before it comes from Ctrl+C.
        child.wait(timeout=20)
    finally:
        child.kill()
        child.wait()
        reader.join(5)
        child.stdout.close()
    assert list(lines.queue) == ["interrompu\n"]


@pytest.mark.parametrize("seconds", [float("inf"), 1e300, 10**30])
def test_a_time_limit_beyond_reason_is_no_limit(fixture_copy, monkeypatch, seconds):
    monkeypatch.setattr(analyzer_module, "MEDIAINFO_TIMEOUT_SEC", seconds)
    assert MediaAnalyzer.analyze(fixture_copy(FILM)).resolution_tag == "1080p"
    assert "Le Voyage Immobile" in MediaAnalyzer.extract_clean_raw_text(fixture_copy(FILM))


# --- one helper process for many files -----------------------------------


def _helper_pid():
    return analyzer_module._mediainfo_helper_pid()


def test_one_helper_serves_file_after_file(fixture_copy):
    MediaAnalyzer.invalidate(FIXTURES / CLIP)
    MediaAnalyzer.analyze(FIXTURES / CLIP)
    pid = _helper_pid()
    assert pid > 0
    for name in VIDEO_EXPECTED:
        path = fixture_copy(name)
        assert MediaAnalyzer.analyze(path).resolution_tag == VIDEO_EXPECTED[name][2]
        assert "General" in MediaAnalyzer.extract_clean_raw_text(path)
    assert _helper_pid() == pid


# A stand-in helper that passes each request on to the real one, except that
# it crashes on a file whose name holds "plante" and hangs on one holding
# "bloque". It notes its process id in a log when it starts.
PROXY_HELPER = """#!{python}
import os, signal, subprocess, sys, time
with open({log!r}, "a") as log:
    log.write(f"{{os.getpid()}}\\n")
real = subprocess.Popen([{real!r}], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

def frame(stream):
    length = b""
    while (c := stream.read(1)) != b":":
        if not c:
            return None
        length += c
    body = stream.read(int(length) + 1)
    return length + b":" + body

while (request := frame(sys.stdin.buffer)) is not None:
    if b"plante" in request:
        os.kill(os.getpid(), signal.SIGSEGV)
    if b"bloque" in request:
        time.sleep(600)
    real.stdin.write(request)
    real.stdin.flush()
    sys.stdout.buffer.write(frame(real.stdout))
    sys.stdout.buffer.flush()
"""


def test_helper_is_replaced_after_a_crash_and_after_a_hang(tmp_path, monkeypatch):
    log = tmp_path / "starts.log"
    helper = tmp_path / "helper.py"
    helper.write_text(PROXY_HELPER.format(python=sys.executable, log=str(log), real=analyzer_module._MEDIAINFO_HELPER))
    helper.chmod(0o755)
    monkeypatch.setattr(analyzer_module, "_MEDIAINFO_HELPER", str(helper))
    monkeypatch.setattr(analyzer_module, "MEDIAINFO_TIMEOUT_SEC", 2)
    series = ["un", "deux", "plante", "trois", "bloque", "quatre", "plante-encore", "cinq"]
    paths = {n: tmp_path / f"{n}.mkv" for n in series}
    for path in paths.values():
        shutil.copyfile(FIXTURES / FILM, path)
    pids, errors = [], {}
    for name in series:
        try:
            MediaAnalyzer.analyze(paths[name])
            pids.append(_helper_pid())
        except ValueError as error:
            errors[name] = str(error)
    assert errors == {
        "plante": f"MediaInfo s'est arrêté brutalement (signal 11) sur le fichier : {paths['plante']}",
        "bloque": f"MediaInfo ne répond plus après 2 s sur le fichier : {paths['bloque']}",
        "plante-encore": f"MediaInfo s'est arrêté brutalement (signal 11) sur le fichier : {paths['plante-encore']}",
    }
    # un, deux | trois | quatre | cinq: one helper per run of good files.
    assert pids[0] == pids[1] and len(set(pids)) == 4
    assert len(log.read_text().split()) == 4


def test_helper_holds_no_descriptor_or_folder_of_ours(tmp_path, monkeypatch, fixture_copy):
    # A descriptor left inheritable, as C code may open one, while a fresh helper starts.
    kept = tmp_path / "ouvert.txt"
    fd = os.open(kept, os.O_WRONLY | os.O_CREAT)
    os.set_inheritable(fd, True)
    try:
        link = tmp_path / "mediainfo_helper"
        link.symlink_to(analyzer_module._MEDIAINFO_HELPER)
        monkeypatch.setattr(analyzer_module, "_MEDIAINFO_HELPER", str(link))
        monkeypatch.chdir(tmp_path)
        MediaAnalyzer.analyze(fixture_copy(CLIP))
        pid = _helper_pid()
        held = [os.readlink(f"/proc/{pid}/fd/{n}") for n in os.listdir(f"/proc/{pid}/fd")]
        assert str(kept) not in held
        assert os.readlink(f"/proc/{pid}/cwd") == "/"
    finally:
        os.close(fd)


def _ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def _wait_until_ended(pid, seconds=30):
    deadline = time.monotonic() + seconds
    while not _ended(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    return _ended(pid)


# How the analysing process ends: its helper ends with it.
@pytest.mark.parametrize(
    "ending, file",
    [
        ("sys.exit(0)", FIXTURES / CLIP),
        ("os.kill(os.getpid(), signal.SIGKILL)", FIXTURES / CLIP),
        ("threading.Thread(target=lambda: M.analyze(sys.argv[2]), daemon=True).start(); "
         "wait_until_analysed(helper, sys.argv[2]); os.kill(os.getpid(), signal.SIGKILL)", "abîmé"),
    ],
    ids=["exit", "killed-idle", "killed-busy"],
)
def test_no_helper_outlives_its_process(tmp_path, ending, file):
    if file == "abîmé":
        file = _changed_copy(tmp_path, FILM, 4313, 0x7F)  # hangs MediaInfo
    # The busy helper's process is killed once the helper holds the file open:
    # the helper's own alarm (the time limit and two seconds) must end it.
    code = (
        "import os, signal, sys, threading, time\n"
        "import core.analyzer as A\n"
        "from core.analyzer import MediaAnalyzer as M\n"
        "A.MEDIAINFO_TIMEOUT_SEC = 1\n"
        "M.analyze(sys.argv[1])\n"
        "helper = A._mediainfo_helper_pid()\n"
        "print(helper, flush=True)\n"
        + WAIT_UNTIL_ANALYSED + ending + "\n"
    )
    env = dict(os.environ, PYTHONPATH=str(FIXTURES.parents[1]))
    child = subprocess.run([sys.executable, "-c", code, FIXTURES / FILM, file], env=env,
                           stdout=subprocess.PIPE, text=True, timeout=60)
    pid = int(child.stdout.split()[0])
    assert _wait_until_ended(pid)


def test_a_forked_child_gets_its_own_helper(fixture_copy):
    path = fixture_copy(FILM)
    MediaAnalyzer.invalidate(FIXTURES / CLIP)
    MediaAnalyzer.analyze(FIXTURES / CLIP)
    parent_helper = _helper_pid()
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(reader)
            MediaAnalyzer.invalidate(path)
            tag = MediaAnalyzer.analyze(path).resolution_tag
            os.write(writer, f"{tag} {_helper_pid()}".encode())
        finally:
            os._exit(0)
    os.close(writer)
    with os.fdopen(reader) as answer:
        assert select.select([answer], [], [], 60)[0], "the forked child never answered"
        tag, child_helper = answer.read().split()
    os.waitpid(child, 0)
    assert tag == "1080p" and int(child_helper) not in (0, parent_helper)
    assert _wait_until_ended(int(child_helper))
    MediaAnalyzer.invalidate(path)
    assert MediaAnalyzer.analyze(path).resolution_tag == "1080p"
    assert _helper_pid() == parent_helper


def _netstrings(*items):
    return b"".join(b"%d:%s," % (len(i), i) for i in items)


# A probe answer whose title holds bytes that are not UTF-8.
LATIN1_TITLE = b"MIH1\n" + _netstrings(
    b"probe", b"2", b"Format", b"Matroska", b"Title", b"Caf\xe9", b"0", b"0", b"0", b"end"
)


# stand-in helper script -> what the error says
@pytest.mark.parametrize(
    "script, words",
    [
        ("echo bonjour", "Réponse illisible"),
        ("exit 0", "Réponse illisible"),
        ("printf '40:MIH1\\n5:probe,1:0,'", "Réponse illisible"),  # cut in the middle of its answer
        # Two answers for one request: the stream is out of step.
        ("printf '25:MIH1\\n6:report,3:abc,3:end,,25:MIH1\\n6:report,3:abc,3:end,,'; exec sleep 60",
         "Réponse illisible"),
        ("kill -SEGV $$", "arrêté brutalement (signal 11)"),
        ("kill -KILL $$", "arrêté brutalement (signal 9)"),
        ("exec sleep 60", "ne répond plus après 0.5 s"),
    ],
    ids=["garbage", "silent", "cut", "two-answers", "segfault", "killed", "hang"],
)
@pytest.mark.parametrize("call", [MediaAnalyzer.analyze, MediaAnalyzer.extract_clean_raw_text])
def test_helper_failures_become_value_errors_naming_the_file(tmp_path, monkeypatch, script, words, call):
    helper = tmp_path / "helper.sh"
    helper.write_text("#!/bin/sh\n" + script + "\n")
    helper.chmod(0o755)
    monkeypatch.setattr(analyzer_module, "_MEDIAINFO_HELPER", str(helper))
    monkeypatch.setattr(analyzer_module, "MEDIAINFO_TIMEOUT_SEC", 0.5)
    path = tmp_path / "film.mkv"
    shutil.copyfile(FIXTURES / FILM, path)
    with pytest.raises(ValueError) as failure:
        call(path)
    assert words in str(failure.value) and str(failure.value).endswith(str(path))


def test_helper_texts_that_are_not_utf8_are_replaced(tmp_path, monkeypatch):
    answer = tmp_path / "answer"
    answer.write_bytes(_netstrings(LATIN1_TITLE))
    helper = tmp_path / "helper.sh"
    helper.write_text(f"#!/bin/sh\ncat '{answer}'\nexec sleep 60\n")
    helper.chmod(0o755)
    monkeypatch.setattr(analyzer_module, "_MEDIAINFO_HELPER", str(helper))
    path = tmp_path / "film.mkv"
    shutil.copyfile(FIXTURES / FILM, path)
    assert MediaAnalyzer.analyze(path).internal_title == "Caf\ufffd"


def test_missing_helper_is_named(tmp_path, monkeypatch):
    monkeypatch.setattr(analyzer_module, "_MEDIAINFO_HELPER", str(tmp_path / "absent"))
    with pytest.raises(OSError, match="Programme d'analyse MediaInfo inutilisable"):
        MediaAnalyzer.extract_clean_raw_text(FIXTURES / FILM)


# --- report ---------------------------------------------------------------


def test_report_is_mediainfo_text():
    report = MediaAnalyzer.extract_clean_raw_text(FIXTURES / FILM)
    lines = report.splitlines()
    assert lines[0] == "General"
    for section in ("Video", "Audio #1", "Audio #2", "Text #1", "Text #2"):
        assert section in lines
    assert any(l.startswith("Complete name") and l.endswith(str((FIXTURES / FILM).resolve())) for l in lines)
    assert any(l.startswith("Movie name") and "Le Voyage Immobile (2019)" in l for l in lines)
    assert any(l.startswith("Title") and "Forcés" in l for l in lines)
    assert "\r" not in report
    mp4 = MediaAnalyzer.extract_clean_raw_text(FIXTURES / CLIP)
    assert "MPEG-4" in mp4


def test_report_and_analysis_of_non_ascii_name_under_c_locale(fixture_copy):
    # MediaInfo opens files through the C locale's encoding; the analyser must
    # still read a French file name when the process runs with LC_ALL=C.
    path = fixture_copy(FILM, "Amélie à Noël.mkv")
    code = (
        "import sys\n"
        "from core.analyzer import MediaAnalyzer as M\n"
        "p = sys.argv[1]\n"
        "a = M.analyze(p)\n"
        "print(a.resolution_tag, a.detected_language_tags)\n"
        "print('Le Voyage Immobile' in M.extract_clean_raw_text(p))\n"
    )
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env.update(LC_ALL="C", PYTHONCOERCECLOCALE="0", PYTHONPATH=str(FIXTURES.parents[1]))
    out = subprocess.run(
        [sys.executable, "-c", code, os.fsencode(path)], env=env, capture_output=True, check=True
    ).stdout.decode()
    assert out.split("\n")[:2] == ["1080p ['MULTI', 'VFF']", "True"]


@pytest.fixture
def undecodable_film(tmp_path):
    """The film under a name whose bytes are not UTF-8, with another video beside
    it under the name those bytes read as with replacement characters."""
    folder = os.fsencode(tmp_path)
    shutil.copyfile(FIXTURES / FILM, os.path.join(folder, b"film\xe9.mkv"))
    shutil.copyfile(FIXTURES / UHD, tmp_path / "film\ufffd.mkv")
    return os.path.join(folder, b"film\xe9.mkv")


@pytest.mark.parametrize(
    "as_arg", [os.fsdecode, lambda b: b, lambda b: pathlib.Path(os.fsdecode(b))], ids=["str", "bytes", "path"]
)
def test_every_operation_on_an_undecodable_file_name(undecodable_film, as_arg):
    arg = as_arg(undecodable_film)
    MediaAnalyzer.invalidate(arg)
    a = MediaAnalyzer.analyze(arg)
    assert (a.resolution_tag, a.video_codec_tag, a.detected_language_tags) == ("1080p", "x264", ["MULTI", "VFF"])
    assert isinstance(a.file_path, pathlib.Path)
    assert os.fsencode(a.file_path) == os.fsencode(pathlib.Path(os.fsdecode(undecodable_film)).resolve())
    assert a.file_path.read_bytes() == (FIXTURES / FILM).read_bytes()
    assert MediaAnalyzer.analyze(a.file_path) is a
    healthy, message = MediaAnalyzer.check_mkv_health(arg)
    assert healthy is True and message.endswith("film\ufffd.mkv")
    report = MediaAnalyzer.extract_clean_raw_text(arg)
    assert "Le Voyage Immobile (2019)" in report and "HDR10" not in report
    (complete,) = [l for l in report.splitlines() if l.startswith("Complete name")]
    assert complete.endswith("film\ufffd.mkv")
    assert MediaAnalyzer.invalidate(arg) is None
    again = MediaAnalyzer.analyze(arg)
    assert again is not a and again == a


@pytest.mark.parametrize("call", [MediaAnalyzer.analyze, MediaAnalyzer.extract_clean_raw_text])
def test_missing_undecodable_file_name_is_shown_readably(tmp_path, call):
    with pytest.raises(FileNotFoundError, match="absent\ufffd.mkv"):
        call(os.path.join(os.fsencode(tmp_path), b"absent\xe9.mkv"))
    healthy, message = MediaAnalyzer.check_mkv_health(os.fsdecode(os.path.join(os.fsencode(tmp_path), b"absent\xe9.mkv")))
    assert healthy is False and message.endswith("absent\ufffd.mkv")


# --- argument kinds, constants, records -----------------------------------


@pytest.mark.parametrize(
    "call", [MediaAnalyzer.analyze, MediaAnalyzer.check_mkv_health, MediaAnalyzer.invalidate, MediaAnalyzer.extract_clean_raw_text]
)
@pytest.mark.parametrize("value, kind", [(None, "NoneType"), (3, "int"), (["a.mkv"], "list")])
def test_path_kind_is_checked(call, value, kind):
    with pytest.raises(TypeError, match=rf"Argument 'path' has incorrect type \(expected str or os.PathLike, got {kind}\)"):
        call(value)


def test_constants():
    assert ".mkv" in SUPPORTED_VIDEO_EXTENSIONS and ".mp4" in SUPPORTED_VIDEO_EXTENSIONS
    assert all(e.startswith(".") and e == e.lower() for e in SUPPORTED_VIDEO_EXTENSIONS)
    assert {"fr", "fre", "fra", "fr-ca", "french", "français"} <= set(LANG_FR)
    assert all(c == c.lower().strip() for c in LANG_FR)


def test_records_are_data_classes():
    for cls in (MediaAnalysis, AudioTrack, SubtitleTrack):
        assert dataclasses.is_dataclass(cls)
    a, b = MediaAnalysis(), MediaAnalysis()
    a.audio_tracks.append(AudioTrack(clean_codec="AC3"))
    assert b.audio_tracks == [] and a != b
    assert [f.name for f in dataclasses.fields(MediaAnalysis)][:13] == [
        "file_path", "internal_title", "file_size_bytes", "width", "height", "framerate",
        "video_bitrate", "resolution_tag", "hdr_color_tag", "video_codec_tag",
        "detected_language_tags", "audio_tracks", "subtitle_tracks",
    ]
    with pytest.raises(TypeError):
        MediaAnalyzer()
