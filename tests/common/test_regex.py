"""The PCRE2 wrapper against the host's re, over the release patterns and
random and adversarial texts."""
import random
import re

import pytest

import _common_probe as probe
from tests.title_cascade_model import PATTERNS as CASCADE_PATTERNS

I, M, S, X = re.IGNORECASE, re.MULTILINE, re.DOTALL, re.VERBOSE
FLAGS = {I: probe.IGNORECASE, M: probe.MULTILINE, S: probe.DOTALL, X: probe.VERBOSE}


def ours(pattern, flags=0):
    mine = 0
    for host, own in FLAGS.items():
        if flags & host:
            mine |= own
    return probe.Regex(pattern, mine)


def describe(m):
    if m is None:
        return None
    n = m.re.groups
    return ([m.span(g) for g in range(n + 1)], [m.group(g) for g in range(n + 1)])


# Patterns the release modules carry, word for word (the title cascade's from its model).
RELEASE_PATTERNS = [
    r"[. _\-]+",
    r"[._\- ]+",
    r"S(\d{1,2})E(\d{1,3})",
    r"^(.*?)[. _-]+S\d{1,2}",
    *CASCADE_PATTERNS,
    r"\b",
    r"qu|ck|c(?=[aou])|k",
    r"c(?=[eiy])|ç|ss|z",
    r"\s*\([^)]*\)$",
    r"\b(19\d\d|20\d\d)\b",
    r"/(\d+)[^\"]*\"[^>]*>\s*<h2[^>]*>\s*<span>([^<]+)</span>.*?</h2>.*?</a>"
    r"(?:.*?<span class=\"release_date[^\"]*\">([^<]*)</span>)?",
    r"\((\d{4})\)",
    r"(tt\d+)",
    r"\s*\((?:TV Series\s*)?\d{4}",
    r"\s*—",
    r"\s*-\s*",
    r"Saison\s*(\d+)|Season\s*(\d+)",
    r"(\d+)\s*(?:épisodes|episodes)",
    r"[.'’`\-_:;,!?+*~/\\|()[\]{}]",
    r"\.+",
    r"[^A-Z0-9 ]",
    r"^Complete name\s*:.*(?:\r?\n)?",
    r"^Nom complet\s*:.*(?:\r?\n)?",
    r"\[\s*([0-9A-Za-z])\s*\]",
    r"<title>(.*?)</title>",
    r"\bS(\d{1,2})\b|(?:Saison|Season)[. _-](\d{1,2})",
    r"([. _-](FHD|HD|1080p|720p|480p|VOSTFR|MULTI|FRENCH|TRUEFRENCH|VFF|VFQ|RAW|10bits|"
    r"10bit|8bit|x264|x265|HEVC|AVC|AAC|AC3|DTS|BluRay|WEB|WEBRip|HDTV|REMUX)).*$",
    r"\[.*?\]",
    r"(?<=[. _-])(\d{1,3})(?=[. _-]|$)",
    r"^(.*?)[. _-]+\d+.*$",
]

# Where PCRE2 and the host's re part ways unless the wrapper steps in.
SEMANTIC_PATTERNS = [
    r"\Z", r"a\Z", r"$", r"a$", r"^", r"\A\w", r"\s+", r"\S+", r"[\s\d]+", r"[^\s]+",
    r"[\S]+", r"[^\S]+", r"[\S\d]", r"\w+", r"\W+", r"\b\w", r"\w\b", r"\B.", r"\d+",
    r"\D+", r".", r".+", r"(.)\1", r"(?P<x>\w)(?P=x)", r"a{,2}", r"x{,3}y", r"{,}", r"a{2,}",
    r"(?=(\w+))", r"(?<=\d)(?=(?:\d{3})+(?!\d))", r"(?<!\w)\d+", r"(a)|b", r"(a)?b",
    r"(a|b)*c?", r"(?:x*)", r"", r"|a", r"a|", r"\bS\d+\b", r"\u00e9", r"\U0001F3AC",
    "[\u00e0-\u00ff]+", r"[a-z]+", r"[^a-z]+", r"[İı]", r"[i]", r"[^i]", r"[h-j]+",
    r"[!-~]+", r"[\]\[]", r"[]a]", r"[^]a]", r"[-a]", r"[a-]", r"[\w.-]+", r"[[:alpha:]]",
    r"straße", r"ǅ", r"ss", r"ß", r"σ", r"Σ+", r"ΐ", r"ﬅ", r"ſ", r"k", r"é", r"e\u0301",
    r"\.", r"\x41", r"\t", r"\n", r"\v", r"[\v]", r".*?x", r"(?:ab)+?", r"a*+", r"(?>a+)b",
    r"I", r"i+", r"\İ", r"[\u0130]", r"[\x00-\x7f]+", r"[^\x00-\x7f]+", r"\x1c", r"\x85",
    r"[\n-\r]+", r"\d{2,}?\w", r"(\d)(\d)?(\d)?", r"(?P<t>.*?)(?P<y>(?:19|20)\d\d)?$",
    r"(?i)ı", r"(?s).+", r"(?m)^\w+$", r"(?i:i)x", r"\N", r"\K", r"\p{L}", r"[\h]", r"\x4",
    r"\N{LATIN SMALL LETTER E WITH ACUTE}", r"[\N{EM DASH}-]", r"\N{NO SUCH NAME}", r"[\Z]",
    r"\101", r"\0", r"[\0-\x1f]", r"(?-i:i)x", r"(?i:İ)|i", r"(?#a(b)c)i", r"((?i)x)",
    r"(?(1)a|b)", r"(i)?(?(1)İ|ı)",
]

# Backreferences under IGNORECASE: the host compares simple lower cases, so
# "ſ" and "s" (or "K" and "k") do not match each other there, while PCRE2's
# caseless sets let them; the release patterns use no back-reference.
BACKREF_FOLD_GAP = {r"(.)\1", r"(?P<x>\w)(?P=x)"}

PATTERNS = RELEASE_PATTERNS + SEMANTIC_PATTERNS

FRAGMENTS = [
    "The", "Matrix", "é", "É", "e\u0301", "ß", "ẞ", "ﬁ", "ﬅ", "ﬆ", "İ", "ı", "i", "I",
    "K", "ſ", "Σ", "ς", "σ", "１２", "٣", "2019", "1999", "20", "S01", "E02", "S01E02",
    "s1", "1x05", "Saison", "Season", "Episode", "Ep", "E", "v2", "_END", "[Group]",
    "[ABCD1234]", "[", "]", "(2020)", "(", ")", "1080p", "720p", "VOSTFR", "MULTI",
    "10bit", "tt0133093", "épisodes", "episodes", "ç", "qu", "ck", "c", "k", "z", "ss",
    "<title>", "</title>", "<span>", "—", " - ", ".", "..", " ", "_", "-", "\t", "\n",
    "\r\n", "\x0b", "\x1c", "\x1f", "\x85", "\xa0", "\u2003", "\u3000", "\u200b",
    "🎬", "😀", "…", "’", "'", "Complete name", ":", "Nom complet", "x264", "HEVC", "Ω",
    "µ", "ΐ", "ΐ", "ǅ", "a", "aa", "b", "ab", "x", "xx", "y", "0", "7", "123", "\x00",
]


def _texts():
    rng = random.Random(20240611)
    fixed = [
        "", " ", "\n", "a\n", "\n\n", "ab\nab\n", "The.Matrix.1999.1080p.BluRay.x264",
        "Le.Bureau.des.Légendes.S01E02.FRENCH.1080p.WEB.x264", "Show - 12 [1080p]",
        "[SubsPlease] Frieren - 05 (1080p) [ABCD1234].mkv", "Naruto 1x05 VOSTFR",
        "Amélie (2001)", "Straße der Sehnsucht", "STRASSE", "İstanbul ışıkları",
        "Ｆｕｌｌ　ｗｉｄｔｈ　１９９９", "café\u0301 crème", "x\x1cy\x1dz\x1ew\x1f",
        "naïve\xa0text\u2003end", "🎬🎬 emoji 😀 2020", "Σίσυφος ΣΑΣ", "ﬁnal ﬂow ﬅ ﬆ",
        "Complete name : /tmp/a.mkv\r\nFormat : Matroska\n",
        "Nom complet : x\nAutre : y", "<title>Film — Wiki</title>",
        "/42-name\" class=\"x\">  <h2 a>  <span>Titre</span> b</h2> c</a> "
        "<span class=\"release_date\">2020</span>",
        "Saison 2 - 10 épisodes", "Season12", "Show.S1.E2", "Show_-_03_END",
        "a" * 500 + "b", "1234567", "ab" * 50, "ıx Ix İX ix", "İı iI",
    ]
    rand = ["".join(rng.choice(FRAGMENTS) for _ in range(rng.randint(1, 12)))
            for _ in range(180)]
    return fixed + rand


TEXTS = _texts()


def _template(groups):
    parts = ["<\\g<0>>"] + [f"[\\{g}]" for g in range(1, groups + 1)]
    return "".join(parts)


@pytest.mark.filterwarnings("ignore::FutureWarning")  # the host warns on "[[" sets
@pytest.mark.parametrize("flags", [0, I], ids=["plain", "ignorecase"])
@pytest.mark.parametrize("pattern", PATTERNS)
def test_same_results_as_re(pattern, flags):
    texts = TEXTS
    if flags & I and pattern in BACKREF_FOLD_GAP:
        texts = [t for t in TEXTS if not set(t) & set("\u017f\u212a\u0131\u0130\u0390\u1fd3"
                                                      "\ufb05\ufb06\u03c2\u00b5")]
    try:
        host = re.compile(pattern, flags)
    except re.error:
        with pytest.raises(ValueError):
            ours(pattern, flags)
        return
    mine = ours(pattern, flags)
    assert mine.groups == host.groups
    template = _template(host.groups)
    for text in texts:
        assert mine.search(text) == describe(host.search(text)), text
        assert mine.match(text) == describe(host.match(text)), text
        assert mine.fullmatch(text) == describe(host.fullmatch(text)), text
        assert mine.finditer(text) == [describe(m) for m in host.finditer(text)], text
        assert mine.sub(template, text) == host.sub(template, text), text
        assert mine.split(text) == ["" if x is None else x for x in host.split(text)], text
        assert mine.contains(text) == bool(host.search(text))


@pytest.mark.parametrize("pattern,flags", [
    (r"^\w+$", M), (r"^", M), (r"$", M), (r"^$", M), (r"a.b", S), (r".+", S),
    (r"^.*$", M | S), (r"(?i)^s\d", M), (r"ı$", I | M),
    (r"""\d+ \s*   # a number
         (?P<unit>[a-z]+)  # its unit
         [ ]x \# \ y""", X),
    (r"(?x) a b # comment with [ and \s\n c", 0),
    (r"(?x)[ a]+", 0),
    (r"(?x)i \s", I),
])
def test_flags_like_re(pattern, flags):
    host = re.compile(pattern, flags)
    mine = ours(pattern, flags)
    for text in TEXTS + ["1 kg x# y", "abc", "a b c", "a\nb", "s1\nS2\n", " a", "İ\nı\n"]:
        assert mine.finditer(text) == [describe(m) for m in host.finditer(text)], text
        assert mine.sub("-", text) == host.sub("-", text), text


@pytest.mark.parametrize("pattern,text", [
    ("", "abc"), ("x*", "abxd"), (r"\b", "a b"), (r"\s*", "a b  c"), (r"a|", "aab"),
    (r"|a", "aab"), (r"(?=a)|a", "aa"), (r"a*?", "aaa"), (r"(a)|(?=b)", "ab"),
    (r"\W*", "é.É.."), (r"(a*)*", "aab"), (r"(a*)+", "baab"), (r"$", "a\n"), (r"(?m)$", "a\nb\n"), (r"^|x", "xax"),
])
def test_empty_matches_follow_re(pattern, text):
    host = re.compile(pattern)
    mine = ours(pattern)
    assert mine.finditer(text) == [describe(m) for m in host.finditer(text)]
    assert mine.sub("-", text) == host.sub("-", text)
    assert mine.split(text) == ["" if x is None else x for x in host.split(text)]


@pytest.mark.parametrize("count", [0, 1, 2, 5])
@pytest.mark.parametrize("pattern,text", [
    (r"[. _-]+", "The.Matrix - 1999 _x"), (r"x*", "abxd"), (r"(a)(b)?", "aabab"),
])
def test_count_and_maxsplit(pattern, text, count):
    host = re.compile(pattern)
    mine = ours(pattern)
    assert mine.sub("#", text, count) == host.sub("#", text, count=count)
    assert mine.split(text, count) == ["" if x is None else x
                                       for x in host.split(text, maxsplit=count)]


@pytest.mark.parametrize("template", [
    r"\1", r"\g<1>", r"\g<0>", r"\g<name>", r"<\g<name>\2>", r"\n\t\r\f\v\a\b", r"\\",
    r"\\1", r"\&", r"a\-b", r"\0", r"\012", r"\101x", r"\07", r"\g<2>", "é\\1ß",
    r"\10", r"\1\0", "",
])
def test_template_like_re(template):
    pattern = r"(?P<name>\w)(\d)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(y)?"
    for text in ["a1 b c2", "éxyz", "", "a1xxxxxxxxy"]:
        assert ours(pattern).sub(template, text) == re.sub(pattern, template, text)


@pytest.mark.parametrize("template", [r"\q", r"\g<9>", r"\g<nope>", r"\3", "\\", r"\g<1",
                                      r"\g<>", r"\g1", r"\777"])
def test_bad_templates_are_refused(template):
    with pytest.raises((re.error, IndexError)):
        re.sub(r"(a)(b)", template, "ab")
    with pytest.raises(ValueError):
        ours(r"(a)(b)").sub(template, "ab")


@pytest.mark.parametrize("pattern", ["(", "[a", "a**", r"(?P<x>a)(?P<x>b)", "(?P=y)", "\\",
                                     r"\u12", r"[z-a]", r"a{2,1}", r"(?<=a+)b"])
def test_bad_patterns_are_refused(pattern):
    with pytest.raises(re.error):
        re.compile(pattern)
    with pytest.raises(ValueError):
        ours(pattern)


def test_function_replacement_sees_groups_and_count():
    pattern = r"(\d+)(x)?"
    text = "a1b22x c333"
    seen = []

    def shout(described):
        seen.append(described)
        spans, groups = described
        return f"<{groups[1]}|{groups[2]}>"

    result = ours(pattern).sub_fn(shout, text)
    expected = re.sub(pattern, lambda m: f"<{m.group(1)}|{m.group(2)}>", text)
    assert result == expected
    assert seen == [describe(m) for m in re.finditer(pattern, text)]
    assert ours(pattern).sub_fn(shout, text, 1) == re.sub(
        pattern, lambda m: f"<{m.group(1)}|{m.group(2)}>", text, count=1)


@pytest.mark.parametrize("pattern,text,pos", [
    (r"^a", "aaa", 1), (r"\ba", "ba a", 1), (r"(?<=b)a", "ba", 1), (r"a", "éa", 1),
    (r"$", "a\n", 1), (r"\d+", "12 345", 2), (r"x*", "abc", 3), (r"x", "abc", 7),
])
def test_search_and_match_from_a_position(pattern, text, pos):
    host = re.compile(pattern)
    mine = ours(pattern)
    assert mine.search(text, pos) == describe(host.search(text, pos))
    assert mine.match(text, pos) == describe(host.match(text, pos))


def test_named_groups():
    r = ours(r"(?P<title>.*?)[. ](?P<year>(?:19|20)\d\d)?(?P<tag>S\d+)?$")
    assert r.groups == 3
    assert [r.group_index(n) for n in ("title", "year", "tag", "nope")] == [1, 2, 3, -1]
    assert r.named("Heat 1995", "year") == "1995"
    assert r.named("Heat 1995", "tag") is None  # did not take part
    assert r.named("Heat S01", "title") == "Heat"


def test_fullmatch_backtracks_into_alternatives():
    assert ours(r"a|ab").fullmatch("ab") == describe(re.fullmatch(r"a|ab", "ab"))
    assert ours(r"(.*?)(\d*)").fullmatch("ab12") == describe(re.fullmatch(r"(.*?)(\d*)", "ab12"))


@pytest.mark.parametrize("text", TEXTS[:60] + ["()[]{}?*+-|^$\\.&~# \t\n\r\v\f", "a-b"])
def test_escape_like_re(text):
    assert probe.escape(text) == re.escape(text)
    for flags in (0, I, X):
        assert ours(probe.escape(text), flags).fullmatch(text) is not None


def test_long_subjects_stay_linear_and_exact():
    # A lazy group over a long name, and a long run of spaces, both scanned
    # at every position by finditer and sub.
    text = ("Le.Titre." * 20000) + "S01E02.1080p"
    pattern = r"^(.*?)[. _-]+S(\d{1,2})[. _-]?E(\d{1,3})"
    assert ours(pattern).search(text) == describe(re.search(pattern, text))
    spaces = "a" + " \x1c\xa0" * 30000 + "b"
    assert ours(r"\s+").sub(" ", spaces) == "a b"
    assert len(ours(r"\s*").finditer(spaces)) == len(re.findall(r"\s*", spaces))


def test_one_regex_shared_by_threads():
    pattern = r"^(.*?)[. _-]+S(\d{1,2})(?=[. _-]|$)|\b(\w)(\w)?"
    r = ours(pattern, I)
    texts = TEXTS[:80]
    results = r.parallel_spans(texts, 8)
    assert all(res == results[0] for res in results)
    single = r.parallel_spans(texts, 1)[0]
    assert results[0] == single
    # and the byte spans agree with the host's matches
    for text, spans in zip(texts, single):
        expected = []
        for m in re.finditer(pattern, text, re.I):
            for g in range(m.re.groups + 1):
                if m.start(g) < 0:
                    expected.append((2**64 - 1, 2**64 - 1))
                else:
                    expected.append((len(text[:m.start(g)].encode()),
                                     len(text[:m.end(g)].encode())))
        assert spans == expected


@pytest.mark.parametrize("pattern", [r"(a|b)*c", r"(.)*c", r"^(.*?)(?:x|c)$"])
def test_deep_backtracking_on_a_long_subject(pattern):
    # Outgrows the JIT stack: the interpreter takes over and gives the same match.
    text = "ab" * 100000 + "c"
    assert ours(pattern).search(text) == describe(re.search(pattern, text))


def _long_texts():
    rng = random.Random(100000)
    mixed = "".join(rng.choice(FRAGMENTS) for _ in range(40000))[:100000]
    return [mixed, "Le.Titre." * 11111 + "S01E02.1080p"]


LONG_TEXTS = _long_texts()


@pytest.mark.parametrize("flags", [0, I], ids=["plain", "ignorecase"])
@pytest.mark.parametrize("pattern", RELEASE_PATTERNS)
def test_long_texts_like_re(pattern, flags):
    host = re.compile(pattern, flags)
    mine = ours(pattern, flags)
    for text in LONG_TEXTS:
        assert mine.search(text) == describe(host.search(text)), text[:40]
        assert mine.finditer(text) == [describe(m) for m in host.finditer(text)], text[:40]
        assert mine.sub("-", text) == host.sub("-", text), text[:40]


@pytest.mark.parametrize("pattern, text", [
    (r"^\[([^\]]+)\]\s*(.*?)[. _-]+(\d{1,3})(?:v\d+)?(?:_END)?(?:\s*-\s*|\s*\[|\s*\(|\[[0-9A-Fa-f]+\]"
     r"|\[[^\]]+\]|\s*\(|\s*\[|\s*$|\.|\b(?:FHD|HD|1080|720|480|VOSTFR|MULTI|RAW|10bits|10bit|8bit)\b|_)",
     "[G] " + "-" * 3200),
    (r"^(.*?)[. _-]+(\d{1,2})x(\d{1,3})", "x" + "." * 4500),
    (r"^(.*?)[. _-]+\d+.*$", "Titre" + " - " * 1500),
])
def test_backtracking_in_the_square_of_the_length(pattern, text):
    # Tens of millions of steps, far beyond PCRE2's default budget.
    for flags in (0, I):
        assert ours(pattern, flags).search(text) == describe(re.compile(pattern, flags).search(text))
