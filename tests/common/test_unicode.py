"""The ICU helpers against the host's str and unicodedata."""
import os
import random
import unicodedata

import pytest

import _common_probe as probe

# Characters the host's Unicode database knows (ICU may know newer ones).
ASSIGNED = [chr(cp) for cp in range(0x110000)
            if unicodedata.category(chr(cp)) not in ("Cn", "Cs")]

# Case mappings and normal forms, checked one character at a time and on texts.
MAPPINGS = {
    "upper": (probe.upper, str.upper),
    "lower": (probe.lower, str.lower),
    "capitalize": (probe.capitalize, str.capitalize),
    "casefold": (probe.casefold, str.casefold),
    "nfkd": (probe.nfkd, lambda s: unicodedata.normalize("NFKD", s)),
}

PER_CHARACTER = {
    **MAPPINGS,
    "combining_class": (probe.combining_class, unicodedata.combining),
    "is_space": (probe.is_space, str.isspace),
    "is_digit": (probe.is_digit, str.isdigit),
}


@pytest.mark.parametrize("name", PER_CHARACTER)
def test_every_character_like_python(name):
    ours, host = PER_CHARACTER[name]
    different = [(hex(ord(c)), ours(c), host(c)) for c in ASSIGNED if ours(c) != host(c)]
    assert different == []


FRAGMENTS = [
    "straße", "STRASSE", "ẞ", "ﬁ", "ﬂ", "ﬅ", "ŉ", "ǅ", "ǆ", "Ǆ", "İstanbul", "ı", "i̇",
    "ΣΑΣ", "Σ", "ς", "σ", "ΌΣΟΣ", "Σ.", "'Σ", "ΑΣ'", "ΐ", "ΰ", "e\u0301", "é", "É",
    "\u0301", "\u0327", "a\u0308\u0301", "ǰ", "Ǳ", "１２３", "٣", "²", "½", "Ⅻ", "ⅻ",
    "the", "they're", "l'été", "o'neil", "x264", "1080p", "hello world", "MiXeD",
    " ", "\t", "\n", "\x0b", "\x0c", "\r", "\x1c", "\x1d", "\x1e", "\x1f", "\x85", "\xa0",
    "\u1680", "\u2000", "\u200a", "\u200b", "\u2028", "\u2029", "\u202f", "\u205f",
    "\u3000", "\ufeff", "🎬", "😀", "👩‍👩‍👧", "🇫🇷", "ꭰ", "Ꭰ", "ǈ", "ᾳ", "ᾼ", "ﬀ",
    "Ⓐ", "ⓐ", "ǲ", "\u0345", "ΐ", "Å", "Ω", "K", "µ", "ß", "ﬆ", "", "-", ".", "_", "0",
]


def _texts():
    rng = random.Random(7)
    fixed = ["", " ", "  a  b  ", "\x1c\x1dx\x1e\x1f", "\xa0café\u3000", "Σ", "ΑΣ", "ΑΣ Σ",
             "aΣ\u0301", "aΣ\u0301b", "İ", "ﬁnal ﬂow", "they're bill's friends",
             "Le Bureau des Légendes", "ǅungla", "\u0301abc", "x\u0345y"]
    return fixed + ["".join(rng.choice(FRAGMENTS) for _ in range(rng.randint(1, 10)))
                    for _ in range(2000)]


TEXTS = _texts()

PER_TEXT = {
    **MAPPINGS,
    "strip": (probe.strip, str.strip),
    "split_ws": (probe.split_ws, str.split),
    "length": (probe.length, len),
    "is_ascii_text": (probe.is_ascii_text, str.isascii),
    "to_u32": (probe.to_u32, lambda s: [ord(c) for c in s]),
}


@pytest.mark.parametrize("name", PER_TEXT)
def test_texts_like_python(name):
    ours, host = PER_TEXT[name]
    different = [(t, ours(t), host(t)) for t in TEXTS if ours(t) != host(t)]
    assert different == []


@pytest.mark.parametrize("text,expected", [
    ("straße", "STRASSE"), ("ﬁlm", "FILM"), ("ŉ", "ʼN"), ("ǰ", "J̌"), ("i", "I"), ("ı", "I"),
])
def test_upper_uses_the_full_mapping(text, expected):
    assert probe.upper(text) == expected == text.upper()


@pytest.mark.parametrize("text", ["ΣΑΣ", "ΑΣ.Σ", "Σ", "ΑΣ\u0301Α", "ΑΣ'", "'ΣΑ", "ΑΣ Σ Α"])
def test_final_sigma_follows_its_context(text):
    assert probe.lower(text) == text.lower()
    assert probe.capitalize(text) == text.capitalize()


@pytest.mark.parametrize("chars", ["", " ", "._-", "é", "e\u0301", "Σσς", "🎬x", "\x1c"])
def test_strip_chars_like_python(chars):
    for text in TEXTS[:400]:
        assert probe.strip_chars(text, chars) == text.strip(chars)


def test_slices_count_code_points():
    rng = random.Random(3)
    bounds = [-100, -5, -2, -1, 0, 1, 2, 3, 5, 100]
    for text in TEXTS[:300]:
        n = len(text)
        cases = bounds + [rng.randint(-n - 2, n + 2) for _ in range(4)]
        for start in cases:
            for stop in cases:
                assert probe.slice(text, start, stop) == text[start:stop]


def test_utf8_round_trip_and_malformed_bytes():
    for text in TEXTS[:300] + ["\U0010ffff\x00\u07ff\u0800\uffff\U00010000"]:
        codes = [ord(c) for c in text]
        assert probe.to_utf8(codes) == text.encode()
        assert probe.to_u32(text) == codes
    for cp in (0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF):
        assert probe.cp_to_utf8(cp) == chr(cp).encode()
    # Broken input gives replacement characters, never a crash or a lost tail.
    assert probe.to_u32(b"a\xffb\xe9\xc3") == [0x61, 0xFFFD, 0x62, 0xFFFD, 0xFFFD]
    assert probe.length(b"") == 0


def test_split_lines_like_python():
    breaks = ["\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029", "\x1f", "\t"]
    rng = random.Random(7)
    texts = ["", "\n", "a", "a\n", "a\n\n", "\r\n\r\n", "\n\r"]
    for _ in range(500):
        texts.append("".join(rng.choice(breaks + ["ab", "é", " ", "x"]) for _ in range(rng.randint(0, 12))))
    for text in texts:
        assert probe.split_lines(text) == text.splitlines(), repr(text)


_BYTE_PIECES = [b"a", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\xff", b"\x80", b"\xc3", b"\xe2\x82",
                b"\xed\xa0\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf4\x90\x80\x80", b"\xf0\x9f\x98", b"\xf8\x88\x80\x80\x80",
                b"/", b"."]


def _random_bytes(rng):
    return b"".join(rng.choice(_BYTE_PIECES) for _ in range(rng.randint(0, 8)))


def _carried(text):
    """What core::args::carried_text makes of a str: lone surrogates as carriers."""
    return "".join(chr(0x10F800 + ord(c) - 0xD800) if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)


def test_bytes_decoded_like_python():
    rng = random.Random(11)
    samples = [b"", *_BYTE_PIECES] + [_random_bytes(rng) for _ in range(2000)]
    for raw in samples:
        assert probe.decode_utf8_dropping_errors(raw) == raw.decode("utf-8", "ignore").encode(), raw
        expected = _carried(raw.decode("utf-8", "surrogateescape")).encode("utf-8", "surrogatepass")
        assert probe.fs_name_text(raw) == expected, raw


@pytest.mark.parametrize("raw", [b"", b"plain", b"Film.\xe9t\xe9.2019", b"\xff\xfe", b"caf\xc3\xa9 \xe9",
                                 "\U0010f800".encode()])
def test_text_type_gives_back_the_str_and_its_original_bytes(raw):
    text = os.fsdecode(raw)
    back, data, shown = probe.carried_round_trip(text)
    assert back == text
    assert data == os.fsencode(text) == raw
    assert shown == raw.decode("utf-8", "replace")


def test_bytes_of_the_sampled_file_names_like_os_fsencode():
    rng = random.Random(13)
    for raw in [b"", *_BYTE_PIECES] + [_random_bytes(rng) for _ in range(2000)]:
        assert probe.carried_round_trip(os.fsdecode(raw))[1] == raw, raw


@pytest.mark.parametrize("text", ["\ud800", "a\udc7fb"])
def test_a_surrogate_that_is_no_file_byte_has_no_bytes(text):
    with pytest.raises(UnicodeEncodeError):
        os.fsencode(text)
    with pytest.raises(ValueError, match="ne vient pas d'un nom de fichier"):
        probe.carried_round_trip(text)
