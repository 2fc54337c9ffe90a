import pytest

import _common_probe as probe

# The rule's table: each pair is tried both ways.
ONE_SHOW = [
    # Case, accents and every character but letters and digits aside.
    ("Élite", "ELITE", True),
    ("Élite", "ÉLITE", True),
    ("Grey's.Anatomy", "grey_s.anatomy", True),
    ("Grey's Anatomy", "Greys.Anatomy", True),
    ("Grey's", "Greys", True),
    ("S.H.I.E.L.D", "SHIELD", True),
    ("Marvel's.Agents.of.S.H.I.E.L.D", "Marvels Agents of SHIELD", True),
    ("Straße", "STRASSE", True),
    ("日本語", "日本語", True),
    # No word is set aside because a release name may hold it as a tag.
    ("Dark.Web", "Dark", False),
    ("The.French.Chef", "The.Chef", False),
    ("Special.Ops", "Ops", False),
    ("Internal.Affairs", "Affairs", False),
    ("Tunnel.Vision", "Tunnel", False),
    ("Web.Therapy", "Therapy", False),
    ("DC.Legends", "Legends", False),
    ("Final.Space", "Space", False),
    ("The.English", "The", False),
    ("Dark", "Dark.Extended", False),
    ("Kaamelott.Integrale", "Kaamelott", False),
    ("Web.Therapy", "web therapy", True),
    ("DC.Legends", "dc legends", True),
    # A year tells shows apart when both titles carry one; a title with a
    # year and the same title without one are one show.
    ("Charmed.1998", "Charmed.2018", False),
    ("Battlestar.Galactica.1978", "Battlestar.Galactica.2003", False),
    ("Shogun.1980", "Shogun.2024", False),
    ("Charmed.1998", "Charmed", True),
    ("Charmed.2018", "Charmed.2018", True),
    ("Doctor.Who.2005", "Doctor.Who", True),
    ("Doctor Who (2005)", "doctor who", True),
    ("Battlestar Galactica (2003)", "Battlestar.Galactica.2003", True),
    # A year inside a word, or beyond 1900-2099, is part of the name.
    ("Show2005", "Show", False),
    ("Space.2199", "Space", False),
    # A title of digits is a title.
    ("24", "24", True),
    ("1923", "1923", True),
    ("9-1-1", "9.1.1", True),
    ("9-1-1", "911", True),
    ("9-1-1", "9.1.1", True),
    ("9-1-1", "911", True),
    ("1923", "1883", False),
    ("24", "1923", False),
    ("9-1-1", "9-1-1.Lone.Star", False),
    ("24", "24.Legacy", False),
    # A leading site prefix is no part of the title.
    ("[TGx] Hb", "Hb", True),
    ("www.site.org - Hb", "Hb", True),
    ("[TGx] Hb", "www.site.org - Hb", True),
    ("[TGx] Hb", "Hbo", False),
    # A title inside a longer one is another show.
    ("Girls", "Gilmore.Girls", False),
    ("Star.Trek", "Star.Trek.Discovery", False),
    ("Star.Trek.Discovery", "Star.Trek.Picard", False),
    ("House", "House.of.Cards", False),
    ("Lost", "Lost.in.Space", False),
    ("The.Boys", "The.Boys.Presents.Diabolical", False),
    ("Fargo", "Cargo", False),
    ("Bridge", "Bridget", False),
    ("Bridge", "Bridget.Jones.Diary", False),
    ("Extended", "Remastered", False),
    ("Extended", "extended", True),
    # Names without a letter or digit say nothing alike.
    ("", "", False),
    ("!!!", "???", False),
    ("!!!", "!!!", False),
]


@pytest.mark.parametrize("title, other, one_show", ONE_SHOW)
def test_one_show_is_one_title(title, other, one_show):
    assert probe.same_series(title, other) is one_show
    assert probe.same_series(other, title) is one_show


@pytest.mark.parametrize("title, key", [
    ("Grey's.Anatomy.2005", ("greysanatomy", "2005")),
    ("Grey's.Anatomy.2005.1080p", ("greysanatomy20051080p", "")),
    ("Élite", ("elite", "")),
    ("2019", ("2019", "")),
    ("9-1-1", ("911", "")),
    ("x264.1080p", ("x2641080p", "")),
    ("[TGx] Dark.Web", ("darkweb", "")),
    ("!!!", ("", "")),
])
def test_show_key(title, key):
    assert probe.show_key(title) == key


@pytest.mark.parametrize("title, bare", [
    ("[TGx] Hb.S01E03", "Hb.S01E03"),
    ("[TGx]_Hb", "Hb"),
    ("[A][B] Hb", "Hb"),
    ("[A] [B] Hb", "Hb"),
    ("www.site.org - Hb.S01E03", "Hb.S01E03"),
    ("www.my-site.org - Hb", "Hb"),
    ("https://www.site.org - Hb", "Hb"),
    ("https://site.org - Hb", "Hb"),
    # A bracket that a space or an underscore does not follow is the title's own.
    ("[TGx]Hb", "[TGx]Hb"),
    ("[REC].2.2009", "[REC].2.2009"),
    # No address: a dotted title, a dash in a word, a dash of an anime name, a name without "www." or a scheme.
    ("Kiss.Me - Le.Film", "Kiss.Me - Le.Film"),
    ("Torrent9.com - Hb", "Torrent9.com - Hb"),
    ("www.site.org-Hb.Mini-Series", "www.site.org-Hb.Mini-Series"),
    ("Show.Name - 03 - Title", "Show.Name - 03 - Title"),
    ("9-1-1", "9-1-1"),
    # Nothing left after it: the title stays whole.
    ("[TGx]", "[TGx]"),
])
def test_site_prefix(title, bare):
    assert probe.without_site_prefix(title) == bare
