import os
import random
import re
from pathlib import Path
from types import SimpleNamespace as NS

import pytest

import core.analyzer
import core.parchel
from core.analyzer import MediaAnalyzer
from core.cinezo import CinezoMedia
from core.parchel import Parchel

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
FILM = FIXTURES / "film_1080p_x264_multi.mkv"
UHD = FIXTURES / "uhd_2160p_x265_hdr10.mkv"
REMUX = FIXTURES / "remux_scope_avc_truehd_dts.mkv"

HEADING = "\n\n[ INFORMATIONS TECHNIQUES (MEDIAINFO) ]\n\n"
NAME = "Le.Voyage.Immobile.2019.MULTi.1080p.BluRay.x264-VEXA"
TRACKS_TEMPLATE = "V[{videos_pretty}]\nA[{audio_pretty}]\nS[{subtitles_pretty}]"


def reference_report(text):
    """The technical section as the host's re module cleans it."""
    text = text.replace("\r\n", "\n")
    text = re.sub(r"^Complete name\s*:.*(?:\r?\n)?", "", text, flags=re.MULTILINE)
    text = re.sub(r"^Nom complet\s*:.*(?:\r?\n)?", "", text, flags=re.MULTILINE)
    return text.strip()


def body(nfo):
    """The filled template: everything before the technical heading."""
    return nfo.split(HEADING, 1)[0]


def tracks(nfo):
    """(video, audio, subtitle) descriptions filled into TRACKS_TEMPLATE."""
    return list(re.fullmatch(r"V\[(.*)\]\nA\[(.*)\]\nS\[(.*)\]", body(nfo), re.S).groups())


def write_template(folder, text, name="modele.txt"):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(text.encode("utf-8"))
    return name


class FakeAnalyzer:
    """Stands in for the analyser where the test needs a chosen report or
    chosen tracks."""
    report = "General\nFormat : Matroska\n"
    analysis = NS(audio_tracks=[], subtitle_tracks=[])

    @classmethod
    def analyze(cls, path):
        return cls.analysis

    @classmethod
    def extract_clean_raw_text(cls, path):
        return cls.report


@pytest.fixture
def fake_analyzer(monkeypatch):
    class Analyzer(FakeAnalyzer):
        pass
    monkeypatch.setattr(core.analyzer, "MediaAnalyzer", Analyzer)
    return Analyzer


@pytest.fixture
def parchel(tmp_path):
    return Parchel(template_dir=tmp_path / "templates")


# Real files, real analyser

def test_default_template_on_the_film(parchel, tmp_path):
    media = CinezoMedia(42, title_fr="Le Voyage immobile", year=2019, overview="Un voyage.")
    nfo = parchel.build_nfo(FILM, NAME, cinezo_info=media)

    banner = Parchel.generate_ascii_banner("STUDIO Orlo").strip()
    report = reference_report(MediaAnalyzer.extract_clean_raw_text(FILM))
    assert nfo == banner + "\n\n" + NAME + HEADING + report + "\n"
    lines = nfo.split("\n")
    assert lines[0].startswith("╔") and lines[11].startswith("╚")
    assert lines[12:17] == ["", NAME, "", "[ INFORMATIONS TECHNIQUES (MEDIAINFO) ]", ""]
    assert lines[17] == "General"
    assert report and nfo.endswith(report + "\n")
    assert (tmp_path / "templates" / "pynfogen_template.txt").read_bytes() == \
        b"{nfo_banner}\n\n{release_name}"


def _taken_by_a_file(folder):
    folder.write_bytes(b"pas un dossier")


def _read_only(folder):
    if os.geteuid() == 0:
        pytest.skip("root writes into a read-only folder")
    folder.mkdir()
    folder.chmod(0o555)


@pytest.mark.parametrize("make", [_taken_by_a_file, _read_only], ids=["taken-by-a-file", "read-only"])
def test_a_template_folder_that_cannot_be_written_gives_the_default_template(tmp_path, make):
    """A read-only installation has no template file and cannot write one:
    the NFO is built from the default template as it stands."""
    folder = tmp_path / "templates"
    make(folder)
    try:
        nfo = Parchel(template_dir=folder).build_nfo(FILM, NAME)
        written = Parchel(template_dir=tmp_path / "writable").build_nfo(FILM, NAME)
    finally:
        if folder.is_dir():
            folder.chmod(0o755)
    assert nfo == written
    assert folder.is_file() or list(folder.iterdir()) == []


@pytest.mark.parametrize("path", [FILM, UHD, REMUX])
@pytest.mark.parametrize("as_text", [False, True])
def test_report_never_holds_the_file_path(parchel, path, as_text):
    nfo = parchel.build_nfo(str(path) if as_text else path, NAME)
    assert "Complete name" not in nfo and "Nom complet" not in nfo
    assert str(path) not in nfo and str(path.parent) not in nfo


def test_track_lines_of_the_film(parchel, tmp_path):
    name = write_template(tmp_path / "templates", TRACKS_TEMPLATE)
    video, audio, subtitles = tracks(parchel.build_nfo(FILM, NAME, template_name=name))
    assert video.startswith("AVC (High@L4), 1920x1080, 24 fps, ") and video.endswith(" kb/s, SDR")
    first, second = audio.split("\n")
    assert first == "French, AC3 5.1, 192 kb/s, Français AC3 5.1"
    assert second.startswith("English, AAC 2.0, ") and second.endswith(", English")
    assert subtitles == "French, UTF-8, Forced, Forcés\nFrench, UTF-8, Complets"


def test_track_lines_of_the_uhd_and_remux(parchel, tmp_path):
    name = write_template(tmp_path / "templates", TRACKS_TEMPLATE)
    video, audio, subtitles = tracks(parchel.build_nfo(UHD, NAME, template_name=name))
    assert video.startswith("HEVC (Main 10@L5@Main), 3840x2160, 24 fps, ")
    assert video.endswith(", HDR10")
    assert audio.split("\n")[0] == "French (CA), EAC3 5.1, 192 kb/s, E-AC3 5.1"
    assert audio.split("\n")[1].startswith("English, FLAC 2.0, ")
    assert subtitles == ""

    video, audio, subtitles = tracks(parchel.build_nfo(REMUX, NAME, template_name=name))
    assert video.startswith("AVC (High@L4), 1920x800, 24 fps, ")
    assert audio.split("\n")[1] == "English, DTS 5.1, 768 kb/s, DTS 5.1"
    assert subtitles == "French, UTF-8\nEnglish, UTF-8, SDH"


def test_custom_template_gets_every_variable(parchel, tmp_path):
    name = write_template(tmp_path / "templates",
                          "{release_name}|{team}|{source}\n{synopsis}\n"
                          "{subtitles_pretty}\n{raw_mediainfo}")
    media = CinezoMedia(7, title_fr="Amélie", year=2001, overview="Un destin.")
    nfo = parchel.build_nfo(FILM, NAME, source="WEB", team="VEXA", cinezo_info=media,
                            template_name=name)
    report = reference_report(MediaAnalyzer.extract_clean_raw_text(FILM))
    assert body(nfo) == (f"{NAME}|VEXA|WEB\nUn destin.\n"
                         "French, UTF-8, Forced, Forcés\nFrench, UTF-8, Complets\n" + report)
    assert str(FILM) not in body(nfo)


# Title, year, synopsis and banner rules (chosen report and tracks)

@pytest.mark.parametrize("media", [None, CinezoMedia(1, title_fr="Été", year=2024)])
def test_title_and_year_are_no_template_variables(parchel, tmp_path, fake_analyzer, media):
    # Only the nine variables are filled: {title} and {year} stay as written,
    # and the template is then filled by plain replacement.
    name = write_template(tmp_path / "templates", "{title} ({year}) {{x}} {release_name}")
    nfo = parchel.build_nfo("x.mkv", "Le.Film.MULTi.2160p", cinezo_info=media, template_name=name)
    assert body(nfo) == "{title} ({year}) {{x}} Le.Film.MULTi.2160p"


@pytest.mark.parametrize("media, override, want", [
    (None, None, ""),
    (None, "Remplacé", "Remplacé"),
    (CinezoMedia(1, overview="Résumé"), None, "Résumé"),
    (CinezoMedia(1, overview="Résumé"), "", "Résumé"),
    (CinezoMedia(1, overview="Résumé"), "Remplacé", "Remplacé"),
])
def test_synopsis(parchel, tmp_path, fake_analyzer, media, override, want):
    name = write_template(tmp_path / "templates", "[{synopsis}]")
    nfo = parchel.build_nfo("x.mkv", NAME, cinezo_info=media, synopsis_override=override,
                            template_name=name)
    assert body(nfo) == f"[{want}]"


@pytest.mark.parametrize("own, given, drawn", [
    ("STUDIO Orlo", None, "STUDIO Orlo"),
    ("Vexa", None, "Vexa"),
    ("Vexa", "", "Vexa"),
    ("Vexa", "Autre", "Autre"),
    ("", "", "STUDIO Orlo"),
])
def test_banner_text_choice(tmp_path, fake_analyzer, own, given, drawn):
    parchel = Parchel(tmp_path, banner_text=own)
    nfo = parchel.build_nfo("x.mkv", NAME, banner_text=given)
    assert body(nfo) == Parchel.generate_ascii_banner(drawn) + "\n\n" + NAME


@pytest.mark.parametrize("art", [False, 0, "", None])
def test_without_ascii_art_the_nfo_starts_with_the_name(parchel, fake_analyzer, art):
    nfo = parchel.build_nfo("x.mkv", NAME, include_ascii_art=art)
    assert nfo == NAME + HEADING + "General\nFormat : Matroska\n"


@pytest.mark.parametrize("report, tail", [
    ("", HEADING + "\n"),
    ("  \r\n \n", HEADING + "\n"),
    ("General\r\nComplete name                            : /home/moi/Film.mkv\r\n"
     "Format : Matroska\r\nNom complet : C:\\Films\\Film.mkv\r\n"
     "Note : Complete name : reste\r\n",
     HEADING + "General\nFormat : Matroska\nNote : Complete name : reste\n"),
    ("Complete name:/a.mkv", HEADING + "\n"),
    ("Video\nNom complet\t:/b.mkv\nComplete names : /c.mkv\n",
     HEADING + "Video\nComplete names : /c.mkv\n"),
])
def test_technical_section(parchel, fake_analyzer, report, tail):
    fake_analyzer.report = report
    nfo = parchel.build_nfo("x.mkv", NAME, include_ascii_art=False)
    assert nfo == NAME + tail


# The template: str.format rules, fall-back by plain substitution

@pytest.mark.parametrize("template, want", [
    pytest.param("{release_name} {inconnu} {team}", "REL {inconnu} TEAM", id="unknown-key"),
    pytest.param("{release_name} {", "REL {", id="single-open-brace"),
    pytest.param("{release_name} }", "REL }", id="single-close-brace"),
    pytest.param("{release_name} {0}", "REL {0}", id="positional-index"),
    pytest.param("{release_name!x}{team}", "{release_name!x}TEAM", id="bad-conversion"),
    pytest.param("{release_name:%}{team}", "{release_name:%}TEAM", id="bad-spec"),
    pytest.param("x{team:>6}|{{x}}|{source!r}", "x  TEAM|{x}|'SRC'", id="format-spec-works"),
    pytest.param("{release_name}, , {team}", "REL, TEAM", id="comma-clean-up"),
    pytest.param("  \n{release_name}\n\n  ", "REL", id="stripped"),
])
def test_template_filling(parchel, tmp_path, fake_analyzer, template, want):
    name = write_template(tmp_path / "templates", template)
    nfo = parchel.build_nfo("x.mkv", "REL", source="SRC", team="TEAM", template_name=name,
                            include_ascii_art=False)
    assert body(nfo) == want


def test_fall_back_fills_values_that_hold_later_placeholders(parchel, tmp_path, fake_analyzer):
    name = write_template(tmp_path / "templates", "{release_name} {inconnu}")
    nfo = parchel.build_nfo("x.mkv", "A{team}B", team="T", template_name=name)
    assert body(nfo) == "ATB {inconnu}"
    # Without a failure the values are taken as they are.
    name = write_template(tmp_path / "templates", "{release_name}", name="ok.txt")
    assert body(parchel.build_nfo("x.mkv", "A{team}B", template_name=name)) == "A{team}B"


@pytest.mark.parametrize("template, error", [
    ("{release_name.inconnu}", AttributeError),
    ("{release_name[x]}", TypeError),
])
def test_other_template_failures_reach_the_caller(parchel, tmp_path, fake_analyzer, template,
                                                  error):
    name = write_template(tmp_path / "templates", template)
    with pytest.raises(error):
        parchel.build_nfo("x.mkv", "REL", template_name=name)


_NAMES = ["nfo_banner", "release_name", "team", "source", "synopsis", "videos_pretty",
          "audio_pretty", "subtitles_pretty", "raw_mediainfo", "title", "year", "inconnu"]
_PIECES = ["{", "}", "{{", "}}", ":", "!r", "!s", "!a", "!z", ">8", "^5", "[0]", ".x", "0",
           " ", ", ", ",", "é", "\n", "x"] + ["{%s}" % n for n in _NAMES] + _NAMES


def _random_templates(count, seed=20260):
    rng = random.Random(seed)
    return ["".join(rng.choice(_PIECES) for _ in range(rng.randint(1, 9)))
            for _ in range(count)]


def test_filling_matches_str_format(parchel, tmp_path, fake_analyzer):
    fake_analyzer.report = ""
    fake_analyzer.analysis = NS(video_format="HEVC", width=3840, height=2160, framerate=23.976,
                                video_bitrate=15000, hdr_color_tag="HDR10",
                                audio_tracks=[NS(language="fr", clean_codec="EAC3",
                                                 channel_str="5.1", bitrate=None, title="VFF")],
                                subtitle_tracks=[NS(language="fr", format="PGS",
                                                    is_forced=True, title="")])
    values = {"nfo_banner": "", "release_name": "R.{team}", "team": "T", "source": "S",
              "synopsis": "Syn, , opsis", "videos_pretty": "HEVC, 3840x2160, 23.976 fps, "
              "15 000 kb/s, HDR10", "audio_pretty": "French, EAC3 5.1, Unknown, VFF",
              "subtitles_pretty": "French, PGS, Forced", "raw_mediainfo": ""}
    outcomes = set()
    for index, template in enumerate(_random_templates(400)):
        name = write_template(tmp_path / "templates", template, name=f"t{index}.txt")
        try:
            want = template.format(**values)
            outcomes.add("formatted")
        except (KeyError, ValueError, IndexError):
            want = template
            for key, value in values.items():
                want = want.replace("{" + key + "}", value)
            outcomes.add("substituted")
        except Exception as error:  # the same failure must reach the caller
            with pytest.raises(type(error)):
                parchel.build_nfo("x.mkv", "R.{team}", source="S", team="T",
                                  synopsis_override="Syn, , opsis", template_name=name,
                                  include_ascii_art=False)
            outcomes.add(type(error).__name__)
            continue
        nfo = parchel.build_nfo("x.mkv", "R.{team}", source="S", team="T",
                                synopsis_override="Syn, , opsis", template_name=name,
                                include_ascii_art=False)
        assert body(nfo) == want.replace(", ,", ",").strip(), template
    assert {"formatted", "substituted"} <= outcomes


# Track lines from chosen analyser records

@pytest.mark.parametrize("analysis, want", [
    pytest.param(NS(video_format="HEVC", video_format_profile="Main 10@L5.1@High", width=3840,
                    height=2160, framerate=23.976, video_bitrate=15234.4, hdr_color_tag="DV.HDR10",
                    audio_tracks=[], subtitle_tracks=[]),
                 ["HEVC (Main 10@L5.1@High), 3840x2160, 23.976 fps, 15 234 kb/s, DV.HDR10", "",
                  ""], id="uhd-video"),
    pytest.param(NS(video_codec_tag="x264", width=1920, height=1080, framerate=25.0,
                    video_bitrate=0, hdr_color_tag="", audio_tracks=[], subtitle_tracks=[]),
                 ["x264, 1920x1080, 25 fps, Unknown, SDR", "", ""], id="codec-tag-no-bitrate"),
    pytest.param(NS(width=0, audio_tracks=[], subtitle_tracks=[]), ["", "", ""], id="no-video"),
    pytest.param(NS(width=1e30, height=float("nan"), audio_tracks=[], subtitle_tracks=[]),
                 ["", "", ""], id="sizes-no-picture-has-count-as-missing"),
    pytest.param(NS(video_codec_tag="x264", width=2.0**70, height=1080, audio_tracks=[],
                    subtitle_tracks=[]),
                 ["x264, Unknown, SDR", "", ""], id="width-beyond-64-bits"),
    pytest.param(NS(audio_tracks=[
        NS(language="fr-CA", clean_codec="TRUEHD", channel_str="7.1", is_atmos=True,
           bitrate=None, title="VFQ"),
        NS(language="", clean_codec="", format="Opus", channel_str="", bitrate=96000,
           title=None),
        NS(language="xx", clean_codec="DTS-HD.MA", channel_str="5.1", bitrate=None,
           title=", Commentaire"),
    ], subtitle_tracks=[
        NS(language="fre", format="PGS", is_forced=True, title="Forcés"),
        NS(language="eng", format="", is_forced=False, title=""),
    ]), ["", "French (CA), TRUEHD Atmos 7.1, Unknown, VFQ\nUnknown, Opus, 96 kb/s\n"
             "xx, DTS-HD.MA 5.1, Unknown, Commentaire",
         "French, PGS, Forced, Forcés\nEnglish"], id="audio-and-subtitles"),
])
def test_track_lines(parchel, tmp_path, fake_analyzer, analysis, want):
    fake_analyzer.analysis = analysis
    name = write_template(tmp_path / "templates", TRACKS_TEMPLATE)
    nfo = parchel.build_nfo("x.mkv", NAME, template_name=name)
    assert tracks(nfo) == want


# Template file, constructor, save

def test_template_folder_is_created_and_an_edited_template_kept(tmp_path, fake_analyzer):
    folder = tmp_path / "a" / "b" / "templates"
    parchel = Parchel(str(folder))
    parchel.build_nfo("x.mkv", NAME)
    template = folder / "pynfogen_template.txt"
    assert template.read_text(encoding="utf-8") == parchel.get_default_pynfogen_template()
    template.write_text("Édité : {release_name}", encoding="utf-8")
    assert body(parchel.build_nfo("x.mkv", NAME)) == "Édité : " + NAME
    assert template.read_text(encoding="utf-8") == "Édité : {release_name}"


def test_template_name_may_be_an_absolute_path(parchel, tmp_path, fake_analyzer):
    absolute = tmp_path / "ailleurs" / "modele.txt"
    parchel.build_nfo("x.mkv", NAME, template_name=str(absolute))
    assert absolute.read_text(encoding="utf-8") == "{nfo_banner}\n\n{release_name}"
    assert not (tmp_path / "templates").exists()


def test_template_line_ends_are_read_as_line_feeds(parchel, tmp_path, fake_analyzer):
    name = write_template(tmp_path / "templates", "{release_name}\r\n{team}\r{source}")
    nfo = parchel.build_nfo("x.mkv", "R", team="T", source="S", template_name=name)
    assert body(nfo) == "R\nT\nS"


def test_template_that_is_not_utf8_reaches_the_caller(parchel, tmp_path, fake_analyzer):
    (tmp_path / "templates").mkdir()
    (tmp_path / "templates" / "latin.txt").write_bytes("{release_name} é".encode("latin-1"))
    with pytest.raises(UnicodeDecodeError):
        parchel.build_nfo("x.mkv", NAME, template_name="latin.txt")


@pytest.mark.parametrize("latin_template, error", [
    (False, OSError),               # the default template is written, then the report fails
    (True, UnicodeDecodeError),     # the template is read before the report is asked for
])
def test_template_is_settled_before_the_report(parchel, tmp_path, fake_analyzer,
                                               latin_template, error):
    def failing_report(path):
        raise OSError("analyse impossible")
    fake_analyzer.extract_clean_raw_text = staticmethod(failing_report)
    name = "pynfogen_template.txt"
    if latin_template:
        (tmp_path / "templates").mkdir()
        (tmp_path / "templates" / name).write_bytes("{release_name} é".encode("latin-1"))
    with pytest.raises(error):
        parchel.build_nfo("x.mkv", NAME)
    if not latin_template:
        assert (tmp_path / "templates" / name).read_text(encoding="utf-8") == \
            "{nfo_banner}\n\n{release_name}"


def test_constructor_defaults():
    default = Path(core.parchel.__file__).resolve().parent.parent / "templates"
    parchel = Parchel()
    assert Path(parchel.template_dir).resolve() == default
    assert parchel.banner_text == "STUDIO Orlo"
    assert Path(Parchel("").template_dir).resolve() == default
    assert Parchel("mes_modeles").template_dir == "mes_modeles"
    given = Path("/tmp/modeles")
    assert Parchel(given, "Vexa").template_dir is given
    assert Parchel(given, "Vexa").banner_text == "Vexa"
    assert Parchel().get_default_pynfogen_template() == "{nfo_banner}\n\n{release_name}"
    assert core.parchel.CinezoMedia is CinezoMedia


def test_save_nfo(tmp_path):
    target = tmp_path / "nouveau" / "dossier" / "Release.nfo"
    result = Parchel(tmp_path).save_nfo("Ligne é\nDeux\n", str(target))
    assert isinstance(result, Path) and result == target
    assert target.read_bytes() == "Ligne é\nDeux\n".encode("utf-8")
    Parchel(tmp_path).save_nfo("Remplacé", target)
    assert target.read_bytes() == "Remplacé".encode("utf-8")


def test_save_nfo_on_a_full_disk_keeps_the_previous_nfo(tmp_path, disk_full_after):
    target = tmp_path / "Release.nfo"
    target.write_text("NFO précédent", encoding="utf-8")
    with disk_full_after(4), pytest.raises(OSError):
        Parchel(tmp_path).save_nfo("Nouveau NFO, bien plus long que la place restante", target)
    assert target.read_text(encoding="utf-8") == "NFO précédent"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["Release.nfo"]


def test_default_template_on_a_full_disk_is_never_left_half_written(parchel, tmp_path,
                                                                    fake_analyzer, disk_full_after):
    with disk_full_after(8), pytest.raises(OSError):
        parchel.build_nfo("x.mkv", NAME)
    assert list((tmp_path / "templates").iterdir()) == []
    parchel.build_nfo("x.mkv", NAME)
    assert (tmp_path / "templates" / "pynfogen_template.txt").read_text(encoding="utf-8") == \
        "{nfo_banner}\n\n{release_name}"


def test_save_nfo_under_the_longest_legal_name(tmp_path):
    target = tmp_path / ("N" * 251 + ".nfo")
    Parchel(tmp_path).save_nfo("Long", target)
    assert target.read_text(encoding="utf-8") == "Long"
    assert [p.name for p in tmp_path.iterdir()] == [target.name]


@pytest.mark.parametrize("call, message", [
    (lambda p: Parchel(banner_text=None), "Argument 'banner_text' has incorrect type "
     "(expected str, got NoneType)"),
    (lambda p: p.build_nfo("x.mkv", None), "Argument 'release_name' has incorrect type "
     "(expected str, got NoneType)"),
    (lambda p: p.build_nfo("x.mkv", NAME, source=None), "Argument 'source' has incorrect type "
     "(expected str, got NoneType)"),
    (lambda p: p.build_nfo("x.mkv", NAME, team=5), "Argument 'team' has incorrect type "
     "(expected str, got int)"),
    (lambda p: p.build_nfo("x.mkv", NAME, template_name=None), "Argument 'template_name' has "
     "incorrect type (expected str, got NoneType)"),
    (lambda p: p.build_nfo("x.mkv", NAME, synopsis_override=1), "Argument 'synopsis_override' "
     "has incorrect type (expected str, got int)"),
    (lambda p: p.build_nfo("x.mkv", NAME, banner_text=b"x"), "Argument 'banner_text' has "
     "incorrect type (expected str, got bytes)"),
    (lambda p: p.save_nfo(None, "a.nfo"), "Argument 'nfo_content' has incorrect type "
     "(expected str, got NoneType)"),
])
def test_argument_kinds_are_checked_before_any_work(tmp_path, call, message):
    parchel = Parchel(tmp_path / "templates")
    with pytest.raises(TypeError) as info:
        call(parchel)
    assert str(info.value) == message
    assert not (tmp_path / "templates").exists()


# A release name made from a file name whose bytes are not UTF-8 (os.fsdecode).
UNDECODABLE_RAW = b"Le.Voyage.\xe9t\xe9.2019.MULTi.1080p.BluRay.x264-VEXA"
UNDECODABLE = UNDECODABLE_RAW.decode("utf-8", "surrogateescape")


def test_undecodable_release_name_goes_to_the_nfo_as_its_bytes(tmp_path, fake_analyzer):
    parchel = Parchel(tmp_path, banner_text=UNDECODABLE)
    assert parchel.banner_text == UNDECODABLE
    nfo = parchel.build_nfo("x.mkv", UNDECODABLE, banner_text=UNDECODABLE,
                            synopsis_override=UNDECODABLE)
    assert body(nfo).endswith("\n\n" + UNDECODABLE)
    target = parchel.save_nfo(nfo, tmp_path / "Release.nfo")
    data = target.read_bytes()
    assert UNDECODABLE_RAW in data and data == nfo.encode("utf-8", "surrogateescape")


def test_undecodable_name_fills_every_template_variable(tmp_path, fake_analyzer):
    name = write_template(tmp_path, "[{release_name}] [{synopsis}]")
    nfo = Parchel(tmp_path).build_nfo("x.mkv", UNDECODABLE, template_name=name,
                                      synopsis_override=UNDECODABLE)
    assert body(nfo) == f"[{UNDECODABLE}] [{UNDECODABLE}]"
