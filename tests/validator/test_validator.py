import pytest

from core.validator import VexaRuleGuardian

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
        ("  Film.2019.1080p-ZORVAN \n", "1080p", "Film.2019.1080p-ZORVAN", ["corrigé"]),
        # Resolution: compared field by field, whatever the case.
        ("Film.2019.BluRay-ZORVAN", "1080p", "Film.2019.BluRay-ZORVAN", ["Résolution 1080p absente"]),
        ("Film.2019.1080P.BluRay-ZORVAN", "1080p", "Film.2019.1080P.BluRay-ZORVAN", []),
        ("Film.21080p.BluRay-ZORVAN", "1080p", "Film.21080p.BluRay-ZORVAN", ["absente"]),
        ("Film.2019.720p.BluRay-ZORVAN", "1080p", "Film.2019.720p.BluRay-ZORVAN", ["absente"]),
        ("Film.2019.BluRay-ZORVAN", "", "Film.2019.BluRay-ZORVAN", ["Aucune résolution"]),
        ("Film.2019.BluRay-ZORVAN", None, "Film.2019.BluRay-ZORVAN", ["Aucune résolution"]),
        ("Film.2019.576p.DVD-ZORVAN", None, "Film.2019.576p.DVD-ZORVAN", []),
        # Characters: warned about, never rewritten.
        ("Mission.Impossible.–.Fallout.2018.1080p-ZORVAN", "1080p",
         "Mission.Impossible.–.Fallout.2018.1080p-ZORVAN", ['"–"']),
        ("Le Film.2019.1080p.x264_v2-ZORVAN", "1080p", "Le Film.2019.1080p.x264_v2-ZORVAN", ['" ", "_"']),
        ("Amélie.2001.1080p-ZORVAN", "1080p", "Amélie.2001.1080p-ZORVAN", ['"é"']),
        # Both at once, in order.
        ("..Film (2019)", "1080p", "Film (2019)", ["corrigé", "absente", '" ", "(", ")"']),
        # Undecodable file-name bytes (lone surrogates) come back as they went
        # in; warnings show them as replacement characters.
        ("..Caf\udce9.2019.1080p-ZORVAN", "1080p", "Caf\udce9.2019.1080p-ZORVAN", ["corrigé", '"\ufffd"']),
        ("Caf\udce9.\udcff.2019-ZORVAN", "1080p", "Caf\udce9.\udcff.2019-ZORVAN", ["absente", '"\ufffd"']),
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
