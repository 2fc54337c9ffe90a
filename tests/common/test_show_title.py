import pytest

import _common_probe as probe


@pytest.mark.parametrize("title, other, one_show", [
    # Case, accents and every character but letters and digits aside.
    ("Élite", "ELITE", True),
    ("Grey's.Anatomy", "grey_s.anatomy", True),
    ("Grey's Anatomy", "Greys.Anatomy", True),
    ("S.H.I.E.L.D", "SHIELD", True),
    ("Marvel's.Agents.of.S.H.I.E.L.D", "Marvels Agents of SHIELD", True),
    ("Straße", "STRASSE", True),
    ("日本語", "日本語", True),
    # Release tags the classifier knows, and a year standing alone, are no part of a show's name.
    ("Dark", "Dark.Extended", True),
    ("Dark.REMASTERED", "dark", True),
    ("Kaamelott.Integrale", "Kaamelott", True),
    ("Doctor.Who.2005", "Doctor.Who", True),
    ("Doctor Who (2005)", "doctor who", True),
    # A year inside a word, or beyond 1900-2099, is part of the name.
    ("Show2005", "Show", False),
    ("Space.2199", "Space", False),
    # A title made of nothing else keeps its tags and years: two such titles are not one by both turning empty.
    ("1923", "1883", False),
    ("1923", "1923", True),
    ("Extended", "Remastered", False),
    ("Extended", "extended", True),
    # A title inside a longer one is another show.
    ("Girls", "Gilmore.Girls", False),
    ("Star.Trek", "Star.Trek.Discovery", False),
    ("House", "House.of.Cards", False),
    ("Lost", "Lost.in.Space", False),
    ("The.Boys", "The.Boys.Presents.Diabolical", False),
    ("Fargo", "Cargo", False),
    ("Bridge", "Bridget.Jones.Diary", False),
    # Names without a letter or digit say nothing alike.
    ("", "", False),
    ("!!!", "???", False),
    ("!!!", "!!!", False),
])
def test_one_show_is_one_title(title, other, one_show):
    assert probe.same_series(title, other) is one_show
    assert probe.same_series(other, title) is one_show


@pytest.mark.parametrize("title, key", [
    ("Grey's.Anatomy.2005.1080p", "greysanatomy"),
    ("Élite", "elite"),
    ("2019", "2019"),
    ("x264.1080p", "x2641080p"),
    ("!!!", ""),
])
def test_show_key(title, key):
    assert probe.show_key(title) == key
