"""Match scoring: the worked scores, the sequence ratio against the host's
difflib, and the whole score against a model built on the host's difflib."""
import difflib
import random
import string

import pytest

from core import cinezo
from core.cinezo import CinezoClient


@pytest.fixture(scope="module")
def client():
    return CinezoClient()


@pytest.mark.parametrize(
    "query, target_year, title, alt, year, rank, expected",
    [
        ("Inception", 2010, "Inception", "", 2010, 0, 6.55),
        ("Inception", None, "Inception", "", 2010, 0, 5.05),
        ("Inception", 2010, "Inception", "", 2011, 5, 5.3),
        ("Inception", 2010, "Inception", "", 2013, 25, 3.55),
        ("???", 2010, "Inception", "Inception", 2010, 0, 0.0),
        ("Inception", 2010, "!!!", "", 2010, 0, 2.5),
        ("Matrix", 1999, "The Matrix", "Matrix", 1999, 0, 6.55),
        ("The Matrix", 1999, "The Matrix Reloaded", "", 2003, 1, 20 / 29 + 1.2 - 0.5 + 0.95),
        ("Inception", 0, "Inception", "", 2010, 0, 5.05),
        ("Inception", 2010, "Inception", "", 0, 0, 5.05),
        ("Captain", None, "Kaptain", "", None, 20, 4.05),
        ("Inception", None, "Inception", "", None, -2, 4.05 + 1.1),
    ],
)
def test_worked_scores(client, query, target_year, title, alt, year, rank, expected):
    assert client._score_match(query, target_year, title, alt, year, rank) == pytest.approx(
        expected, abs=1e-9)


@pytest.mark.parametrize(
    "args, plain",
    [(("Am\udce9lie", 2001, "Am lie", "", 2001), ("Am?lie", 2001, "Am lie", "", 2001)),
     (("Amélie", None, "Am\udce9lie", "Am\udcfflie", None, 3), ("Amélie", None, "Am?lie", "Am!lie", None, 3))],
)
def test_undecodable_bytes_score_as_any_other_non_letter(client, args, plain):
    assert client._score_match(*args) == client._score_match(*plain)


def test_rank_defaults_to_zero_and_numbers_are_truncated(client):
    assert client._score_match("Inception", 2010, "Inception", "", 2010) == pytest.approx(6.55)
    assert client._score_match("Inception", 2010.9, "Inception", "", 2010.2, 5.7) == \
        client._score_match("Inception", 2010, "Inception", "", 2010, 5)


@pytest.mark.parametrize(
    "args, param, expected, given",
    [
        ((None, None, "t", "", None, 0), "query", "str", "NoneType"),
        (("q", "2010", "t", "", None, 0), "target_year", "int", "str"),
        (("q", None, None, "", None, 0), "candidate_title", "str", "NoneType"),
        (("q", None, "t", None, None, 0), "alt_title", "str", "NoneType"),
        (("q", None, "t", "", [1], 0), "candidate_year", "int", "list"),
        (("q", None, "t", "", None, None), "rank", "int", "NoneType"),
    ],
)
def test_argument_kinds_are_checked(client, args, param, expected, given):
    with pytest.raises(TypeError) as info:
        client._score_match(*args)
    assert str(info.value) == (
        f"Argument '{param}' has incorrect type (expected {expected}, got {given})")


def _random_text(rng, alphabet, low, high):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def _ratio_pairs():
    rng = random.Random(20240917)
    alphabets = ["ab", "abc ", string.ascii_lowercase + " ", "aé€𝄞 \u3000b", "xyz0123456789"]
    pairs = [("", ""), ("", "abc"), ("abc", ""), ("a" * 300, "a" * 250),
             ("ab" * 150, "ba" * 120), ("the matrix", "the matrix reloaded")]
    for _ in range(1500):
        alphabet = rng.choice(alphabets)
        pairs.append((_random_text(rng, alphabet, 0, 40), _random_text(rng, alphabet, 0, 40)))
    # Long texts: b of 200 characters or more meets the popularity rule.
    for _ in range(300):
        alphabet = rng.choice(alphabets)
        a = _random_text(rng, alphabet, 0, 400)
        b = _random_text(rng, alphabet, 190, 450)
        if rng.random() < 0.5:  # shared stretches make long blocks
            cut = rng.randint(0, len(b))
            a = a[: len(a) // 2] + b[cut : cut + rng.randint(0, 120)] + a[len(a) // 2 :]
        pairs.append((a, b))
    return pairs


def test_sequence_ratio_matches_difflib():
    mismatches = [(a, b) for a, b in _ratio_pairs()
                  if cinezo._sequence_ratio(a, b) != difflib.SequenceMatcher(None, a, b).ratio()]
    assert mismatches == []


def _model_score(query, target_year, title, alt, year, rank):
    norm = CinezoClient._normalize
    phone = CinezoClient._phonetic_key

    def ratio(a, b):
        return difflib.SequenceMatcher(None, a, b).ratio()

    norm_q = norm(query)
    if not norm_q:
        return 0.0
    phone_q = phone(norm_q)
    scores = []
    for cand in (title, alt):
        norm_c = norm(cand)
        if not norm_c:
            continue
        sim = ratio(norm_q, norm_c)
        q_words, c_words = set(norm_q.split()), set(norm_c.split())
        sim = max(sim, len(q_words & c_words) / len(q_words | c_words))
        phone_c = phone(norm_c)
        if phone_q and phone_c:
            sim_phone = ratio(phone_q, phone_c)
            if sim_phone >= 0.8:
                sim = max(sim, sim_phone * 1.05)
        if norm_q == norm_c or (phone_q and phone_q == phone_c):
            sim += 3.0
        elif norm_c.startswith(norm_q) or norm_q.startswith(norm_c):
            sim += 1.2
        elif q_words <= c_words or c_words <= q_words:
            sim += 1.0
        elif norm_q in norm_c or norm_c in norm_q:
            sim += 0.6
        scores.append(sim)
    score = max(scores) if scores else 0.0
    if target_year and year:
        score += 1.5 if target_year == year else 0.5 if abs(target_year - year) == 1 else -0.5
    return score + max(0, 20 - rank) * 0.05


def _score_cases():
    rng = random.Random(77)
    words = ["le", "la", "matrix", "amélie", "poulain", "fabuleux", "destin", "cité", "peur",
             "phantom", "fantôme", "château", "kill", "bill", "part", "2", "ii", "the", "of",
             "seigneur", "anneaux", "Œuvre", "l'été", "captain", "kaptain", "x", "!!"]
    cases = []
    for _ in range(600):
        q = " ".join(rng.choice(words) for _ in range(rng.randint(0, 4)))
        t = " ".join(rng.choice(words) for _ in range(rng.randint(0, 5)))
        a = rng.choice(["", q, " ".join(rng.choice(words) for _ in range(rng.randint(1, 3)))])
        ty = rng.choice([None, 0, 1999, 2000, 2001, 2010])
        cy = rng.choice([None, 0, 1999, 2000, 2001, 2010])
        cases.append((q, ty, t, a, cy, rng.randint(-3, 25)))
    return cases


def test_score_matches_a_model_on_the_host_difflib(client):
    wrong = [(case, client._score_match(*case), _model_score(*case)) for case in _score_cases()
             if client._score_match(*case) != _model_score(*case)]
    assert wrong == []


@pytest.mark.parametrize(
    "args",
    [("Inception", 2**63 - 1, "Inception", "", -2**63, 0),
     ("Inception", 2**70, "Inception", "", 2**70 + 1, 0),
     ("Inception", -2**70, "Inception", "", -2**70, 3),
     ("Inception", 2010, "Inception", "", 2**64 + 2010, 0),
     ("Inception", None, "Inception", "", None, 2**90),
     ("Inception", None, "Inception", "", None, -2**63),
     ("Inception", None, "Inception", "", None, -2**70),
     ("???", None, "Inception", "", None, -2**1100)],
)
def test_integers_beyond_64_bits_score_as_the_host(client, args):
    assert client._score_match(*args) == _model_score(*args)


def test_a_rank_beyond_real_numbers_fails_as_the_host(client):
    args = ("Inception", None, "Inception", "", None, -2**1100)
    with pytest.raises(OverflowError):
        _model_score(*args)
    with pytest.raises(OverflowError):
        client._score_match(*args)
