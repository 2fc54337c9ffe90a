"""Text rules of the metadata client: the two token sets, suffix stripping,
normalisation, the phonetic key and the file-name parser.

The module-level functions below and the shared title-cascade model are a
plain-Python model of the same rules on the host's own str, unicodedata and
re; the differential tests compare the C++ operations with it over many
generated and adversarial names.
"""
import random
import re
import unicodedata

import pytest

from core import cinezo
from core.cinezo import CinezoClient
from tests.title_cascade_model import TECH_SET, TECH_TAGS, VALID_EXTENSIONS
from tests.title_cascade_model import client_extract as model_extract
from tests.title_cascade_model import strip_ext as model_strip_ext


def model_normalize(text):
    if not text:
        return ""
    text = unicodedata.normalize("NFKD", text)
    text = "".join(c for c in text if not unicodedata.combining(c))
    return re.sub(r"[^a-zA-Z0-9\s]", " ", text).lower().strip()


_PHONETIC_RULES = [("ph", "f"), ("qu|ck|c(?=[aou])|k", "k"), ("c(?=[eiy])|ç|ss|z", "s"),
                   ("ch|sh", "x"), ("eau|au|ô", "o"), ("ai|ei|è|é|ê|ë", "e"), ("ou|oo", "u"),
                   ("in|ain|ein|un", "1"), ("an|en|am|em", "2"), ("on|om", "3")]


def model_phonetic_key(text):
    if not text:
        return ""
    s = model_normalize(text)
    for pattern, replacement in _PHONETIC_RULES:
        s = re.sub(pattern, replacement, s)
    words = []
    for word in s.split():
        if word and word[-1] in "dstxp":
            word = word[:-1]
        words.append(re.sub(r"(.)\1+", r"\1", word))
    return " ".join(words)


def test_tech_tags_are_the_release_tokens():
    assert len(TECH_TAGS) == len(TECH_SET), "a token listed twice"
    assert isinstance(cinezo._TECH_TAGS, frozenset)
    assert cinezo._TECH_TAGS == TECH_SET


def test_valid_extensions_are_the_video_suffixes():
    assert isinstance(cinezo._VALID_EXTENSIONS, frozenset)
    assert cinezo._VALID_EXTENSIONS == frozenset(VALID_EXTENSIONS)


@pytest.mark.parametrize("filename, expected", [
    ("Movie.2019.mkv.nfo", "Movie.2019.mkv"),
    ("Film.MKV", "Film"),
    ("Film.srt", "Film.srt"),
    (".mkv", ".mkv"),
    ("..mkv", "..mkv"),
    ("a.b.c.MP4", "a.b.c"),
    ("notes.txt", "notes.txt"),
    ("dir/Film.webm", "dir/Film"),
    ("dir\udce9/Film\udce9.mkv", "dir\udce9/Film\udce9"),
    ("dir.mkv/Film", "dir.mkv/Film"),
    ("dir/.torrent", "dir/.torrent"),
    ("Film.", "Film."),
    ("Film.2019", "Film.2019"),
    ("Film.M2TS", "Film"),
    ("Film.m\u212av", "Film"),  # the Kelvin sign lower-cases to k
    ("", ""),
])
def test_strip_ext(filename, expected):
    assert CinezoClient._strip_ext(filename) == expected
    assert CinezoClient._strip_ext(filename) == model_strip_ext(filename)


@pytest.mark.parametrize("text, expected", [
    ("Amélie (2001)", "amelie  2001"),
    ("  Léon: The Professional ", "leon  the professional"),
    ("Æon Flux ½", "on flux 1 2"),
    ("", ""),
    ("ﬁlm Ｔｅｓｔ", "film test"),
    ("Straße Øre Łódź", "stra e  re  odz"),
    ("a\u2028b\tc\u00a0", "a\u2028b\tc"),
    ("!!!", ""),
    ("Château", "chateau"),
    ("Caf\udce9 2019", "caf  2019"),
])
def test_normalize(text, expected):
    assert CinezoClient._normalize(text) == expected


@pytest.mark.parametrize("text, expected", [
    ("Phantom", "f2t3"),
    ("Château", "xato"),
    ("Les Misérables", "le miserable"),
    ("Kill Bill", "kil bil"),
    ("Schindler's List", "sx1dler  lis"),
    ("pain", "p2"),
    ("pin", "p1"),
    ("!!!", ""),
    ("s", ""),
    ("The Matrix", "the matri"),
    ("", ""),
    ("Quick Occasion", "kik ockasi3"),
])
def test_phonetic_key(text, expected):
    assert CinezoClient._phonetic_key(text) == expected


NONE = None
PARSER_CASES = [
    ("Breaking.Bad.S02E05.1080p.WEB-DL.mkv", ("Breaking Bad", NONE, "S02E05")),
    ("Show.2019.S01E02.1080p.mkv", ("Show 2019", NONE, "S01E02")),
    ("show.name.s1e5.mkv", ("show name", NONE, "S01E05")),
    ("Show.Name.1x05.HDTV.avi", ("Show Name", NONE, "S01E05")),
    ("The.Office.S03.FRENCH.1080p.mkv", ("The Office", NONE, "S03")),
    ("Les.Revenants.Saison.2.mkv", ("Les Revenants", NONE, "S02")),
    ("Show.S01E100.mkv", ("Show", NONE, "S01E100")),
    ("Title.Episode.5.mkv", ("Title", NONE, "S01E05")),
    ("Show.Ep12.mkv", ("Show", NONE, "S01E12")),
    ("24.Ep05.mkv", ("24 Ep05", NONE, NONE)),
    ("[SubGroup] Anime Title - 05 [1080p].mkv", ("Anime Title", NONE, "S01E05")),
    ("[SubGroup] Anime Title - 05v2 [1080p].mkv", ("Anime Title", NONE, "S01E05")),
    # A leading bracketed tag is a site prefix, no part of the title.
    ("[Grp] 7 - 03.mkv", ("7", NONE, "S01E03")),
    ("[TGx] Hb.S01E03.1080p.WEB.mkv", ("Hb", NONE, "S01E03")),
    ("www.site.org - Hb.S01E03.1080p.WEB.mkv", ("Hb", NONE, "S01E03")),
    ("[TGx] Film.2019.1080p.mkv", ("Film", 2019, NONE)),
    ("[Grp] - 03.mkv", ("", NONE, "S01E03")),
    ("Anime Title - 05 [1080p].mkv", ("Anime Title", NONE, "S01E05")),
    ("Title - 123 - Name.mkv", ("Title", NONE, "S01E123")),
    ("Inception.2010.1080p.BluRay.x264.mkv", ("Inception", 2010, NONE)),
    ("Inception 2010", ("Inception", 2010, NONE)),
    ("Inception_2010_1080p.mkv", ("Inception", 2010, NONE)),
    ("2001.A.Space.Odyssey.1968.1080p.mkv", ("2001 A Space Odyssey", 1968, NONE)),
    ("Blade.Runner.2049.2017.2160p.mkv", ("Blade Runner 2049", 2017, NONE)),
    ("1917.2019.1080p.mkv", ("1917", 2019, NONE)),
    ("2012.1080p.mkv", ("2012", NONE, NONE)),
    ("Movie.Title.2019.Extended.Cut.1080p.mkv", ("Movie Title", 2019, NONE)),
    ("Movie.2019.German.1080p.mkv", ("Movie 2019 German", NONE, NONE)),
    ("Movie (2019).mkv", ("Movie (2019)", NONE, NONE)),
    ("Movie.Title.FRENCH.720p.mkv", ("Movie Title", NONE, NONE)),
    # a word before the year is the title's, even one that names a release tag elsewhere
    ("Kill.Bill.Part.2003.mkv", ("Kill Bill Part", 2003, NONE)),
    ("1080p.x265.mkv", ("1080p x265", NONE, NONE)),
    ("Movie.Title.2019.mkv.nfo", ("Movie Title 2019 mkv", NONE, NONE)),
    ("Show.005x010.mkv", ("Show 005x010", NONE, NONE)),
    ("", ("", NONE, NONE)),
    # Unicode digits are read as the host's int() reads them.
    ("Film.19٨٤.1080p.mkv", ("Film", 1984, NONE)),
    ("Show.S٠٢E٠٥.mkv", ("Show", NONE, "S02E05")),
    ("Spider-Man.-.2002.mkv", ("Spider-Man", 2002, NONE)),
    ("  Padded Title  ", ("Padded Title", NONE, NONE)),
    ("Straße.2020.MULTI.mkv", ("Straße", 2020, NONE)),
    # Undecodable file-name bytes arrive as lone surrogates and stay in the title.
    ("Caf\udce9.2019.1080p.mkv", ("Caf\udce9", 2019, NONE)),
    ("Show\udcff.S01E02.mkv", ("Show\udcff", NONE, "S01E02")),
    ("Show.Season.3.Complete.mkv", ("Show", NONE, "S03")),
    # A season number stops where its digits do: a film's title and year are no season 20.
    ("Open.Season.2006.1080p.BluRay.x264.mkv", ("Open Season", 2006, NONE)),
    ("Dry.Season.2017.mkv", ("Dry Season", 2017, NONE)),
    ("Killing.Season.2013.MULTi.1080p.mkv", ("Killing Season", 2013, NONE)),
    ("Show Saison 12 VOSTFR.mkv", ("Show", NONE, "S12")),
]


@pytest.mark.parametrize("filename, expected", PARSER_CASES)
def test_extract_clean_title_and_year(filename, expected):
    assert CinezoClient.extract_clean_title_and_year(filename) == expected
    assert model_extract(filename) == expected


def test_static_operations_work_on_an_instance_too():
    client = CinezoClient.__new__(CinezoClient)
    assert client.extract_clean_title_and_year("Show.S01E02.mkv") == ("Show", None, "S01E02")
    assert client._normalize("Éa") == "ea"


@pytest.mark.parametrize("operation, param", [
    ("_strip_ext", "filename"),
    ("_normalize", "text"),
    ("_phonetic_key", "text"),
    ("extract_clean_title_and_year", "filename"),
])
@pytest.mark.parametrize("value, kind", [(None, "NoneType"), (b"x.mkv", "bytes"), (12, "int")])
def test_non_text_arguments_are_refused(operation, param, value, kind):
    with pytest.raises(TypeError) as info:
        getattr(CinezoClient, operation)(value)
    assert str(info.value) == f"Argument '{param}' has incorrect type (expected str, got {kind})"


def _generated_names(count, seed):
    rng = random.Random(seed)
    titles = ["Inception", "Kill Bill Part", "Le Fabuleux Destin d'Amélie", "Spider-Man", "2001 A Space",
              "Blade Runner 2049", "1917", "24", "Tom & Jerry", "Les Misérables", "Straße", "x", "",
              "Show Name", "Final Cut", "The Office", "[Grp] Anime", "7", "Ep", "Saison", "HD"]
    tags = TECH_TAGS + ["German", "mkv", "Name", "A", "v2", "[1080p]", "(2019)", "E05", "Ep5",
                        "S01", "1x05", "S1E5", "Saison 2", "Season.3", "-", "- 05 -", "_END", "END"]
    years = ["1968", "2010", "2049", "1899", "2100", "20١٩", "1917"]
    seps = [".", " ", "_", "-", " - ", "  ", ".-."]
    exts = VALID_EXTENSIONS + [".srt", ".MKV", "", ".Mp4", "."]
    for _ in range(count):
        sep = rng.choice(seps)
        pieces = [rng.choice(titles)]
        for _ in range(rng.randint(0, 5)):
            pieces.append(rng.choice(tags + years + [str(rng.randint(0, 2200))]))
        if rng.random() < 0.2:
            rng.shuffle(pieces)
        name = sep.join(pieces).replace(" ", sep if rng.random() < 0.5 else " ")
        if rng.random() < 0.15:
            name = f"[{rng.choice(['Grp', 'Sub Group', 'A1B2'])}] " + name
        yield name + rng.choice(exts)


def _adversarial_texts(count, seed):
    rng = random.Random(seed)
    alphabet = "SsEeXxPp0123456789 ._-[]()vV\u00a0\u2003\tﬁÉéßøİı١٢\u212aépisodeaisonENDHDRAWMULTI\udce9\ud800"
    for _ in range(count):
        yield "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30)))


@pytest.mark.parametrize("seed", range(4))
def test_parser_matches_the_model_on_generated_names(seed):
    names = list(_generated_names(1500, seed)) + list(_adversarial_texts(1500, seed))
    mismatches = [(n, CinezoClient.extract_clean_title_and_year(n), model_extract(n)) for n in names
                  if CinezoClient.extract_clean_title_and_year(n) != model_extract(n)]
    assert mismatches == []


@pytest.mark.parametrize("seed", range(3))
def test_normalisation_matches_the_host_on_random_texts(seed):
    rng = random.Random(seed)
    pool = ("abcABCxyz019 \t\n\u00a0\u2028\u3000\x1c" "éèêçôÆæœŒßøłİı½³ﬁﬂＡｚ①"
            "'’-_.:!?&()[]" "\u0301\u0327\u20dd" "ÇÀÉÎÕÜñ" "ǅǆ" "안녕" "😀")
    texts = ["".join(rng.choice(pool) for _ in range(rng.randint(0, 25))) for _ in range(2000)]
    texts += [chr(cp) for cp in range(0, 0x3000)]
    for text in texts:
        normal = CinezoClient._normalize(text)
        assert normal == model_normalize(text), repr(text)
        assert CinezoClient._normalize(normal) == normal
        assert CinezoClient._phonetic_key(text) == model_phonetic_key(text), repr(text)
        assert CinezoClient._strip_ext(text + ".MkV") == model_strip_ext(text + ".MkV"), repr(text)


# Names whose lazy title groups backtrack over long runs of separators, and
# very long names; the host's re answers them all.
LONG_NAMES = [
    ("[G] " + "-" * 3200, ("[G] " + "-" * 3199, None, None)),
    ("x" + "." * 4500, ("x", None, None)),
    ("Le.Titre." * 11111 + "S01E02.mkv", (" ".join(["Le Titre"] * 11111), None, "S01E02")),
    ("Film." + "1999." * 2000 + "mkv", ("Film" + " 1999" * 1999, 1999, None)),
]


@pytest.mark.parametrize("filename, expected", LONG_NAMES, ids=["hyphens", "dots", "episode", "years"])
def test_long_names(filename, expected):
    assert CinezoClient.extract_clean_title_and_year(filename) == expected
    assert model_extract(filename) == expected
