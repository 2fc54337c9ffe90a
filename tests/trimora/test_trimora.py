import errno
import io
import json
import os
import shutil
import subprocess
from signal import SIGINT
import sys
import types
from pathlib import Path

import pytest
from rich.console import Console

import core.analyzer
import core.trimora as trimora
from core.analyzer import MediaAnalyzer
from core.trimora import Trimora
from tests.journals import journal_of, plant_journal

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
FILM = FIXTURES / "film_1080p_x264_multi.mkv"
# Streams of the film fixture that the files built here reuse.
_FILM_AUDIO_ID = 1
_FILM_SUBTITLE_ID = 3

needs_mkvtoolnix = pytest.mark.skipif(
    shutil.which("mkvmerge") is None or shutil.which("mkvpropedit") is None,
    reason="mkvtoolnix is not installed")


def build_mkv(path, audio, subtitles):
    """An MKV with the film's picture, then one audio track per (language,
    title) and one subtitle track per (language, title, forced), with a
    segment title and every default flag set, so the clean-up has to change
    them."""
    a, s = _FILM_AUDIO_ID, _FILM_SUBTITLE_ID
    command = ["mkvmerge", "-q", "-o", str(path), "--title", "Titre à effacer",
               "-A", "-S", str(FILM)]
    for language, title in audio:
        command += ["-D", "-S", "-a", str(a), "--language", f"{a}:{language}",
                    "--track-name", f"{a}:{title}", "--default-track-flag", f"{a}:1",
                    str(FILM)]
    for language, title, forced in subtitles:
        command += ["-D", "-A", "-s", str(s), "--language", f"{s}:{language}",
                    "--track-name", f"{s}:{title}", "--default-track-flag", f"{s}:1",
                    "--forced-display-flag", f"{s}:{int(forced)}", str(FILM)]
    # Exit status 1 only warns (the reused tracks get new UIDs).
    assert subprocess.run(command, capture_output=True).returncode in (0, 1)
    return path


def read_back(path):
    """(segment title, audio [(default, name)], subtitles [(forced, default, name)])
    as mkvmerge reads the file."""
    info = json.loads(subprocess.run(["mkvmerge", "-J", str(path)], capture_output=True,
                                     text=True, check=True).stdout)
    title = info["container"]["properties"].get("title", "")
    audio, subtitles = [], []
    for track in info["tracks"]:
        props = track["properties"]
        name = props.get("track_name")
        if track["type"] == "audio":
            audio.append((props["default_track"], name))
        elif track["type"] == "subtitles":
            subtitles.append((props["forced_track"], props["default_track"], name))
    return title, audio, subtitles


@pytest.fixture
def stand_in_tool(tmp_path):
    """Writes an executable shell script to stand in for mkvpropedit."""
    def make(body, name="fake-mkvpropedit"):
        script = tmp_path / name
        script.write_text("#!/bin/sh\n" + body + "\n", encoding="utf-8")
        script.chmod(0o755)
        return script
    return make


CANDIDATES = [
    "C:\\Program Files\\MKVToolNix\\mkvpropedit.exe",
    "C:\\Program Files (x86)\\MKVToolNix\\mkvpropedit.exe",
    "D:\\Program Files\\MKVToolNix\\mkvpropedit.exe",
    "/opt/homebrew/bin/mkvpropedit",
    "/usr/local/bin/mkvpropedit",
    "/usr/bin/mkvpropedit",
    "/Applications/MKVToolNix.app/Contents/MacOS/mkvpropedit",
]

MISSING_TOOL = ("[dim yellow]  [!] mkvpropedit introuvable : nettoyage des métadonnées "
                "ignoré.[/dim yellow]")


def rendered(markup):
    """What the module console writes for one line of markup."""
    console = Console(force_terminal=True, color_system="auto", width=148, file=io.StringIO())
    console.print(markup)
    return console.file.getvalue()


def captured(call):
    with trimora.console.capture() as capture:
        result = call()
    return result, capture.get()


class AnalyzerSpy:
    """The real analyser, with a record of the invalidations."""

    def __init__(self):
        self.invalidated = []

    def check_mkv_health(self, path):
        return MediaAnalyzer.check_mkv_health(path)

    def invalidate(self, path):
        self.invalidated.append(path)
        return MediaAnalyzer.invalidate(path)


@pytest.fixture
def spy(monkeypatch):
    spy = AnalyzerSpy()
    monkeypatch.setattr(trimora, "MediaAnalyzer", spy)
    return spy


def test_module_binds_the_analyser_and_its_console():
    assert trimora.MediaAnalyzer is MediaAnalyzer
    assert trimora.MediaAnalysis is core.analyzer.MediaAnalysis
    assert trimora.console.width == 148
    assert trimora.console.is_terminal


WORKED_EXAMPLE = (
    [("fre", "VFQ 5.1"), ("eng", "")],
    [("fre", "Forcés", False), ("fre", "Complets", False), ("eng", "SDH", False)],
    [(True, "VFQ"), (False, "VO")],
    [(True, True, "Forces"), (False, False, "Complets"), (False, False, "SDH")],
)


@needs_mkvtoolnix
@pytest.mark.parametrize("audio, subtitles, want_audio, want_subtitles", [
    pytest.param(*WORKED_EXAMPLE, id="worked-example"),
    pytest.param([("de", "Deutsch"), ("it", "")], [],
                 [(False, "Deutsch"), (False, None)], [], id="no-french-no-english-audio"),
    pytest.param([("und", "VF"), ("en", "")], [],
                 [(True, "VF"), (False, "VO")], [], id="undetermined-vf-is-default-unnamed"),
    pytest.param([("fr", "VFF"), ("fr", "VFQ 7.1"), ("fr-BE", "vfb")], [],
                 [(True, "VFF"), (False, "VFQ"), (False, "VFB")], [], id="french-variants"),
    pytest.param([("en", "English"), ("fr", "")], [],
                 [(False, "VO"), (True, "VFF")], [], id="french-beats-an-earlier-english"),
    pytest.param([("ja", ""), ("en", "Commentary"), ("en", "")], [],
                 [(False, None), (True, "VO"), (False, "VO")], [], id="first-english-when-no-french"),
    pytest.param([("fr", "")], [("fr", "Forcés", False), ("fr", "", True)],
                 [(True, "VFF")], [(False, False, "Forces"), (True, True, None)],
                 id="last-forced-french-wins"),
    pytest.param([("fr", "")], [("fr", "Complets", False), ("fr", "Full", False)],
                 [(True, "VFF")], [(False, True, "Complets"), (False, False, "Complets")],
                 id="first-full-french-is-default"),
    pytest.param([("fr", "")], [("en", "Forced", False), ("en", "SDH", True)],
                 [(True, "VFF")], [(False, False, "Forces"), (False, False, "SDH")],
                 id="non-french-forced-is-cleared"),
    pytest.param([("fr", "")], [("fr", "Release.Test", False), ("en", "WEBRip", False),
                                ("en", "by SPK", False), ("und", "VF forcés", False)],
                 [(True, "VFF")],
                 [(False, False, None), (False, False, None), (False, False, None),
                  (True, True, "Forces")],
                 id="noisy-names-cleared-and-vf-title-counts-as-french"),
    # "vf" counts as a word only, and noisy subtitle names are told by their words.
    pytest.param([("en", "VFX Commentary"), ("fr", "")], [],
                 [(False, "VO"), (True, "VFF")], [], id="vfx-title-is-no-french"),
    pytest.param([("fr", "")], [("en", "SDH (Audio Description)", False), ("en", "Latest fixes", False),
                                ("fr", "VFF", False)],
                 [(True, "VFF")],
                 [(False, False, "SDH (Audio Description)"), (False, False, "Latest fixes"),
                  (False, True, "VFF")],
                 id="rip-and-test-as-words-only"),
])
def test_clean_mkv_rewrites_the_headers(tmp_path, spy, audio, subtitles, want_audio,
                                        want_subtitles):
    path = build_mkv(tmp_path / "release.mkv", audio, subtitles)
    analysis = MediaAnalyzer.analyze(path)

    result, output = captured(lambda: Trimora().clean_mkv(path, analysis))

    assert (result, output) == (True, "")
    assert read_back(path) == ("", want_audio, want_subtitles)
    assert [str(p) for p in spy.invalidated] == [str(path.resolve())]
    # Its headers hold the clean-up now: a second one changes no byte (the tool would rewrite some).
    cleaned = path.read_bytes()
    assert captured(lambda: Trimora().clean_mkv(path, analysis)) == (True, "")
    assert path.read_bytes() == cleaned


@needs_mkvtoolnix
def test_clean_mkv_on_the_film_fixture(tmp_path):
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    assert Trimora().clean_mkv(str(path), MediaAnalyzer.analyze(path)) is True
    assert read_back(path) == ("", [(True, "VFF"), (False, "VO")],
                               [(True, True, "Forces"), (False, False, "Complets")])
    cleaned = path.read_bytes()
    MediaAnalyzer.invalidate(path)
    assert Trimora().clean_mkv(str(path), MediaAnalyzer.analyze(path)) is True
    assert path.read_bytes() == cleaned


@needs_mkvtoolnix
def test_a_file_whose_headers_differ_in_one_value_is_cleaned(tmp_path):
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    analysis = MediaAnalyzer.analyze(path)
    assert Trimora().clean_mkv(str(path), analysis) is True
    subprocess.run(["mkvpropedit", str(path), "--edit", "track:s2", "--set", "flag-default=1"],
                   capture_output=True, check=True)
    assert Trimora().clean_mkv(str(path), analysis) is True
    assert read_back(path)[2] == [(True, True, "Forces"), (False, False, "Complets")]


@needs_mkvtoolnix
@pytest.mark.parametrize("audio, subtitles, want", [
    # Codes are compared whole: Afrikaans, Frisian and Bengali are neither French nor English.
    ([("afr", ""), ("fry", "Frysk"), ("ben", ""), ("eng", "")], [],
     [["flag-default=0"], ["flag-default=0"], ["flag-default=0"], ["flag-default=1", "name=VO"]]),
    ([("fre", ""), ("fra", "VFQ"), ("fr-ca", "VFQ")], [],
     [["flag-default=1", "name=VFF"], ["flag-default=0", "name=VFQ"], ["flag-default=0", "name=VFQ"]]),
    ([("eng", "VFX Commentary"), ("fre", "")], [("fry", "", False), ("fre", "Full", False)],
     [["flag-default=0", "name=VO"], ["flag-default=1", "name=VFF"],
      ["flag-forced=0", "flag-default=0"], ["flag-forced=0", "flag-default=1", "name=Complets"]]),
    ([("fre", "")], [("eng", "WEBRip", False), ("eng", "Test", False),
                     ("eng", "SDH (Audio Description)", False), ("eng", "Latest fixes", False)],
     [["flag-default=1", "name=VFF"], ["flag-forced=0", "flag-default=0", "name="],
      ["flag-forced=0", "flag-default=0", "name="], ["flag-forced=0", "flag-default=0"],
      ["flag-forced=0", "flag-default=0"]]),
], ids=["codes-read-whole", "french-codes", "vfx-and-frisian-are-no-french", "noise-told-by-words"])
def test_track_rules_on_the_analysers_codes(tmp_path, stand_in_tool, spy, audio, subtitles, want):
    # Three-letter codes as an analyser may give them; the tool stand-in records its settings.
    record = tmp_path / "argv.txt"
    tool = stand_in_tool(f'for a in "$@"; do printf "%s\\n" "$a"; done > "{record}"')
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    analysis = types.SimpleNamespace(
        audio_tracks=[types.SimpleNamespace(language=lang, title=title) for lang, title in audio],
        subtitle_tracks=[types.SimpleNamespace(language=lang, title=title, is_forced=forced)
                         for lang, title, forced in subtitles])

    assert Trimora(str(tool)).clean_mkv(path, analysis) is True

    groups = []
    args = iter(record.read_text(encoding="utf-8").splitlines()[1:])
    for arg in args:
        if arg == "--edit":
            groups.append([])
            next(args)
        elif arg == "--set":
            groups[-1].append(next(args))
    assert groups[1:] == want


@needs_mkvtoolnix
def test_argument_list_of_the_worked_example(tmp_path, stand_in_tool, spy):
    record = tmp_path / "argv.txt"
    tool = stand_in_tool(f'for a in "$0" "$@"; do printf "%s\\n" "$a"; done > "{record}"')
    audio, subtitles = WORKED_EXAMPLE[:2]
    path = build_mkv(tmp_path / "release.mkv", audio, subtitles)

    assert Trimora(str(tool)).clean_mkv(path, MediaAnalyzer.analyze(path)) is True

    assert record.read_text(encoding="utf-8").splitlines() == [
        str(tool), str(path),
        "--edit", "info", "--set", "title=",
        "--edit", "track:a1", "--set", "flag-default=1", "--set", "name=VFQ",
        "--edit", "track:a2", "--set", "flag-default=0", "--set", "name=VO",
        "--edit", "track:s1", "--set", "flag-forced=1", "--set", "flag-default=1",
        "--set", "name=Forces",
        "--edit", "track:s2", "--set", "flag-forced=0", "--set", "flag-default=0",
        "--set", "name=Complets",
        "--edit", "track:s3", "--set", "flag-forced=0", "--set", "flag-default=0",
    ]
    assert len(spy.invalidated) == 1


@pytest.mark.parametrize("body, want, error", [
    ('echo "Erreur : piste introuvable" >&2; echo ignoré; exit 2', "Erreur : piste introuvable", True),
    ('echo "  seulement la sortie  "; exit 3', "seulement la sortie", True),
    ('echo "[bold]pas une balise[/bold]" >&2; exit 1', "[bold]pas une balise[/bold]", False),
], ids=["error", "other-status", "warnings"])
def test_non_zero_exit_prints_the_error_text(tmp_path, stand_in_tool, spy, body, want, error):
    """Exit status 1 warns, its edit made (it stands, and the analysis before it
    is stale); an error says the file cannot be released as it lies."""
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    before = path.read_bytes()
    tool = stand_in_tool(body)
    cleaner = Trimora(str(tool))

    result, output = captured(lambda: cleaner.clean_mkv(path, MediaAnalyzer.analyze(path)))

    assert result is False
    assert output == rendered("[bold yellow]  [!] Avertissement mkvpropedit sur film.mkv : "
                              + want.replace("[", "\\[") + "[/bold yellow]")
    assert path.read_bytes() == before
    assert spy.invalidated == ([] if error else [path])
    assert cleaner.stop_release == (f"mkvpropedit n'a pas pu nettoyer film.mkv ({want}) : la vidéo est gardée telle "
                                    "qu'elle était ; la release s'arrête là, sans NFO ni torrent." if error else None)
    # The next clean-up starts with nothing to say.
    cleaner.mkvpropedit_path = str(stand_in_tool("exit 0", name="quiet"))
    assert captured(lambda: cleaner.clean_mkv(path, MediaAnalyzer.analyze(path)))[0] is True
    assert cleaner.stop_release is None


@needs_mkvtoolnix
def test_an_edit_made_with_warnings_stands(tmp_path, stand_in_tool, spy):
    """mkvpropedit's exit status 1: its warnings are shown, the clean-up is no
    success, but its edit is made and stays (no journal puts the bytes back)."""
    path = film_copy(tmp_path / "film.mkv")
    tool = stand_in_tool(f'"{REAL_TOOL}" "$@" >/dev/null || exit 9\necho "Warning: avertissement simulé"; exit 1')
    cleaner = Trimora(str(tool))

    result, output = captured(lambda: cleaner.clean_mkv(path, MediaAnalyzer.analyze(path)))

    assert result is False and cleaner.stop_release is None
    assert output == rendered("[bold yellow]  [!] Avertissement mkvpropedit sur film.mkv : "
                              "Warning: avertissement simulé[/bold yellow]")
    assert read_back(path)[0] == "" and read_back(FILM)[0] != ""
    assert spy.invalidated == [path]
    assert not journal_of(path).exists()


def test_non_zero_exit_without_output_describes_the_command(tmp_path, stand_in_tool):
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    tool = stand_in_tool("exit 4")
    console = Console(record=True, width=148, file=io.StringIO())

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(trimora, "console", console)
        assert Trimora(str(tool)).clean_mkv(path, MediaAnalyzer.analyze(path)) is False

    text = " ".join(console.export_text().split())
    assert text.startswith(f"[!] Avertissement mkvpropedit sur film.mkv : Command '['{tool}', "
                           f"'{path}', '--edit', 'info'")
    assert text.endswith("' returned non-zero exit status 4.")


@pytest.mark.parametrize("timeout", [1, 1.9])
def test_time_out_stops_the_tool(tmp_path, stand_in_tool, spy, timeout):
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    tool = stand_in_tool("exec sleep 30")

    result, output = captured(
        lambda: Trimora(str(tool)).clean_mkv(path, MediaAnalyzer.analyze(path),
                                             timeout_sec=timeout))

    assert result is False
    assert output == rendered("[bold red]  [X] Timeout (1s) dépassé lors du nettoyage "
                              "mkvpropedit sur film.mkv[/bold red]")
    assert spy.invalidated == []


# An EBML header whose DocType bytes are not UTF-8.
FOREIGN_DOCTYPE = bytes.fromhex("1A45DFA3 87 4282 84") + b"\xffma\xe9"


@pytest.mark.parametrize("name, data", [("truncated.mkv", None), ("clip_720p.mp4", None),
                                        ("doctype.mkv", FOREIGN_DOCTYPE)],
                         ids=["truncated", "mp4", "doctype-bytes"])
def test_unhealthy_file_is_skipped(tmp_path, name, data):
    path = tmp_path / name
    if data is None:
        shutil.copy(FIXTURES / name, path)
    else:
        path.write_bytes(data)
    before = path.read_bytes()

    result, output = captured(lambda: Trimora().clean_mkv(path, object()))

    assert result is False
    assert output == rendered("[bold red]  [X] Fichier non-MKV ou corrompu ignoré par "
                              f"mkvpropedit : {name}[/bold red]")
    assert path.read_bytes() == before


@pytest.mark.parametrize("tool", [None, ""])
@pytest.mark.parametrize("exists", [True, False])
def test_missing_tool_is_reported_first(tmp_path, tool, exists):
    path = tmp_path / "film.mkv"
    if exists:
        shutil.copy(FILM, path)
    cleaner = Trimora()
    cleaner.mkvpropedit_path = tool

    result, output = captured(lambda: cleaner.clean_mkv(path, None))

    assert result is False
    assert output == rendered(MISSING_TOOL)


def test_missing_file_is_passed_over_silently(tmp_path):
    result, output = captured(lambda: Trimora().clean_mkv(tmp_path / "absent.mkv", None))
    assert (result, output) == (False, "")


def test_failures_outside_the_handled_ones_reach_the_caller(tmp_path):
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    with pytest.raises(AttributeError):
        Trimora().clean_mkv(path, None)
    not_executable = tmp_path / "mkvpropedit"
    not_executable.write_text("", encoding="utf-8")
    cleaner = Trimora()
    cleaner.mkvpropedit_path = str(not_executable)
    with pytest.raises(PermissionError):
        cleaner.clean_mkv(path, MediaAnalyzer.analyze(path))


def _executable(folder, name):
    folder.mkdir(exist_ok=True)
    tool = folder / name
    tool.write_text("#!/bin/sh\n", encoding="utf-8")
    tool.chmod(0o755)
    return tool


def test_custom_path_is_made_absolute_with_links_resolved(tmp_path, monkeypatch):
    tool = _executable(tmp_path / "bin", "mkvpropedit")
    link = tmp_path / "link"
    link.symlink_to(tool)
    monkeypatch.chdir(tmp_path)
    assert Trimora._resolve_mkvpropedit("link") == str(tool)
    assert Trimora(str(link)).mkvpropedit_path == str(tool)


@pytest.mark.parametrize("names, want", [
    (["mkvpropedit", "mkvpropedit.exe"], "mkvpropedit"),
    (["mkvpropedit.exe"], "mkvpropedit.exe"),
])
@pytest.mark.parametrize("custom", [None, "", "/nulle/part/mkvpropedit"])
def test_search_path_comes_next(tmp_path, monkeypatch, names, want, custom):
    folder = tmp_path / "bin"
    for name in names:
        _executable(folder, name)
    monkeypatch.setenv("PATH", str(folder))
    assert Trimora._resolve_mkvpropedit(custom) == os.path.join(str(folder), want)


def test_fixed_places_come_last(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    want = next((place for place in CANDIDATES if os.path.exists(place)), None)
    assert Trimora._resolve_mkvpropedit("/nulle/part") == want
    assert Trimora().mkvpropedit_path == want


@pytest.mark.parametrize("present, want", [([1, 2], 1), ([2], 2), ([2, 0], 0)])
def test_fixed_places_are_tried_in_order(tmp_path, monkeypatch, present, want):
    # Off Windows the Windows places are plain relative names, so they can be
    # laid in the working folder; all three come before /usr/bin.
    monkeypatch.setenv("PATH", str(tmp_path / "vide"))
    monkeypatch.chdir(tmp_path)
    for index in present:
        (tmp_path / CANDIDATES[index]).write_text("", encoding="utf-8")
    assert Trimora._resolve_mkvpropedit(None) == CANDIDATES[want]


@pytest.mark.parametrize("call, message", [
    (lambda: Trimora(5), "Argument 'mkvpropedit_path' has incorrect type (expected str, got int)"),
    (lambda: Trimora._resolve_mkvpropedit(b"x"),
     "Argument 'custom_path' has incorrect type (expected str, got bytes)"),
    (lambda: Trimora().clean_mkv(FILM, None, timeout_sec="60"),
     "Argument 'timeout_sec' has incorrect type (expected int, got str)"),
])
def test_argument_kinds_are_checked(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@needs_mkvtoolnix
def test_clean_mkv_on_a_name_whose_bytes_are_not_utf8(tmp_path, spy):
    path = Path(os.fsdecode(bytes(tmp_path) + b"/Film.\xe9t\xe9.mkv"))
    shutil.copy(FILM, path)
    analysis = MediaAnalyzer.analyze(path)

    result, output = captured(lambda: Trimora().clean_mkv(str(path), analysis))

    assert (result, output) == (True, "")
    assert read_back(path)[0] == ""
    assert [bytes(p) for p in spy.invalidated] == [bytes(path)]


@needs_mkvtoolnix
def test_time_limit_beyond_64_bits_gets_the_hosts_answer(tmp_path, stand_in_tool, spy):
    path = tmp_path / "film.mkv"
    shutil.copy(FILM, path)
    analysis = MediaAnalyzer.analyze(path)
    with pytest.raises(OverflowError) as host:
        subprocess.run(["true"], capture_output=True, timeout=2**70)
    with pytest.raises(OverflowError) as ours:
        Trimora(str(stand_in_tool("exit 0"))).clean_mkv(path, analysis, timeout_sec=2**70)
    assert str(ours.value) == str(host.value)


# ---- Interrupted and failed edits leave the file as it was ----------------

REAL_TOOL = shutil.which("mkvpropedit")
LONG = "x" * 3000


def clean_with(tool, path, analysis):
    """(result, console output) of a clean-up run with `tool`."""
    return captured(lambda: Trimora(str(tool)).clean_mkv(path, analysis))


def relocated_copy(path):
    """The film with its track headers moved past the clusters, as an earlier
    edit that outgrew their room leaves them."""
    shutil.copy(FILM, path)
    subprocess.run([REAL_TOOL, str(path), "--edit", "track:a1", "--set", f"name={LONG}"],
                   check=True, capture_output=True)
    return path


def with_attachment(path):
    """The film with an attachment between the headers and the clusters."""
    cover = path.with_name("cover.bin")
    cover.write_bytes(os.urandom(200000))
    subprocess.run(["mkvmerge", "-q", "-o", str(path), "--attachment-mime-type",
                    "application/octet-stream", "--attach-file", str(cover), str(FILM)],
                   check=True)
    cover.unlink()
    return path


def with_trailing_bytes(path):
    """The film followed by bytes outside its segment."""
    shutil.copy(FILM, path)
    with open(path, "ab") as f:
        f.write(os.urandom(100000))
    return path


def film_copy(path):
    shutil.copy(FILM, path)
    return path


@needs_mkvtoolnix
@pytest.mark.parametrize("make", [film_copy, relocated_copy, with_attachment, with_trailing_bytes],
                         ids=["film", "headers-after-the-clusters", "attachment", "bytes-after-the-segment"])
@pytest.mark.parametrize("edits", [
    '"$@"',
    f'"$1" --edit info --set title={LONG} --edit track:a2 --set name={LONG}',
    '"$1" --edit track:a1 --set name=court --edit info --set title=',
], ids=["the-cleaners-edits", "headers-outgrow-their-room", "headers-shrink"])
def test_failed_edit_puts_back_every_byte_the_tool_wrote(tmp_path, stand_in_tool, spy, make,
                                                         edits):
    path = make(tmp_path / "film.mkv")
    before, stat_before = path.read_bytes(), path.stat()
    # The real tool makes its edits, which may move headers to the end or cut
    # the file short; then it fails.
    tool = stand_in_tool(f'"{REAL_TOOL}" {edits} >/dev/null || exit 9\n'
                         'echo "Error: échec simulé"; exit 2')

    result, output = clean_with(tool, path, MediaAnalyzer.analyze(path))

    assert result is False
    assert output == rendered("[bold yellow]  [!] Avertissement mkvpropedit sur film.mkv : "
                              "Error: échec simulé[/bold yellow]")
    assert path.read_bytes() == before
    assert path.stat().st_mtime_ns == stat_before.st_mtime_ns
    assert sorted(os.listdir(tmp_path)) == sorted(["film.mkv", tool.name])
    assert spy.invalidated == []


GARBAGE_IN_THE_HEADERS = ('printf "%0300d" 0 | dd of="$1" bs=1 seek=60 conv=notrunc '
                          '2>/dev/null\n')


@needs_mkvtoolnix
@pytest.mark.parametrize("ending", ["kill -9 $$", "exit 2"], ids=["killed", "fails"])
def test_tool_stopped_mid_write_leaves_the_file_as_it_was(tmp_path, stand_in_tool, spy, ending):
    path = film_copy(tmp_path / "film.mkv")
    before = path.read_bytes()
    analysis = MediaAnalyzer.analyze(path)
    tool = stand_in_tool(f'"{REAL_TOOL}" "$@" >/dev/null\n{GARBAGE_IN_THE_HEADERS}{ending}')

    assert Trimora(str(tool)).clean_mkv(path, analysis) is False

    assert path.read_bytes() == before
    assert not journal_of(path).exists()
    # Whole again: the real tool edits it.
    assert Trimora().clean_mkv(path, analysis) is True
    assert read_back(path)[0] == ""


KILLED_DURING_THE_EDIT = """
import sys
from core.analyzer import MediaAnalyzer
from core.trimora import Trimora
from tests.journals import journal_of, plant_journal
path, tool = sys.argv[1:3]
Trimora(tool).clean_mkv(path, MediaAnalyzer.analyze(path))
print("survived")
"""


def killed_during_the_edit(path, stand_in_tool):
    """Runs a clean-up in a child process that is killed while the tool
    writes: the file is left damaged, with its journal beside it."""
    tool = stand_in_tool(f'"{REAL_TOOL}" "$@" >/dev/null\n{GARBAGE_IN_THE_HEADERS}'
                         'kill -9 $PPID', name="killing-mkvpropedit")
    child = subprocess.run([sys.executable, "-c", KILLED_DURING_THE_EDIT, str(path), str(tool)],
                           capture_output=True, text=True, timeout=60,
                           cwd=Path(__file__).parents[2])
    assert child.returncode == -9, child.stderr
    assert journal_of(path).exists()


@needs_mkvtoolnix
def test_journal_of_a_killed_process_is_restored_at_the_next_clean(tmp_path, stand_in_tool, spy):
    path = film_copy(tmp_path / "film.mkv")
    before = path.read_bytes()
    killed_during_the_edit(path, stand_in_tool)
    damaged = path.read_bytes()
    assert damaged != before
    assert subprocess.run([REAL_TOOL, str(path), "--edit", "info", "--set", "title="],
                          capture_output=True).returncode != 0
    # A stand-in that changes nothing shows what the recovery alone did.
    unchanged = stand_in_tool("exit 0")

    result, output = clean_with(unchanged, path, MediaAnalyzer.analyze(FILM))

    assert result is True
    assert output == rendered("[bold yellow]  [!] Nettoyage interrompu de film.mkv : fichier "
                              "remis dans son état d'avant.[/bold yellow]")
    assert path.read_bytes() == before
    assert not journal_of(path).exists()
    # The analysis cached for the damaged bytes is dropped, then the one of the edit.
    assert [str(p) for p in spy.invalidated] == [str(path)] * 2
    assert Trimora().clean_mkv(path, MediaAnalyzer.analyze(path)) is True
    assert read_back(path) == ("", [(True, "VFF"), (False, "VO")],
                               [(True, True, "Forces"), (False, False, "Complets")])


CLEANS_WITH_A_SLOW_TOOL = """
import sys
from core.analyzer import MediaAnalyzer
from core.trimora import Trimora
path, tool = sys.argv[1:3]
print(Trimora(tool).clean_mkv(path, MediaAnalyzer.analyze(path)))
"""

EDIT_RUNNING_ELSEWHERE = ("[bold yellow]  [!] Nettoyage de film.mkv en cours dans un autre processus : "
                          "fichier laissé tel quel.[/bold yellow]")


@needs_mkvtoolnix
@pytest.mark.parametrize("meanwhile, answer", [
    (lambda path: trimora.recover_interrupted(path), False),
    (lambda path: list(trimora.recover_folder(path.parent)), []),
    (lambda path: trimora.recover_interrupted(path, dry_run=True), False),
    (lambda path: Trimora().clean_mkv(path, MediaAnalyzer.analyze(FILM)), False),
], ids=["recovery", "folder-recovery", "dry-run", "another-clean-up"])
def test_the_journal_of_a_clean_up_still_running_elsewhere_is_left_to_it(tmp_path, stand_in_tool, meanwhile,
                                                                         answer):
    """Process A cleans with a tool that has made its edits and waits; process
    B (the test) must not apply A's journal under the running tool."""
    path = film_copy(tmp_path / "film.mkv")
    started, go = tmp_path / "started", tmp_path / "go"
    os.mkfifo(started)
    os.mkfifo(go)
    tool = stand_in_tool(f'"{REAL_TOOL}" "$@" >/dev/null\necho started > "{started}"\nread line < "{go}"')
    child = subprocess.Popen([sys.executable, "-c", CLEANS_WITH_A_SLOW_TOOL, str(path), str(tool)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             cwd=Path(__file__).parents[2])
    try:
        with open(started, encoding="utf-8") as signal:
            assert signal.read() == "started\n"
        edited = path.read_bytes()
        assert journal_of(path).exists()

        result, output = captured(lambda: meanwhile(path))

        assert result == answer
        assert output == rendered(EDIT_RUNNING_ELSEWHERE)
        assert path.read_bytes() == edited
        assert journal_of(path).exists()
    finally:
        # Held open for reading and writing until the child ends, the line
        # waits in the pipe for the tool, however late it opens its end.
        release = os.open(go, os.O_RDWR)
        try:
            os.write(release, b"go\n")
            out, err = child.communicate(timeout=60)
        finally:
            os.close(release)
    assert (out, child.returncode) == ("True\n", 0), err
    assert not journal_of(path).exists()
    assert read_back(path)[0] == ""


@needs_mkvtoolnix
@pytest.mark.skipif(shutil.which("flock") is None, reason="util-linux flock is not installed")
def test_a_launcher_killed_alone_takes_its_tool_and_the_lock_with_it(tmp_path, stand_in_tool):
    """The launcher is killed alone (not its group) while the tool writes,
    and the clean-up is run again at once: the video ends cleaned, never
    restored under a tool that goes on writing."""
    path = film_copy(tmp_path / "film.mkv")
    (tmp_path / "reference").mkdir()
    cleaned = film_copy(tmp_path / "reference" / "film.mkv")
    assert Trimora(REAL_TOOL).clean_mkv(cleaned, MediaAnalyzer.analyze(cleaned)) is True
    started, go = tmp_path / "started", tmp_path / "go"
    os.mkfifo(started)
    os.mkfifo(go)
    # Edits, damages the headers, says so, then writes once more when told.
    tool = stand_in_tool(f'exec 3<>"{go}"\n"{REAL_TOOL}" "$@" >/dev/null\n{GARBAGE_IN_THE_HEADERS}'
                         f'echo $$ > "{started}"\nread line <&3\n'
                         'printf MIXED | dd of="$1" bs=1 seek=60 conv=notrunc 2>/dev/null\n'
                         f'echo written > "{started}"')
    launcher = subprocess.Popen([sys.executable, "-c", CLEANS_WITH_A_SLOW_TOOL, str(path), str(tool)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                cwd=Path(__file__).parents[2])
    with open(started, encoding="utf-8") as signal:
        assert signal.read().strip().isdigit()
    launcher.kill()
    assert launcher.wait(timeout=60) == -9
    # Whoever still holds the edit lock is done with the video once it is free.
    subprocess.run(["flock", str(path), "true"], check=True, timeout=60)

    result, output = clean_with(REAL_TOOL, path, MediaAnalyzer.analyze(FILM))

    # A tool that outlived its launcher writes now, after the clean-up.
    try:
        still_there = os.open(go, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as gone:
        assert gone.errno == errno.ENXIO
    else:
        os.write(still_there, b"go\n")
        os.close(still_there)
        with open(started, encoding="utf-8") as signal:
            signal.read()
    assert result is True
    assert output == rendered("[bold yellow]  [!] Nettoyage interrompu de film.mkv : fichier "
                              "remis dans son état d'avant.[/bold yellow]")
    assert path.read_bytes() == cleaned.read_bytes()
    assert not journal_of(path).exists()


@needs_mkvtoolnix
def test_ctrl_c_stops_the_tool_at_once_and_leaves_the_file_as_it_was(tmp_path, stand_in_tool):
    """Ctrl+C reaches the launcher alone (a supervisor's `kill -INT`) while the
    tool has damaged the headers and waits: the tool is stopped then, not when
    it would end, and the file is put back before the interruption goes on."""
    path = film_copy(tmp_path / "film.mkv")
    before = path.read_bytes()
    started, go = tmp_path / "started", tmp_path / "go"
    os.mkfifo(started)
    os.mkfifo(go)
    tool = stand_in_tool(f'exec 3<>"{go}"\n"{REAL_TOOL}" "$@" >/dev/null\n{GARBAGE_IN_THE_HEADERS}'
                         f'echo $$ > "{started}"\nread line <&3')
    launcher = subprocess.Popen([sys.executable, "-c", CLEANS_WITH_A_SLOW_TOOL, str(path), str(tool)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                cwd=Path(__file__).parents[2])
    try:
        with open(started, encoding="utf-8") as signal:
            tool_pid = int(signal.read())
        assert path.read_bytes() != before
        launcher.send_signal(SIGINT)
        out, err = launcher.communicate(timeout=60)
    finally:
        launcher.kill()
        launcher.wait()
    assert launcher.returncode == -SIGINT and err.rstrip().endswith("KeyboardInterrupt"), err
    assert out == ""
    with pytest.raises(ProcessLookupError):
        os.kill(tool_pid, 0)
    assert path.read_bytes() == before
    assert not journal_of(path).exists()


@needs_mkvtoolnix
@pytest.mark.parametrize("make", [with_attachment, with_trailing_bytes],
                         ids=["attachment", "bytes-after-the-segment"])
def test_journal_keeps_what_the_tool_may_rewrite_only(tmp_path, stand_in_tool, make):
    path = make(tmp_path / "film.mkv")
    killed_during_the_edit(path, stand_in_tool)
    # Headers, seek index, cues and tags: a few kilobytes beside 100 kB or more left alone.
    assert journal_of(path).stat().st_size < 20000


# ---- Only a journal this installation wrote for the video is applied -------

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
import _common_probe as probe  # noqa: E402

def sealed(payload):
    """This installation's seal (its secret is in the user's data folder)."""
    return probe.tag_with(probe.secret_in(probe.user_data_folder()), "journal", payload).encode()


def planted(seal=None, **fields):
    """A journal beside the film; each field is a value or made from the film's bytes."""
    def make(path, tmp_path, stand_in_tool):
        data = path.read_bytes()
        plant_journal(path, seal=seal, **{key: value(data) if callable(value) else value
                                          for key, value in fields.items()})
    return make


def killed_then(spoil):
    """The journal of a clean-up of `film.mkv` killed in a child process, the
    film whole again (its media are the same), then `spoil`."""
    def make(path, tmp_path, stand_in_tool):
        killed_during_the_edit(path, stand_in_tool)
        shutil.copy(FILM, path)
        spoil(path, tmp_path)
    return make


def _other_video(path, tmp_path):
    shutil.copy(FIXTURES / "uhd_2160p_x265_hdr10.mkv", path)


def _cut_short(path, tmp_path):
    with open(path, "r+b") as f:
        f.truncate(30000)


def _torn_journal(path, tmp_path):
    journal = journal_of(path)
    journal.write_bytes(journal.read_bytes()[:-10])


def _journal_beside_another_name(path, tmp_path):
    other = tmp_path / "autre.mkv"
    shutil.copy(FILM, other)
    journal_of(other).write_bytes(journal_of(path).read_bytes())


def _link_to_a_journal_of_ours(path, tmp_path):
    ours = tmp_path / "ailleurs"
    ours.mkdir()
    os.rename(journal_of(path), ours / journal_of(path).name)
    journal_of(path).symlink_to(ours / journal_of(path).name)


def _someone_elses(path, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("giving a file away needs root")
    os.chown(journal_of(path), 65534, 65534)


def _fifo(path, tmp_path, stand_in_tool):
    os.mkfifo(journal_of(path))


def _sparse_2_gib(path, tmp_path, stand_in_tool):
    with open(journal_of(path), "wb") as f:
        f.truncate(2 << 30)


FIRST_1000 = lambda data: [(0, data[:1000])]  # noqa: E731
FIRST_AND_LAST_64 = lambda data: [(0, data[:64]), (len(data) - 64, data[-64:])]  # noqa: E731


CUT_SHORT = "[bold red]  [X] Fichier non-MKV ou corrompu ignoré par mkvpropedit : film.mkv[/bold red]"


@needs_mkvtoolnix
@pytest.mark.parametrize("prepare, victim, reason", [
    # Written by this installation for another file, or damaged since.
    (killed_then(_other_video), "film.mkv", "le contenu du fichier n'est pas celui qu'il décrit"),
    (killed_then(_cut_short), "film.mkv", ("le fichier est plus court que ce qu'il décrit", CUT_SHORT)),
    (killed_then(_torn_journal), "film.mkv", "il ne porte pas le sceau de cette installation"),
    (killed_then(_journal_beside_another_name), "autre.mkv", "il décrit un autre fichier (« film.mkv »)"),
    (killed_then(_link_to_a_journal_of_ours), "film.mkv", "c'est un lien symbolique"),
    (killed_then(_someone_elses), "film.mkv", "il appartient à un autre utilisateur"),
    # Planted beside a download.
    (planted(size=1000), "film.mkv", "il ne porte pas le sceau de cette installation"),
    (planted(size=1000, witnesses=FIRST_1000), "film.mkv", "il ne porte pas le sceau de cette installation"),
    (planted(size=len, witnesses=FIRST_AND_LAST_64, kept=lambda data: [(300, os.urandom(2000))]),
     "film.mkv", "il ne porte pas le sceau de cette installation"),
    (_fifo, "film.mkv", "ce n'est pas un fichier ordinaire"),
    (_sparse_2_gib, "film.mkv", "il est trop grand pour être un des nôtres"),
    # Sealed, yet it would take bytes of the video away.
    (planted(size=1000, seal=sealed), "film.mkv", "il ne porte aucun témoin du fichier"),
    (planted(size=1000, witnesses=FIRST_1000, seal=sealed), "film.mkv",
     "la taille qu'il donne couperait les données vidéo du fichier"),
], ids=["another-video", "cut-short", "torn-journal", "another-name", "link", "another-owner",
        "no-witness", "own-first-bytes-as-witness", "junk-over-the-header", "fifo", "sparse-2-gib",
        "sealed-no-witness", "sealed-size-short-of-the-media"])
def test_a_refused_journal_leaves_the_video_as_it_lies_and_blocks_no_clean_up(
        tmp_path, stand_in_tool, spy, prepare, victim, reason):
    # A reason with a line after it: the clean-up that goes on stops on the video itself.
    reason, then = reason if isinstance(reason, tuple) else (reason, None)
    path = film_copy(tmp_path / "film.mkv")
    prepare(path, tmp_path, stand_in_tool)
    target = tmp_path / victim
    journal = journal_of(target)
    linked_to = journal.resolve() if journal.is_symlink() else None
    kept = linked_to.read_bytes() if linked_to else None
    before = target.read_bytes()
    ran = tmp_path / "ran"
    tool = stand_in_tool(f'cmp -s "$1" "{target}.avant" && touch "{ran}"')
    shutil.copy(target, f"{target}.avant")

    result, output = clean_with(tool, target, MediaAnalyzer.analyze(FILM))

    assert output == rendered(f"[bold yellow]  [!] Journal de nettoyage refusé : {journal} ({reason}) ; "
                              f"{victim} est laissé tel quel.[/bold yellow]") + (then and rendered(then) or "")
    assert target.read_bytes() == before
    if then:
        assert result is False and not ran.exists()
        return
    # The clean-up then runs on the video as it lay, and its own journal took the name.
    assert result is True and ran.exists()
    assert not os.path.lexists(journal)
    if linked_to:
        assert linked_to.read_bytes() == kept


def test_a_refused_journal_is_named_once_while_it_stays_as_it_is(tmp_path, spy):
    """The launcher and the processor both put a video back before reading it,
    and the autopilot looks again at a waiting video at every cycle: one line
    names a refused journal, and another only once that file has changed."""
    path = film_copy(tmp_path / "film.mkv")
    before = path.read_bytes()
    journal = plant_journal(path)
    line = rendered(f"[bold yellow]  [!] Journal de nettoyage refusé : {journal} (il ne porte pas le sceau de "
                    f"cette installation) ; film.mkv est laissé tel quel.[/bold yellow]")

    seen = [captured(lambda: trimora.recover_interrupted(path)) for _ in range(3)]
    assert seen == [(False, line), (False, ""), (False, "")]
    assert captured(lambda: trimora.recover_interrupted(path, dry_run=True)) == (False, "")

    plant_journal(path, witnesses=[(0, before[:64])])
    assert captured(lambda: trimora.recover_interrupted(path)) == (False, line)
    assert path.read_bytes() == before


@needs_mkvtoolnix
def test_an_edit_whose_journal_could_not_be_read_back_is_not_made(tmp_path, stand_in_tool, spy):
    """Journals are read back through a bounded reader: headers larger than
    that bound (here 1.2 MB of tags) would make an edit that no journal undoes."""
    path = film_copy(tmp_path / "film.mkv")
    tags = tmp_path / "tags.xml"
    tags.write_text('<?xml version="1.0"?><Tags><Tag><Targets/>' + "".join(
        f"<Simple><Name>N{i}</Name><String>{'x' * 1000}</String></Simple>" for i in range(1200))
        + "</Tag></Tags>", encoding="utf-8")
    subprocess.run([REAL_TOOL, str(path), "--tags", f"global:{tags}"], check=True, capture_output=True)
    before = path.read_bytes()
    ran = tmp_path / "ran"

    result, output = clean_with(stand_in_tool(f'touch "{ran}"'), path, MediaAnalyzer.analyze(path))

    assert output == rendered("[bold red]  [X] Nettoyage mkvpropedit ignoré sur film.mkv : son journal serait trop "
                              "grand pour être relu, la modification ne pourrait pas être annulée[/bold red]")
    assert result is False and not ran.exists()
    assert path.read_bytes() == before and not journal_of(path).exists()


@needs_mkvtoolnix
def test_warning_shows_the_tools_error_line(tmp_path, spy):
    path = film_copy(tmp_path / "film.mkv")
    before = path.read_bytes()
    analysis = MediaAnalyzer.analyze(path)
    # One audio track more than the file holds: the tool refuses the edit.
    extra = types.SimpleNamespace(audio_tracks=[*analysis.audio_tracks, analysis.audio_tracks[0]],
                                  subtitle_tracks=analysis.subtitle_tracks)

    console = Console(record=True, width=148, file=io.StringIO())

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(trimora, "console", console)
        assert Trimora().clean_mkv(path, extra) is False

    text = " ".join(console.export_text().split())
    # The tool's own words, after its progress lines: the error about the third audio track.
    assert text.startswith("[!] Avertissement mkvpropedit sur film.mkv : Error: ")
    assert "'a3'" in text and "analyzed" not in text
    assert path.read_bytes() == before


@needs_mkvtoolnix
def test_file_whose_layout_cannot_be_read_is_not_edited(tmp_path, stand_in_tool, spy):
    path = film_copy(tmp_path / "film.mkv")
    data = bytearray(path.read_bytes())
    # The first mention of the track headers' ID is the seek index's, the second the element.
    tracks = data.index(bytes.fromhex("1654AE6B"), data.index(bytes.fromhex("1654AE6B")) + 1)
    data[tracks:tracks + 8] = bytes(8)  # the track headers' ID and size: no element starts there
    path.write_bytes(bytes(data))
    ran = tmp_path / "ran"
    tool = stand_in_tool(f'touch "{ran}"')

    result, output = clean_with(tool, path, MediaAnalyzer.analyze(FILM))

    assert result is False
    assert output == rendered("[bold red]  [X] Nettoyage mkvpropedit ignoré sur film.mkv : "
                              "structure Matroska illisible, la modification ne pourrait pas "
                              "être annulée[/bold red]")
    assert path.read_bytes() == bytes(data)
    assert not ran.exists()
    assert sorted(os.listdir(tmp_path)) == sorted(["film.mkv", tool.name])
