"""Release names in Vexa's field order: the dotted title and the whole name."""
import random
import re
import types
import unicodedata

import pytest

from core import namer
from core.analyzer import AudioTrack, MediaAnalysis
from core.namer import VexaNamer


def model_clean_title(title):
    """The title rule on the host's unicodedata, re and str.capitalize."""
    text = unicodedata.normalize("NFKD", title)
    text = "".join(c for c in text if not unicodedata.combining(c)).replace("&", "And")
    text = re.sub(r"[.'’`\-_:;,!?+*~/\\|()[\]{}]", " ", text)
    return ".".join(word.capitalize() for word in text.split())


class RecordingChecker:
    """Stands in for the rule checker and keeps what it was handed."""
    calls = []

    @classmethod
    def lint_and_fix(cls, **kwargs):
        cls.calls.append(kwargs)
        return kwargs["release_name"], ["note"]


@pytest.fixture
def checker(monkeypatch):
    RecordingChecker.calls = []
    monkeypatch.setattr(namer, "VexaRuleGuardian", RecordingChecker)
    return RecordingChecker


def track(codec, layout, channels, bitrate=None, atmos=False):
    return AudioTrack(clean_codec=codec, channel_str=layout, channels=channels, bitrate=bitrate,
                      is_atmos=atmos)


def analysis(resolution="1080p", hdr="", video="HEVC", languages=(), tracks=()):
    return MediaAnalysis(resolution_tag=resolution, hdr_color_tag=hdr, video_codec_tag=video,
                         detected_language_tags=list(languages), audio_tracks=list(tracks))


AMELIE = analysis("2160p", "HDR10", "HEVC", ["MULTI", "VFF"],
                  [track("TRUEHD", "7.1", 8, 4000000, True), track("AC3", "5.1", 6, 640000)])
TOM = analysis("1080p", "HDR10", "x264", [], [track("EAC3", "5.1", 6, 640000), track("AAC", "2.0", 2)])
REVENANTS = analysis("1080p", "SDR", "AVC", [], [])
OCEANS = analysis("2160p", "HDR10", "HEVC", ["VFF"],
                  [track("DTS", "5.1", 6, 1509000), track("TRUEHD", "7.1", 8, None, True)])

WORKED = [
    (dict(title="Le Fabuleux Destin d'Amélie Poulain", year=2001, analysis=AMELIE),
     "Le.Fabuleux.Destin.D.Amelie.Poulain.2001.MULTI.VFF.2160p.UHD.BLURAY.REMUX.HDR10.TRUEHD.7.1.HEVC-ZORVAN"),
    (dict(title="Tom & Jerry", year=2021, analysis=TOM, tv_tag="s01e05", source="WEB-DL",
          release_type="NONE", modifiers=["REPACK", "doc"], language_override="VOSTFR",
          color_profile_override="SDR"),
     "Tom.And.Jerry.S01E05.REPACK.VOSTFR.1080p.WEB-DL.EAC3.5.1.H264-ZORVAN"),
    (dict(title="Les Revenants", year=2012, analysis=REVENANTS, tv_tag="s01-integrale", source="BDMV"),
     "Les.Revenants.2012.S01.INTEGRALE.VFF.1080p.BluRay.REMUX.EAC3.5.1.AVC-ZORVAN"),
    (dict(title="Les Revenants", year=2012, analysis=REVENANTS, tv_tag="integrale", source="BDMV"),
     "Les.Revenants.2012.INTEGRALE.VFF.1080p.BluRay.REMUX.EAC3.5.1.AVC-ZORVAN"),
    (dict(title="Les Revenants", year=2012, analysis=REVENANTS, tv_tag="S02 INTEGRALE", source="BDMV"),
     "Les.Revenants.S02.INTEGRALE.VFF.1080p.BluRay.REMUX.EAC3.5.1.AVC-ZORVAN"),
    (dict(title="Océans", year=2009, analysis=OCEANS, source=" uhd-bluray ",
          modifiers=["Doc", "IMAX", "imax"], team=""),
     "Oceans.2009.DOC.IMAX.VFF.2160p.UHD.BLURAY.REMUX.HDR10.TRUEHD.7.1.HEVC-NOTAG"),
]


@pytest.mark.parametrize("kwargs, expected", WORKED)
def test_worked_release_names(checker, kwargs, expected):
    assert VexaNamer.build_release_name(**kwargs) == expected
    assert checker.calls == [{
        "release_name": expected,
        "detected_res": kwargs["analysis"].resolution_tag,
        "source": kwargs.get("source", "UHD.BLURAY"),
        "release_type": kwargs.get("release_type", "REMUX"),
    }]


PLAIN = analysis("1080p", "", "x264", ["VFF"], [track("AC3", "5.1", 6)])

EDGES = [
    # title, year and the series block
    (dict(title="Film", year=0), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=-5), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=1999.9), "Film.1999.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Show", year=2020, tv_tag="S01"), "Show.S01.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Show", year=2020, tv_tag=""), "Show.2020.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Show", year=None, tv_tag="integrale"),
     "Show.INTEGRALE.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    # documentaries and modifiers
    (dict(title="Show", year=2020, tv_tag="S01E02", is_doc=True, modifiers=["DOC"]),
     "Show.S01E02.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, is_doc=1), "Film.DOC.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=2001, modifiers=["film", "", "Extended", "EXTENDED", "2001", "dc"]),
     "Film.2001.Extended.dc.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Show", year=2001, tv_tag="s02", modifiers=["s02", "Final"]),
     "Show.S02.Final.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=2001, modifiers=[]), "Film.2001.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    # languages, source and type
    (dict(title="Film", year=None, language_override=""), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, language_override="multi.vff"),
     "Film.multi.vff.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, source="Blu-Ray"), "Film.VFF.1080p.BluRay.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, source="UHDBluRay"), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, source="hdlight", release_type="none"),
     "Film.VFF.1080p.hdlight.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, source="WEB", release_type=""), "Film.VFF.1080p.WEB.AC3.5.1.H264-ZORVAN"),
    (dict(title="Film", year=None, source="webrip", release_type="remux"),
     "Film.VFF.1080p.webrip.remux.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, source=" WEB", release_type="WEBRip"),
     "Film.VFF.1080p.WEB.WEBRip.AC3.5.1.x264-ZORVAN"),
    # colour
    (dict(title="Film", year=None, color_profile_override="sdr", analysis=analysis(hdr="HDR10")),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.EAC3.5.1.HEVC-ZORVAN"),
    (dict(title="Film", year=None, color_profile_override="DV", analysis=analysis(hdr="HDR10")),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.DV.EAC3.5.1.HEVC-ZORVAN"),
    (dict(title="Film", year=None, analysis=analysis(hdr="sdr")),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.sdr.EAC3.5.1.HEVC-ZORVAN"),
    (dict(title="Film", year=None, analysis=analysis(hdr="SDR")),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.EAC3.5.1.HEVC-ZORVAN"),
    # audio and video overrides
    (dict(title="Film", year=None, audio_codec_override="DTS.HD.MA.5.1", video_codec_override="HEVC",
          source="WEB"),
     "Film.VFF.1080p.WEB.REMUX.DTS.HD.MA.5.1.HEVC-ZORVAN"),
    (dict(title="Film", year=None, analysis=analysis(tracks=[track("AAC", "2.0", 2, 128000),
                                                              track("AC3", "2.0", 2, 128000)])),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.AAC.2.0.HEVC-ZORVAN"),
    (dict(title="Film", year=None, analysis=analysis(tracks=[track("DTS", "7.1", 8, 3000000),
                                                              track("EAC3", "5.1", 6, 768000, True)])),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.EAC3.5.1.HEVC-ZORVAN"),
    (dict(title="Film", year=None, analysis=analysis(tracks=[track("AC3", "5.1", 6, None),
                                                              track("DTS", "5.1", 6, 0),
                                                              track("FLAC", "5.1", 6, 1)])),
     "Film.VFF.1080p.UHD.BLURAY.REMUX.FLAC.5.1.HEVC-ZORVAN"),
    # the team tag and dot collapsing
    (dict(title="Film", year=None, team="-ZORVAN"), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"),
    (dict(title="Film", year=None, team="  --  "), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-NOTAG"),
    (dict(title="Film", year=None, team=" A..B. "), "Film.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-A.B."),
    (dict(title="Film", year=None, analysis=analysis(resolution="")),
     "Film.VFF.UHD.BLURAY.REMUX.EAC3.5.1.HEVC-ZORVAN"),
    (dict(title="Film", year=None, source="...", language_override=".VF."),
     "Film.VF.1080p.REMUX.AC3.5.1.x264-ZORVAN"),
]


@pytest.mark.parametrize("kwargs, expected", EDGES)
def test_release_name_edge_cases(checker, kwargs, expected):
    kwargs.setdefault("analysis", PLAIN)
    assert VexaNamer.build_release_name(**kwargs) == expected
    assert checker.calls[0]["release_name"] == expected


def test_undecodable_file_name_bytes_reach_the_name(checker):
    name = VexaNamer.build_release_name("Caf\udce9", 2001, PLAIN, modifiers=["\udcff"], team="T\udce9")
    # The title field holds only what Vexa admits: the byte goes there.
    assert name == "Caf.2001.\udcff.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-T\udce9"


def test_undecodable_bytes_beside_the_carrier_range_are_refused():
    with pytest.raises(ValueError, match="^Argument 'title' : texte"):
        VexaNamer.clean_title("caf\udce9\U0010fabc")


def test_checker_gets_the_untrimmed_source_and_type(checker):
    VexaNamer.build_release_name("Film", 2001, PLAIN, source="  web-dl ", release_type="webrip")
    assert checker.calls[0]["source"] == "  web-dl "
    assert checker.calls[0]["release_type"] == "webrip"


def test_the_name_is_the_checkers_answer(monkeypatch):
    class Rewriting:
        @staticmethod
        def lint_and_fix(release_name, detected_res, source, release_type):
            return "FIXED-" + release_name, None
    monkeypatch.setattr(namer, "VexaRuleGuardian", Rewriting)
    assert VexaNamer.build_release_name("A", 1, PLAIN) == "FIXED-A.1.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"


@pytest.mark.parametrize("answer", ["only-a-name", ("a", "b", "c"), (3, None), None])
def test_a_checker_answer_that_is_not_a_named_pair_is_an_error(monkeypatch, answer):
    monkeypatch.setattr(namer, "VexaRuleGuardian",
                        types.SimpleNamespace(lint_and_fix=lambda **kwargs: answer))
    with pytest.raises(TypeError):
        VexaNamer.build_release_name("A", 1, PLAIN)


def test_checker_errors_pass_through(monkeypatch):
    def fail(**kwargs):
        raise RuntimeError("règle cassée")
    monkeypatch.setattr(namer, "VexaRuleGuardian", types.SimpleNamespace(lint_and_fix=fail))
    with pytest.raises(RuntimeError, match="règle cassée"):
        VexaNamer.build_release_name("A", 1, PLAIN)


@pytest.mark.parametrize("error", [KeyboardInterrupt, LookupError])
def test_an_error_raised_while_the_answer_is_read_passes_through(monkeypatch, error):
    # Ctrl+C while the pair is unpacked, or the answer's own failure, is never restated as a bad answer.
    class Answer:
        def __iter__(self):
            raise error("lecture interrompue")

    monkeypatch.setattr(namer, "VexaRuleGuardian", types.SimpleNamespace(lint_and_fix=lambda **kwargs: Answer()))
    with pytest.raises(error, match="lecture interrompue"):
        VexaNamer.build_release_name("A", 1, PLAIN)


def test_the_real_rule_checker_gives_the_final_name():
    from core.validator import VexaRuleGuardian
    kwargs, assembled = WORKED[0]
    expected, _ = VexaRuleGuardian.lint_and_fix(release_name=assembled, detected_res="2160p",
                                                source="UHD.BLURAY", release_type="REMUX")
    assert namer.VexaRuleGuardian is VexaRuleGuardian
    assert VexaNamer.build_release_name(**kwargs) == expected


class Strict:
    """An analysis that fails on any attribute the name should not need."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __getattr__(self, name):
        raise AssertionError(f"attribut lu sans raison : {name}")


def test_overridden_fields_never_read_the_analysis(checker):
    record = Strict(resolution_tag="720p")
    name = VexaNamer.build_release_name(
        "Film", 2001, record, language_override="VFQ", audio_codec_override="AAC.2.0",
        video_codec_override="AV1", color_profile_override="HDR")
    assert name == "Film.2001.VFQ.720p.UHD.BLURAY.REMUX.HDR.AAC.2.0.AV1-ZORVAN"


def test_only_the_primary_track_gives_its_codec_text(checker):
    lone = Strict(clean_codec="OPUS", channel_str="2.0", channels=None, bitrate="?", is_atmos=False)
    record = Strict(resolution_tag="720p", detected_language_tags=[], hdr_color_tag=None,
                    audio_tracks=[lone], video_codec_tag="VP9")
    assert VexaNamer.build_release_name("Film", None, record) == (
        "Film.VFF.720p.UHD.BLURAY.REMUX.OPUS.2.0.VP9-ZORVAN")


@pytest.mark.parametrize("record", [
    analysis(resolution=None),
    analysis(video=None),
    analysis(languages=["VFF", None]),
    analysis(tracks=[track("AC3", "5.1", None), track("DTS", "5.1", 6)]),
])
def test_unusable_analysis_values_are_type_errors(checker, record):
    with pytest.raises(TypeError):
        VexaNamer.build_release_name("Film", 2001, record)


def test_a_missing_analysis_attribute_passes_through(checker):
    with pytest.raises(AttributeError):
        VexaNamer.build_release_name("Film", 2001, types.SimpleNamespace(resolution_tag="1080p"))


@pytest.mark.parametrize("kwargs, param, kind", [
    (dict(title=None), "title", "NoneType"),
    (dict(title=b"Film"), "title", "bytes"),
    (dict(year="2001"), "year", "str"),
    # A flag is no year: True would be written "True" into the name.
    (dict(year=True), "year", "bool"),
    (dict(year=False), "year", "bool"),
    (dict(tv_tag=5), "tv_tag", "int"),
    (dict(source=None), "source", "NoneType"),
    (dict(release_type=None), "release_type", "NoneType"),
    (dict(team=None), "team", "NoneType"),
    (dict(modifiers=("IMAX",)), "modifiers", "tuple"),
    (dict(modifiers=["IMAX", None]), "modifiers", "NoneType"),
    (dict(modifiers=[None], language_override=1), "language_override", "int"),
    (dict(language_override=1), "language_override", "int"),
    (dict(audio_codec_override=[]), "audio_codec_override", "list"),
    (dict(video_codec_override=2.0), "video_codec_override", "float"),
    (dict(color_profile_override=b"HDR"), "color_profile_override", "bytes"),
])
def test_wrong_argument_kinds_are_refused(checker, kwargs, param, kind):
    call = dict(title="Film", year=2001, analysis=PLAIN) | kwargs
    with pytest.raises(TypeError) as info:
        VexaNamer.build_release_name(**call)
    expected = "int" if param == "year" else "list" if param == "modifiers" and kind == "tuple" else "str"
    assert str(info.value) == f"Argument '{param}' has incorrect type (expected {expected}, got {kind})"
    assert checker.calls == []


@pytest.mark.parametrize("title, expected", [
    ("Le Fabuleux Destin d'Amélie Poulain", "Le.Fabuleux.Destin.D.Amelie.Poulain"),
    ("Spider-Man: No Way Home", "Spider.Man.No.Way.Home"),
    ("Tom & Jerry", "Tom.And.Jerry"),
    ("R&D", "Randd"),
    ("Alien³", "Alien3"),
    ("Mission: Impossible – Fallout", "Mission.Impossible.–.Fallout"),
    ("", ""),
    ("  \t ", ""),
    ("LOTR 3D", "Lotr.3d"),
    ("ﬁght club", "Fight.Club"),
    ("straße", "Straße"),
    ("ǆungla", "Dzungla"),
    ("a.b_c(d)[e]{f}|g/h\\i~j*k+l?m!n,o;p:q`r’s't", "A.B.C.D.E.F.G.H.I.J.K.L.M.N.O.P.Q.R.S.T"),
    ("«Quoted» “Film”", "«quoted».“film”"),
    ("caf\udce9 noir", "Caf\udce9.Noir"),
    ("caf\U0010fabc noir", "Caf\U0010fabc.Noir"),
])
def test_clean_title(title, expected):
    assert VexaNamer.clean_title(title) == expected
    assert model_clean_title(title) == expected


def test_clean_title_refuses_none():
    with pytest.raises(TypeError, match=r"^Argument 'title' has incorrect type \(expected str, got NoneType\)$"):
        VexaNamer.clean_title(None)


@pytest.mark.parametrize("seed", range(3))
def test_clean_title_matches_the_host_on_random_titles(seed):
    rng = random.Random(seed)
    pool = "abcXYZ 019&.'’`-_:;,!?+*~/\\|()[]{}–«»éÈçÆœßŉǰﬁﬀẞİıσΣǅǆ³½\u0301\t\u00a0\u2028ᾳΐ\udce9"
    for _ in range(3000):
        title = "".join(rng.choice(pool) for _ in range(rng.randint(0, 24)))
        assert VexaNamer.clean_title(title) == model_clean_title(title), repr(title)


def test_namer_has_no_constructor():
    with pytest.raises(TypeError):
        VexaNamer()


# The title field holds only what Vexa admits, and never nothing.
@pytest.mark.parametrize("title", ["", "  \t", "😀", "«»", "\x1b\x07", "\udce9", "ʿ", "[/]", "– - —"])
def test_a_title_that_writes_nothing_is_refused(checker, title):
    with pytest.raises(ValueError, match="^Titre inutilisable pour un nom de release : « .* » ne donne aucune "
                                         "lettre ni aucun chiffre") as excinfo:
        VexaNamer.build_release_name(title, 2020, PLAIN)
    assert checker.calls == []
    assert "\x1b" not in str(excinfo.value)
    assert VexaNamer.title_field(title) == ""


@pytest.mark.parametrize("seed", range(2))
def test_the_rule_checker_never_corrects_a_title_field(seed):
    # The title filter and the rule checker admit the same characters: a field is never corrected again.
    from core.validator import VexaRuleGuardian
    rng = random.Random(seed)
    pool = [chr(c) for c in range(0x20, 0x250)] + list("ЯробтΕλνικά千と尋東京😀\udce9\x1b\x9b\u200d\t")
    for _ in range(400):
        title = "".join(rng.choice(pool) for _ in range(rng.randint(1, 20)))
        field = VexaNamer.title_field(title)
        if not field:
            continue
        name = field + ".2020.1080p-ZORVAN"
        assert VexaRuleGuardian.lint_and_fix(release_name=name, detected_res="1080p", source="BluRay",
                                             release_type="REMUX") == (name, []), (title, field)


@pytest.mark.parametrize("title, field, notes", [
    ("Le Fabuleux Destin d'Amélie Poulain", "Le.Fabuleux.Destin.D.Amelie.Poulain", []),
    ("Cœurs", "Coeurs", []),
    ("Léon «Le Pro»", "Leon.Le.Pro", ["caractères non admis du titre remplacés"]),
    ('Naive "quotes"', "Naive.Quotes", ["caractères non admis du titre remplacés"]),
    ("[bold red]X[link=file:///etc/passwd]", "Bold.Red.X.Link.File.Etc.Passwd",
     ["caractères non admis du titre remplacés"]),
    ("Я, робот", "Ya.Robot", ["titre translittéré en lettres latines"]),
    ("Ελληνικά", "Ellenika", ["titre translittéré en lettres latines"]),
    ("千と千尋の神隠し", "Qianto.Qian.Xunno.Shen.Yinshi", ["titre translittéré en lettres latines"]),
    ("Tokyo 東京", "Tokyo.Dong.Jing", ["titre translittéré en lettres latines"]),
    ("A < B", "A.B", ["caractères non admis du titre remplacés"]),
    ("Love😀Story", "Love.Story", []),
])
def test_the_title_field_and_what_was_corrected(title, field, notes):
    assert VexaNamer.title_field(title) == field
    name, corrections = VexaNamer.build_checked_release_name(title, 2020, PLAIN)
    assert name == f"{field}.2020.VFF.1080p.UHD.BLURAY.REMUX.AC3.5.1.x264-ZORVAN"
    assert corrections == notes
    assert VexaNamer.build_release_name(title, 2020, PLAIN) == name


def test_corrections_of_the_other_fields_are_noted():
    name, corrections = VexaNamer.build_checked_release_name("Film", 2020, PLAIN, source="Blu Ray", team="BAD TEAM")
    assert name == "Film.2020.VFF.1080p.Blu.Ray.REMUX.AC3.5.1.x264-BAD.TEAM"
    assert corrections == ["caractères non admis des étiquettes remplacés"]


@pytest.mark.parametrize("seed", range(3))
def test_every_name_holds_only_what_vexa_admits(seed):
    rng = random.Random(seed)
    pool = ("abcXYZ 019&.'’`-_:;,!?+*~/\\|()[]{}<>=\"@#$%^–«»éÈçÆœßŉǰﬁẞİıσΣ³½\u0301\t\x1b\x9b\u200d"
            "ЯробтΕλνικά千と尋の神隠し東京😀\udce9")
    admitted = re.compile(r"[A-Za-z0-9.+-]+")
    for _ in range(500):
        title = "".join(rng.choice(pool) for _ in range(rng.randint(0, 24)))
        tags = {key: "".join(rng.choice(pool) for _ in range(rng.randint(0, 6)))
                for key in ("source", "release_type", "team", "language_override")}
        try:
            name = VexaNamer.build_release_name(title, 2020, PLAIN, modifiers=[rng.choice(pool)], **tags)
        except ValueError:
            assert VexaNamer.title_field(title) == "", repr(title)
            continue
        assert admitted.fullmatch(name) and ".." not in name, (title, tags, name)
        assert name.startswith(VexaNamer.title_field(title) + "."), (title, name)
