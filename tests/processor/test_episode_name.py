import random

import pytest

from core.processor import ReleaseProcessor

from tests.title_cascade_model import episode_name as model_parse

parse = ReleaseProcessor._extract_episode_info_from_string


@pytest.mark.parametrize(
    "name, expected",
    [
        ("Show.Name.S01E02.1080p", ("Show Name", 1, 2)),
        ("Show.Name.s1e2", ("Show Name", 1, 2)),
        ("Show Name S01 E02", ("Show Name", 1, 2)),
        ("Show_Name_1x05", ("Show Name", 1, 5)),
        ("Show.Name.2x105", ("Show Name", 2, 105)),
        ("Show.Name.E07.720p", ("Show Name", 1, 7)),
        ("Show.Name.Ep.07", ("Show Name", 1, 7)),
        ("Show.Name.Episode 12", ("Show Name", 1, 12)),
        ("Show - E05", ("Show", 1, 5)),
        # a separator must come before the marker
        ("S01E02", ("", 0, 0)),
        (".S01E02", ("", 1, 2)),
        # a year before the episode word is a title of digits: refused
        ("2019.E05", ("", 0, 0)),
        ("Show.E1234", ("", 0, 0)),
        ("[SubGroup] Show Name - 12 [1080p]", ("Show Name", 1, 12)),
        ("[SubGroup] Show Name - 12v2 [1080p]", ("Show Name", 1, 12)),
        ("[SubGroup] Show Name - 12 [ABCD1234]", ("Show Name", 1, 12)),
        # after a group tag or a dash an episode takes every digit, a year or a resolution none
        ("[SubGroup] One Piece - 1071 [1080p]", ("One Piece", 1, 1071)),
        ("One Piece - 1071 - Title", ("One Piece", 1, 1071)),
        ("[SubGroup] Show Name - 2019 [1080p]", ("", 0, 0)),
        ("[SubGroup] Show Name - 1080 [WEB]", ("", 0, 0)),
        ("[Grp] Show_Name_05_END", ("Show Name", 1, 5)),
        ("Show Name - 03 - Title", ("Show Name", 1, 3)),
        # a one-letter title is refused by the bracket form, kept by the dash form without its site prefix
        ("[Grp] X - 04", ("X", 1, 4)),
        ("Movie.2019.1080p", ("", 0, 0)),
        ("", ("", 0, 0)),
        # numbers are decimal: leading zeros drop, other scripts' digits count
        ("Show.S001E002", ("", 0, 0)),
        ("Show.S٠٢E١٢", ("Show", 2, 12)),
        # inner runs of spaces stay, hyphens are not touched
        ("Show..Name-X.S01E02", ("Show  Name-X", 1, 2)),
    ],
)
def test_parse_examples(name, expected):
    assert parse(name) == expected


def test_parse_types_and_call():
    title, season, episode = ReleaseProcessor._extract_episode_info_from_string(name="A.B.S02E03")
    assert (title, season, episode) == ("A B", 2, 3)
    assert type(season) is int and type(episode) is int
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        parse(None)
    with pytest.raises(TypeError):
        parse(b"Show.S01E02")


def test_parse_keeps_undecodable_bytes():
    name = b"Caf\xe9.S01E02".decode("utf-8", "surrogateescape")
    assert parse(name) == ("Caf\udce9", 1, 2)


_TITLES = ["Show", "Show.Name", "Show_Name", "show name", "Le.Bureau", "Dr. Who", "X", "2019", "12",
           "Café", "Ｓhow", "ſhow", "[Grp] Show", "[Grp]", "[A][B] Name", "Name -", "Title - Sub", ""]
_MARKERS = ["S01E02", "S01 Ep02", "Season.1.Episode.2", "Saison 1 Episode 2", "S01 - 02", "S01E1071",
            "S01E01E02", "S01E01-E03", "S01E01 & E02", "E01-E02", "1x01&1x02", "- 04-05", "S01 - 720p", "s1e2", "S1 E12", "S01.E003", "S01-E1", "S100E1", "1x05", "12X123", "E07", "e7",
            "Ep.07", "EP7", "Episode 12", "episode_3", "E1234", "Ep", "- 12", "- 07 -", "- 3 [", "- 100.",
            "- 42 (", "05v2", "05_END", "07 [ABCD]", "1080p", "2019", "S02", "Saison 2", "٣x٠٤", "E٠٧",
            "ＳO1E02", "ſ01E02", "- ０７"]
_SEPARATORS = [".", " ", "_", "-", " - ", "..", " . ", "", "\t"]
_TAILS = ["", ".1080p", " [1080p]", " (2019)", ".MULTi.x264", " VOSTFR", "_HD", " - Title", "[ABCDEF12]",
          ".mkv", "-GRP", " 720 ", ".10bits", "\n", " 8bit", "v3"]


def _random_name(rng):
    pieces = []
    if rng.random() < 0.3:
        pieces.append(rng.choice(["[Grp] ", "[Sub Group]", "[A] ", "[] ", "["]))
    for _ in range(rng.randint(1, 3)):
        pieces.append(rng.choice(_TITLES))
        pieces.append(rng.choice(_SEPARATORS))
        pieces.append(rng.choice(_MARKERS))
    pieces.append(rng.choice(_TAILS))
    name = "".join(pieces)
    if rng.random() < 0.2:
        name = name.upper() if rng.random() < 0.5 else name.lower()
    if rng.random() < 0.1:
        cut = rng.randint(0, len(name))
        name = name[:cut]
    return name


def test_parse_against_the_host_re_model():
    rng = random.Random(20240611)
    names = [_random_name(rng) for _ in range(4000)]
    mismatches = [(n, parse(n), model_parse(n)) for n in names if parse(n) != model_parse(n)]
    assert mismatches == []
    # the names reach every rule, each taken and (the last three) refused
    steps = []
    for n in names:
        model_parse(n, steps)
    assert set(steps) >= {(1, True), (2, True), (6, True), (6, False), (7, True), (7, False), (8, True), (8, False)}
