"""display_summary recorded from the module console at width 148."""
import html
import re
from pathlib import Path

import pytest

import core.processor as processor
from core.analyzer import AudioTrack, MediaAnalysis, SubtitleTrack
from core.cinezo import CinezoMedia

GiB = 1073741824
NAME = "Le.Voyage.Immobile.2019.MULTI.1080p.BLURAY.x264-ZORVAN"


@pytest.fixture
def clipboard(monkeypatch, screen):
    """The clipboard answers as told and records when it was called."""
    calls = []

    def copy(text):
        calls.append((text, screen.export_text(clear=False)))
        return copy.answer
    copy.answer = True
    copy.calls = calls
    monkeypatch.setattr(processor, "_copy_to_clipboard", copy)
    return copy


@pytest.fixture
def proc(make_processor):
    return make_processor()


def analysis(**fields):
    base = dict(file_size_bytes=61465, width=1920, height=1080, framerate=24.0,
                resolution_tag="1080p", hdr_color_tag="SDR", video_codec_tag="x264",
                audio_tracks=[AudioTrack(language="fr", title="", clean_codec="AC3", channel_str="5.1")],
                subtitle_tracks=[SubtitleTrack(language="fr", title="Complets")])
    base.update(fields)
    return MediaAnalysis(**base)


def media(title="Le Voyage Immobile", year=2019, imdb="tt4242424"):
    return CinezoMedia(cinezo_id=4242, title_fr=title, year=year, imdb_id=imdb)


def show(proc, screen, dry_run=False, cinezo=None, **fields):
    proc.display_summary(NAME, analysis(**fields), cinezo, Path("/x/in/" + NAME + ".mkv"),
                         Path("/x/ws/" + NAME + ".nfo"), Path("/x/ws/" + NAME + ".torrent"),
                         dry_run=dry_run)
    # HTML, not ANSI: rich keeps a style's first ANSI rendering, whatever
    # console later draws it.
    styled = screen.export_html(clear=False, inline_styles=True)
    return screen.export_text(), styled


def cells(text):
    """The text inside the borders, one stripped piece per cell line."""
    pieces = (piece.strip(" ─") for line in text.splitlines()
              for piece in re.split("[│╭╮╰╯├┤┬┴┼]", line))
    return [piece for piece in pieces if piece]


def right_column(text):
    """The right cell's lines of the two-column technical table."""
    return [line.split("│")[2].strip() for line in text.splitlines()
            if line.count("│") == 3 and line.split("│")[2].strip()]


def styled_as(styled, text):
    """The inline style of the first span that starts with `text`."""
    match = re.search(r'<span style="([^"]*)">' + re.escape(html.escape(text, quote=False)), styled)
    return match and match.group(1)


@pytest.mark.parametrize("dry_run, title, colour", [
    (True, "[+] SIMULATION (DRY-RUN) [+]", processor.C_YELLOW),
    (False, "[+] RELEASE OFFICIELLE Vexa [+]", processor.C_GREEN),
])
def test_status_panel(proc, screen, clipboard, dry_run, title, colour):
    text, styled = show(proc, screen, dry_run=dry_run)
    lines = text.splitlines()
    assert lines[0] == ""
    assert lines[1].startswith("╭") and lines[7].startswith("╰")
    assert lines[3].strip("│ ") == title and lines[5].strip("│ ") == NAME
    assert lines[3].index(title) == (148 - len(title)) // 2
    assert f"color: {colour}" in styled_as(styled, "╭")
    assert f"color: {colour}" in styled_as(styled, title)
    assert [c for c in cells(text) if c.startswith(NAME + ".")] == [
        NAME + ".mkv", NAME + ".nfo", NAME + ".torrent"]
    assert clipboard.calls[0][0] == NAME


@pytest.mark.parametrize("record, line", [
    (None, "Média CINEZO  : Non identifié"),
    (media(), "Média CINEZO  : Le Voyage Immobile (2019) - IMDb: tt4242424"),
    (media(year=0, imdb=""), "Média CINEZO  : Le Voyage Immobile"),
    (media(year=None, imdb=None), "Média CINEZO  : Le Voyage Immobile"),
    (media(title="", year=2001, imdb=None), "Média CINEZO  :  (2001)"),
    (media(title="Titre [bold]x[/bold]", year=None, imdb=None), "Média CINEZO  : Titre [bold]x[/bold]"),
])
def test_identification_line(proc, screen, clipboard, record, line):
    text, _ = show(proc, screen, cinezo=record)
    assert line in cells(text)


@pytest.mark.parametrize("size, total, pieces", [
    (GiB, "1.00 GiB", "2.0 MiB"), (GiB - 1, "1024.00 MiB", "1.0 MiB"),
    (8 * GiB, "8.00 GiB", "16.0 MiB"), (3 * GiB, "3.00 GiB", "8.0 MiB"), (0, "0.00 MiB", "1.0 MiB"),
])
def test_sizes(proc, screen, clipboard, size, total, pieces):
    text, _ = show(proc, screen, file_size_bytes=size)
    assert f"Poids Total : {total} (Pièces: {pieces})" in cells(text)


@pytest.mark.parametrize("rate, shown", [(23.976, "23.98"), (25, "25.00"), (29.97, "29.97")])
def test_picture_lines(proc, screen, clipboard, rate, shown):
    text, styled = show(proc, screen, framerate=rate, width=3840, height=1600,
                        resolution_tag="2160p", hdr_color_tag="HDR10", video_codec_tag="x265")
    assert f"Définition  : 3840x1600 @ {shown} fps" in cells(text)
    assert "Format      :  2160p   HDR10   x265" in cells(text)
    assert "Conformité  : [OK] Conforme 100% (Diri Doruzuze OK)" in cells(text)


def audio(language, title="", codec="AC3", channels="5.1"):
    return AudioTrack(language=language, title=title, clean_codec=codec, channel_str=channels)


@pytest.mark.parametrize("track, line, colour", [
    (audio("fre"), "[FRE] AC3 5.1", processor.C_YELLOW),
    (audio("French"), "[FR] AC3 5.1", processor.C_PRIMARY),
    (audio("fr"), "[FR] AC3 5.1", processor.C_PRIMARY),
    (audio(""), "[?] AC3 5.1", processor.C_YELLOW),
    (audio(None), "[?] AC3 5.1", processor.C_YELLOW),
    (audio("en", title="AC3"), "[EN] AC3 5.1", processor.C_YELLOW),
    (audio("en", title="DTS 5.1", codec="DTS"), "[EN] DTS 5.1", processor.C_YELLOW),
    (audio("en", title="ac3"), "[EN] AC3 5.1 (ac3)", processor.C_YELLOW),
    (audio("en", title="Commentaire [réalisateur]"), "[EN] AC3 5.1 (Commentaire [réalisateur])",
     processor.C_YELLOW),
])
def test_audio_lines(proc, screen, clipboard, track, line, colour):
    text, styled = show(proc, screen, audio_tracks=[track])
    right = right_column(text)
    assert right[right.index("Pistes Audio :") + 1] == line
    flag = line.split(" ")[0]
    assert styled_as(styled, flag) == f"color: {colour}; text-decoration-color: {colour}; font-weight: bold"


def subtitle(language, title="", forced=False):
    return SubtitleTrack(language=language, title=title, is_forced=forced)


@pytest.mark.parametrize("tracks, lines", [
    ([subtitle("fre"), subtitle("fra", "SDH"), subtitle("fr", "SDH")], ["[FR] Complets, SDH"]),
    ([subtitle("fr", forced=True), subtitle("fr")], ["[FR] Forcés, Complets"]),
    ([subtitle("eng"), subtitle("ben", "Bengali")], ["[EN] Complets, Bengali"]),
    ([subtitle("ger"), subtitle(None, "Inconnu"), subtitle("ger")],
     ["GER (Complets), ? (Inconnu)"]),
    ([subtitle("ger"), subtitle("eng", forced=True), subtitle("fre")],
     ["[FR] Complets", "[EN] Forcés", "GER (Complets)"]),
    ([], ["Aucun sous-titre"]),
])
def test_subtitle_groups(proc, screen, clipboard, tracks, lines):
    text, _ = show(proc, screen, subtitle_tracks=tracks)
    right = right_column(text)
    start = right.index("Sous-Titres  :") + 1
    assert right[start:start + len(lines)] == lines


def test_no_audio_track(proc, screen, clipboard):
    text, _ = show(proc, screen, audio_tracks=[])
    right = right_column(text)
    assert right[right.index("Pistes Audio :") + 1] == "Aucune piste audio"


@pytest.mark.parametrize("answer, message", [
    (True, "[ OK ] COPIÉ DANS LE PRESSE-PAPIERS (Faites simplement Ctrl+V sur Vexa)"),
    (False, "À copier-coller dans le champ 'Nom de release' de Vexa"),
])
def test_name_panel_and_clipboard(proc, screen, clipboard, answer, message):
    clipboard.answer = answer
    text, _ = show(proc, screen)
    tail = cells(text)[-3:]
    assert tail == ["[+] NOM DE RELEASE OFFICIEL Vexa [+]", NAME, message]
    # The clipboard ran after the file table and before the name panel.
    [(copied, shown_then)] = clipboard.calls
    assert copied == NAME and shown_then.rstrip().endswith("╯")
    assert "NOM DE RELEASE OFFICIEL" not in shown_then and NAME + ".torrent" in shown_then


def test_release_name_of_another_kind_is_refused(proc, screen):
    with pytest.raises(TypeError, match="release_name"):
        proc.display_summary(None, analysis(), None, "a", "b", "c")
