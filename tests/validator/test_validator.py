import random
import re

import pytest

from core.validator import VexaRuleGuardian

ADMITTED = re.compile(r"[A-Za-z0-9.+-]+")
GOOD = "Le.Film.2019.MULTI.VFF.1080p.BluRay.REMUX.TRUEHD.7.1.AVC-ZORVAN"


def lint(name, res="1080p", source="BluRay", release_type="REMUX"):
    return VexaRuleGuardian.lint_and_fix(
        release_name=name, detected_res=res, source=source, release_type=release_type
    )


@pytest.mark.parametrize(
    "name, res, fixed, warning_words",
    [
        (GOOD, "1080p", GOOD, []),
        ("Show.S01E05.VOSTFR.2160p.WEB.HDR10+.EAC3.5.1.H265-TEAM", "2160p",
         "Show.S01E05.VOSTFR.2160p.WEB.HDR10+.EAC3.5.1.H265-TEAM", []),
        # Mended: repeated dots, blanks and dots at the ends.
        ("Le..Film...2019.1080p-ZORVAN", "1080p", "Le.Film.2019.1080p-ZORVAN", ["corrigé"]),
        (".Film.2019.1080p-ZORVAN.", "1080p", "Film.2019.1080p-ZORVAN", ["corrigé"]),
        ("  Film.2019.1080p-ZORVAN \n", "1080p", "Film.2019.1080p-ZORVAN", ["ASCII", '" "', "corrigé"]),
        # Resolution: compared field by field, whatever the case.
        ("Film.2019.BluRay-ZORVAN", "1080p", "Film.2019.BluRay-ZORVAN", ["Résolution 1080p absente"]),
        ("Film.2019.1080P.BluRay-ZORVAN", "1080p", "Film.2019.1080P.BluRay-ZORVAN", []),
        ("Film.21080p.BluRay-ZORVAN", "1080p", "Film.21080p.BluRay-ZORVAN", ["absente"]),
        ("Film.2019.720p.BluRay-ZORVAN", "1080p", "Film.2019.720p.BluRay-ZORVAN", ["absente"]),
        ("Film.2019.BluRay-ZORVAN", "", "Film.2019.BluRay-ZORVAN", ["Aucune résolution"]),
        ("Film.2019.BluRay-ZORVAN", None, "Film.2019.BluRay-ZORVAN", ["Aucune résolution"]),
        ("Film.2019.576p.DVD-ZORVAN", None, "Film.2019.576p.DVD-ZORVAN", []),
        # ASCII characters Vexa does not admit become separators.
        ("Le Film.2019.1080p.x264_v2-ZORVAN", "1080p", "Le.Film.2019.1080p.x264.v2-ZORVAN", ['" ", "_"']),
        ("Film.2019.1080p.x264-BAD TEAM", "1080p", "Film.2019.1080p.x264-BAD.TEAM", ['" "']),
        ('Naive."quotes".2019.1080p-ZORVAN', "1080p", "Naive.quotes.2019.1080p-ZORVAN", ['"\""', "corrigé"]),
        ("Bold.Red.X.Link=file.Etc.Passwd.2019.1080p-ZORVAN", "1080p",
         "Bold.Red.X.Link.file.Etc.Passwd.2019.1080p-ZORVAN", ['"="']),
        ("Leon.«le.Pro».2019.1080p-ZORVAN", "1080p", "Leon.le.Pro.2019.1080p-ZORVAN",
         ["ASCII", '"<", ">"', "corrigé"]),
        # A hyphen keeps the field it touches; a lone one between dots goes.
        ("Film.2019.1080p.x264.-ZORVAN", "1080p", "Film.2019.1080p.x264-ZORVAN", ["corrigé"]),
        ("Film.2019.1080p.WEB--DL-ZORVAN", "1080p", "Film.2019.1080p.WEB-DL-ZORVAN", ["corrigé"]),
        ("-Film.2019.1080p-ZORVAN-", "1080p", "Film.2019.1080p-ZORVAN", ["corrigé"]),
        # Letters without an ASCII form are transliterated, the rest dropped.
        ("Mission.Impossible.–.Fallout.2018.1080p-ZORVAN", "1080p",
         "Mission.Impossible.Fallout.2018.1080p-ZORVAN", ["ASCII", "corrigé"]),
        ("Amélie.2001.1080p-ZORVAN", "1080p", "Amelie.2001.1080p-ZORVAN", ["ASCII"]),
        ("Cœurs.2006.1080p-ZORVAN", "1080p", "Coeurs.2006.1080p-ZORVAN", ["ASCII"]),
        ("Æon.Flux.2005.1080p-ZORVAN", "1080p", "AEon.Flux.2005.1080p-ZORVAN", ["ASCII"]),
        ("Die.Straße.Ødegaard.Łódź.2010.1080p-ZORVAN", "1080p",
         "Die.Strasse.Odegaard.Lodz.2010.1080p-ZORVAN", ["ASCII"]),
        # Other scripts are written in Latin letters first.
        ("Tokyo.東京.2003.1080p-ZORVAN", "1080p", "Tokyo.dong.jing.2003.1080p-ZORVAN", ['ASCII', '" "', "corrigé"]),
        ("Я.Робот.2004.1080p-ZORVAN", "1080p", "YA.Robot.2004.1080p-ZORVAN", ["ASCII"]),
        ("Ελληνικά.2004.1080p-ZORVAN", "1080p", "Ellenika.2004.1080p-ZORVAN", ["ASCII"]),
        ("😀.2004.1080p-ZORVAN", "1080p", "2004.1080p-ZORVAN", ["ASCII", "corrigé"]),
        # Control characters (C0, DEL, C1) never stay, whatever they spell.
        ("Le\x07\x1b.2j\x1b.0.Pwned\x07voyage.1080p-ZORVAN", "1080p", "Le.2j.0.Pwnedvoyage.1080p-ZORVAN",
         ["ASCII"]),
        ("Film\x00\x7f\x85\x9b\x9f.2019.1080p-ZORVAN", "1080p", "Film.2019.1080p-ZORVAN", ["ASCII"]),
        ("\x1b.Film.2019.1080p-ZORVAN", "1080p", "Film.2019.1080p-ZORVAN", ["ASCII", "corrigé"]),
        # Both at once, in order.
        ("..Film (2019)", "1080p", "Film.2019", ['" ", "(", ")"', "corrigé", "absente"]),
        # Undecodable file-name bytes (lone surrogates) are dropped like any
        # character without an ASCII form.
        ("..Caf\udce9.2019.1080p-ZORVAN", "1080p", "Caf.2019.1080p-ZORVAN", ["ASCII", "corrigé"]),
        ("Caf\udce9.\udcff.2019-ZORVAN", "1080p", "Caf.2019-ZORVAN", ["ASCII", "corrigé", "absente"]),
        ("\udce9\udcff", "1080p", "", ["ASCII", "vide"]),
        ("...", "1080p", "", ["vide"]),
        ("", "1080p", "", ["vide"]),
    ],
)
def test_lint_and_fix(name, res, fixed, warning_words):
    final, warnings = lint(name, res)
    assert final == fixed
    assert isinstance(warnings, list)
    assert len(warnings) == len(warning_words)
    for warning, words in zip(warnings, warning_words):
        assert words in warning


def test_result_is_a_pair_and_source_and_type_change_nothing():
    result = lint(GOOD)
    assert isinstance(result, tuple) and len(result) == 2
    assert lint(GOOD, source="WEB-DL", release_type="") == result
    assert VexaRuleGuardian.lint_and_fix(GOOD) == (GOOD, [])
    assert VexaRuleGuardian.lint_and_fix(GOOD, "1080p", "BluRay", "REMUX") == (GOOD, [])


@pytest.mark.parametrize(
    "kwargs, param, kind",
    [
        ({"release_name": None}, "release_name", "NoneType"),
        ({"release_name": b"Film"}, "release_name", "bytes"),
        ({"release_name": GOOD, "detected_res": 1080}, "detected_res", "int"),
        ({"release_name": GOOD, "source": ["WEB"]}, "source", "list"),
        ({"release_name": GOOD, "release_type": 1}, "release_type", "int"),
    ],
)
def test_argument_kinds(kwargs, param, kind):
    with pytest.raises(TypeError, match=rf"Argument '{param}' has incorrect type \(expected str, got {kind}\)"):
        VexaRuleGuardian.lint_and_fix(**kwargs)


def test_undecodable_resolution_bytes_show_as_replacement_characters():
    _, warnings = lint("Film.2019-ZORVAN", "1080p\udce9")
    assert warnings == ["Résolution 1080p\ufffd absente du nom de release."]


@pytest.mark.parametrize("seed", range(3))
def test_every_name_comes_back_as_printable_ascii(seed):
    rng = random.Random(seed)
    pool = ([chr(c) for c in range(0x00, 0x250)] + ["\udce9", "\udcff", "\u2013", "\u2019", "東", "\U0001f600"])
    for _ in range(300):
        name = "".join(rng.choice(pool) for _ in range(rng.randint(0, 30)))
        final, warnings = lint(name)
        assert final == "" or ADMITTED.fullmatch(final), repr(name)
        assert ".." not in final and "--" not in final, repr(name)
        final.encode("utf-8")
        assert lint(final)[0] == final


# The name builder ends with this checker: a title from a file name or the
# service gives a name that every artefact can hold.
@pytest.mark.parametrize(
    "title, name",
    [
        ("Cœurs", "Coeurs.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Ægir & Straße", "AEgir.And.Strasse.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Caf\udce9 Noir", "Caf.Noir.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Le\x07\x1b[2J\x1b]0;PWNED\x07Voyage",
         "Le.2j.0.Pwnedvoyage.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Film\x85\x9b31m", "Film.31m.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Léon «Le Pro»", "Leon.Le.Pro.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ('Naive "quotes"', "Naive.Quotes.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("[bold red]X[link=file:///etc/passwd]",
         "Bold.Red.X.Link.File.Etc.Passwd.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Я, робот", "Ya.Robot.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Ελληνικά", "Ellenika.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        # ICU's romanisation: the kanji by their Chinese reading, the kana by theirs.
        ("千と千尋の神隠し", "Qianto.Qian.Xunno.Shen.Yinshi.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
        ("Mission: Impossible – Fallout",
         "Mission.Impossible.Fallout.2006.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    ],
)
def test_release_names_from_the_name_builder_are_plain_ascii(title, name):
    from core.analyzer import AudioTrack, MediaAnalysis
    from core.namer import VexaNamer
    analysis = MediaAnalysis(resolution_tag="1080p", hdr_color_tag="", video_codec_tag="x264",
                             detected_language_tags=[],
                             audio_tracks=[AudioTrack(clean_codec="AC3", channel_str="5.1", channels=6)])
    assert VexaNamer.build_release_name(title, 2006, analysis) == name
