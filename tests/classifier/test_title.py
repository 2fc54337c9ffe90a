import pytest

from core.classifier import MediaClassifier
from tests.title_cascade_model import classifier_extract

CASCADE = [
    # name, title, year, TV tag, series
    ("The.Show.S01E02.1080p.WEB.mkv", "The Show", None, "S01E02", True),
    # A leading site prefix (bracketed tag, web address and dash) is no part of the title.
    ("[Grp] Show.S01E02.mkv", "Show", None, "S01E02", True),
    ("www.site.org - Show.S01E02.mkv", "Show", None, "S01E02", True),
    ("Show.1080p.S01E02.mkv", "Show 1080p", None, "S01E02", True),
    ("Show.S01E100.mkv", "Show", None, "S01E100", True),
    ("Show_s1e007.mkv", "Show", None, "S01E07", True),
    ("Show.S01.E02.mkv", "Show", None, "S01E02", True),
    ("Show.1x05.mkv", "Show", None, "S01E05", True),
    ("Show.2X10.mkv", "Show", None, "S02E10", True),
    ("Show.S2.FRENCH.mkv", "Show", None, "S02", True),
    ("Show.S03", "Show", None, "S03", True),
    ("Show Saison 2 VOSTFR.mkv", "Show", None, "S02", True),
    ("Show.Season.12.mkv", "Show", None, "S12", True),
    # A season number stops where its digits do: a film's title and year are no season 20.
    ("Show.Season.123.mkv", "Show Season 123", None, None, False),
    ("Open.Season.2006.1080p.BluRay.x264.mkv", "Open Season", 2006, None, False),
    ("Dry.Season.2017.mkv", "Dry Season", 2017, None, False),
    ("Killing.Season.2013.MULTi.1080p.mkv", "Killing Season", 2013, None, False),
    ("Show.Ep.105.mkv", "Show", None, "S01E105", True),
    ("Show - Episode 7.mkv", "Show", None, "S01E07", True),
    ("[Grp] Title - 05 [1080p].mkv", "Title", None, "S01E05", True),
    ("[Grp] Title_12_END.mkv", "Title", None, "S01E12", True),
    ("[Grp] Long Title - 07v2 [ABCD1234].mkv", "Long Title", None, "S01E07", True),
    ("[Grp] 12 - 05.mkv", "12", None, "S01E05", True),
    ("Title - 12.mkv", "Title", None, "S01E12", True),
    ("Title - 12 - Le retour.mkv", "Title", None, "S01E12", True),
    ("A - 12.mkv", "A - 12", None, None, False),
    ("2010.E05.mkv", "2010 E05", None, None, False),
    ("Movie.2010.1080p.BluRay.mkv", "Movie", 2010, None, False),
    ("Movie (2010).mkv", "Movie", 2010, None, False),
    ("Movie.MULTi.2010.1080p.mkv", "Movie", 2010, None, False),
    ("2012.2009.1080p.mkv", "2012", 2009, None, False),
    ("Blade.Runner.2049.2017.2160p.mkv", "Blade Runner 2049", 2017, None, False),
    ("Blade.Runner.2049.mkv", "Blade Runner", 2049, None, False),
    ("2012.mkv", "2012", None, None, False),
    ("Le.Fabuleux.Destin.d'Amélie.Poulain.2001.MULTi.mkv", "Le Fabuleux Destin d'Amélie Poulain", 2001, None, False),
    ("Movie (2010) [1080p].mkv", "Movie (2010) [1080p]", None, None, False),
    ("Movie.1080p.x264.mkv", "Movie", None, None, False),
    ("Kill.Bill.Part.1080p.mkv", "Kill Bill Part", None, None, False),
    ("MULTi.1080p.mkv", "MULTi", None, None, False),
    ("Movie.txt", "Movie txt", None, None, False),
    ("Movie", "Movie", None, None, False),
    ("", "", None, None, False),
    # Undecodable file-name bytes come as lone surrogates and are kept.
    ("Fi\udcffm.S01E02.mkv", "Fi\udcffm", None, "S01E02", True),
    ("Film\udcff.2010.1080p.mkv", "Film\udcff", 2010, None, False),
]


@pytest.mark.parametrize("name, title, year, tv_tag, is_tv", CASCADE)
def test_cascade(name, title, year, tv_tag, is_tv):
    assert MediaClassifier._extract_title_and_year(name) == (title, year, tv_tag, is_tv)


def test_result_depends_on_the_argument_alone():
    first = MediaClassifier._extract_title_and_year("Show.S01E02.mkv")
    MediaClassifier._extract_title_and_year("Movie.2010.mkv")
    assert MediaClassifier._extract_title_and_year(filename="Show.S01E02.mkv") == first


def _random_names(count, seed):
    import random

    rnd = random.Random(seed)
    pieces = ["Show", "Le", "Été", "ſhow", "S01", "s2", "E05", "e100", "1x05", "12X3", "Saison", "season",
              "Ep", "Episode", "05", "007", "v2", "_END", "2010", "1999", "2049", "20٢٣", "٣", "1080p",
              "2160P", "x265", "MULTi", "VFF", "FRENCH", "[Grp]", "[ABCD1234]", "(2010)", "[1080p]", "\udce9",
              "-", "END", "A", "Part", "Ⅷ", "ß", "İ", "K", "10bits", "RAW", "HD", "２０１０"]
    seps = [".", " ", "_", "-", " - ", "", "  ", "..", "\t", "\n", " -\n"]
    names = []
    for _ in range(count):
        n = rnd.randint(0, 7)
        text = "".join(rnd.choice(pieces) + rnd.choice(seps) for _ in range(n))
        names.append(text + rnd.choice(["", ".mkv", ".MP4", ".srt", "."]))
    return names


@pytest.mark.parametrize("seed", range(4))
def test_cascade_agrees_with_the_host_patterns(seed):
    for name in _random_names(2500, seed) + [row[0] for row in CASCADE]:
        assert MediaClassifier._extract_title_and_year(name) == classifier_extract(name), name


# Names whose lazy title groups backtrack over long runs of separators, and
# very long names; the host's re answers them all.
LONG_NAMES = [
    ("[G] " + "-" * 3200, ("[G] " + "-" * 3200, None, None, False)),
    ("x" + "." * 4500, ("x", None, None, False)),
    ("Le.Titre." * 11111 + "S01E02.mkv", (" ".join(["Le Titre"] * 11111), None, "S01E02", True)),
    ("Film." + "1999." * 2000 + "mkv", ("Film" + " 1999" * 1999, 1999, None, False)),
]


@pytest.mark.parametrize("name, expected", LONG_NAMES, ids=["hyphens", "dots", "episode", "years"])
def test_long_names(name, expected):
    assert MediaClassifier._extract_title_and_year(name) == expected
    assert classifier_extract(name) == expected
