import os
import pathlib
import random
import re
import unicodedata

import pytest

from core import cinezo, watcher
from core.watcher import GlobalVisionEngine as Engine
from core.processor import ReleaseProcessor
from core.watcher import MediaCluster

from watch_tree import make_file, make_release


@pytest.mark.parametrize(
    "title, tokens",
    [
        ("", set()),
        ("Dark.2160p", {"dark"}),
        ("2012", {"2012"}),
        ("x264", {"x264"}),
        ("A", {"a"}),
        ("The.Office.(US)[720p]{VOSTFR}_-_Pilot", {"the", "office", "us", "pilot"}),
        ("Show\tName.S01", {"show\tname", "s01"}),
        ("ÉTÉ.Meurtrier.1983", {"été", "meurtrier"}),
        ("Film..  --1080p", {"film"}),
        ("Straße 2", {"straße"}),
        ("Bad\udcff.Film", {"bad\udcff", "film"}),
        ("²³.x265", {"²³", "x265"}),
    ],
)
def test_title_tokens(title, tokens):
    assert Engine.extract_meaningful_tokens(title) == tokens


@pytest.mark.parametrize("token", sorted(watcher.TECH_NOISE_TOKENS))
def test_every_published_noise_token_is_left_out_of_titles(token):
    # The published set is the one the rule uses, in any case of the name.
    assert token == token.lower()
    for written in (token, token.upper()):
        assert Engine.extract_meaningful_tokens(f"Dark.{written}.Kahnwald") == {"dark", "kahnwald"}


def test_noise_vocabulary_is_the_watchers_own():
    # Other modules' noise words are title words here.
    for word in ("divx", "bdremux", "web-dl", "hdtv", "atmos"):
        assert word not in watcher.TECH_NOISE_TOKENS
    assert Engine.extract_meaningful_tokens("Dark.DIVX.HDTV") == {"dark", "divx", "hdtv"}
    assert {"zorvan", "vfi", "integrale", "webdl"} <= watcher.TECH_NOISE_TOKENS
    assert watcher.DOWNLOAD_TEMP_SUFFIXES == (
        ".part", ".crdownload", ".tmp", ".filepart", ".!qB", ".downloading")


@pytest.mark.parametrize(
    "call",
    [
        lambda: Engine.extract_meaningful_tokens(None),
        lambda: Engine.build_clusters(("a.mkv",)),
        lambda: Engine.find_scattered_episodes("a.mkv"),
        lambda: Engine.matches_series("a.mkv", frozenset(), set(), set()),
        lambda: Engine.matches_series("a.mkv", set(), ["a"], set()),
        lambda: Engine.matches_series("a.mkv", set(), set(), {1: 1}),
    ],
)
def test_argument_kinds_refused(call, processor):
    with pytest.raises(TypeError, match="has incorrect type"):
        call()
    assert processor.identity_calls == []


def test_media_cluster_records_own_their_set_and_list():
    a, b = MediaCluster("a"), MediaCluster("b")
    a.tokens.add("x")
    a.files.append("f")
    assert b.tokens == set() and b.files == []
    assert MediaCluster("a", season_num=2) != MediaCluster("a")
    assert [f for f in MediaCluster.__dataclass_fields__] == [
        "raw_title", "season_num", "is_series", "tokens", "files"]


# ---- Finished releases ------------------------------------------------------------


def test_finished_folder_each_entry_named_either_way(tmp_path):
    root = tmp_path / "arrivals"
    release = root / "Film.2019"
    video = make_file(release / "film.mkv")
    (release / "Film.2019.torrent").write_bytes(b"t")
    (release / "autre-nom.nfo").write_text("n")
    assert Engine.is_in_finalized_release(video, root) is True
    (release / "autre-nom.nfo").unlink()
    assert Engine.is_in_finalized_release(video, root) is False


def test_finished_folder_found_above_the_file(tmp_path):
    root = tmp_path / "arrivals"
    pack = make_release(root / "Show.S01")
    video = make_file(pack / "Extras" / "deep" / "e1.mkv")
    assert Engine.is_in_finalized_release(video, root) is True


@pytest.mark.parametrize("siblings, finished", [
    ((".torrent", ".nfo"), True),
    ((".nfo",), False),
    ((".torrent",), False),
    ((), False),
])
def test_finished_loose_file(tmp_path, siblings, finished):
    root = tmp_path / "arrivals"
    video = make_file(root / "Film.2019.mkv")
    for suffix in siblings:
        (root / f"Film.2019{suffix}").write_text("x")
    assert Engine.is_in_finalized_release(video, root) is finished


def test_the_stop_folder_itself_is_never_tested(tmp_path):
    root = make_release(tmp_path / "arrivals")
    video = make_file(root / "Film.mkv")
    assert Engine.is_in_finalized_release(video, root) is False
    # Without a root every ancestor counts, and the same-stem rule does not apply.
    assert Engine.is_in_finalized_release(video) is True


def test_without_root_the_same_stem_rule_does_not_apply(tmp_path):
    video = make_file(tmp_path / "plain" / "Film.mkv")
    for suffix in (".torrent", ".nfo"):
        (tmp_path / "plain" / f"Film{suffix}").write_text("x")
    # The folder itself holds a torrent and an NFO: it is finished, whatever their names.
    assert Engine.is_in_finalized_release(video) is True
    os.remove(tmp_path / "plain" / "Film.torrent")
    assert Engine.is_in_finalized_release(video) is False
    assert Engine.is_in_finalized_release(video, tmp_path / "plain") is False


def test_file_outside_the_root_walks_to_the_top(tmp_path):
    root = tmp_path / "arrivals"
    root.mkdir()
    other = make_release(tmp_path / "elsewhere" / "Rel")
    video = make_file(other / "sub" / "v.mkv")
    assert Engine.is_in_finalized_release(video, root) is True


# ---- Series match --------------------------------------------------------------------


def _match(processor, tmp_path, name, identity, ref_tokens, ref_titles, ref_seasons):
    processor.identities[name] = identity
    return Engine.matches_series(tmp_path / name, set(ref_tokens), set(ref_titles), set(ref_seasons))


@pytest.mark.parametrize("identity, ref_tokens, ref_titles, ref_seasons, expected", [
    # Season veto, whatever the title.
    (("Dark", 2, 1), {"dark"}, {"dark"}, {1}, False),
    (("Dark", 2, 1), {"dark"}, {"dark"}, set(), True),
    # Season 0 is never vetoed.
    (("Dark", 0, 0), {"dark"}, {"dark"}, {1}, True),
    # No word is set aside as a release tag; tokens decide nothing.
    (("Dark Extended", 1, 3), {"dark"}, {"dark"}, {1}, False),
    (("Dark", 1, 3), {"dark", "extended"}, {"dark extended"}, {1}, False),
    (("Dark Web", 1, 3), {"dark"}, {"dark"}, {1}, False),
    (("Dark", 1, 3), {"dark"}, set(), {1}, False),
    # A year closing a title tells it apart only from another year.
    (("Doctor Who 2005", 1, 3), {"doctor", "who"}, {"doctor who"}, {1}, True),
    (("Charmed 2018", 1, 3), {"charmed"}, {"charmed 1998"}, {1}, False),
    (("Charmed", 1, 3), {"charmed"}, {"charmed 1998"}, {1}, True),
    (("24", 1, 3), {"24"}, {"24"}, {1}, True),
    # Equal normalised titles, whatever their tokens.
    (("Élite", 1, 2), {"elite"}, {"elite"}, {1}, True),
    (("The Wire", 0, 0), set(), {"the wire"}, {1}, True),
    # Titles that each hold a word the other lacks are two shows, however alike:
    # common tokens, a high similarity ratio or one title inside the other.
    (("Red Blue Green", 1, 1), {"red", "blue", "pink"}, set(), {1}, False),
    (("Cargo", 1, 1), {"fargo"}, {"fargo"}, {1}, False),
    (("Star Trek Picard", 1, 1), {"star", "trek", "discovery"}, {"star trek discovery"}, {1}, False),
    (("Les Chroniques du Sud", 1, 1), {"les", "chroniques", "du", "nord"}, {"les chroniques du nord"}, {1}, False),
    (("The Wire", 0, 0), set(), {"the wirre"}, {1}, False),
    (("Bridge", 0, 0), {"other"}, {"bridget jones diary"}, {1}, False),
    (("Bad", 0, 0), {"zzz"}, {"bad moms forever"}, {1}, False),
    (("Bad", 0, 0), {"bad", "moms", "forever"}, {"bad moms forever"}, {1}, False),
    (("Girls", 5, 2), {"gilmore", "girls"}, {"gilmore girls"}, {5}, False),
    # Empty reference titles are skipped, and an empty title is like no other.
    (("", 0, 0), set(), {""}, {1}, False),
    (("!!!", 0, 0), set(), {""}, {1}, False),
])
def test_series_match(processor, tmp_path, identity, ref_tokens, ref_titles, ref_seasons, expected):
    assert _match(processor, tmp_path, "cand.mkv", identity, ref_tokens, ref_titles,
                  ref_seasons) is expected


def test_series_match_uses_the_stem_without_identity_title(processor, tmp_path):
    processor.identities["Bridget.Jones.mkv"] = ("", 0, 0)
    assert Engine.matches_series(tmp_path / "Bridget.Jones.mkv", set(), {"bridget jones"}, set())


_WORDS = ["dark", "Dark", "extended", "fargo", "cargo", "the", "wire", "wirre", "x264", "1080p", "2019",
          "a", "Élite", "elite", "日本語", "!!", "REMASTERED", "Grey's", "greys", "S.H.I.E.L.D", "shield",
          "1998", "2018", "24", "9-1-1"]


def _random_title(rng):
    separators = [".", " ", "_", "-", ". "]
    return rng.choice(separators).join(rng.choice(_WORDS) for _ in range(rng.randint(1, 3)))


def _show_key(title):
    """The rule, written plainly: the letters and digits of the title, case and accents aside, and
    apart the year that closes a title of several words."""
    folded = "".join(c for c in unicodedata.normalize("NFKD", title.casefold()) if not unicodedata.combining(c))
    words = re.findall(r"[^\W_]+", folded)
    year = words.pop() if len(words) > 1 and re.fullmatch(r"(19|20)\d\d", words[-1]) else ""
    return "".join(words), year


def _one_show(a, b):
    (name, year), (other, other_year) = _show_key(a), _show_key(b)
    return name != "" and name == other and (not year or not other_year or year == other_year)


def test_series_match_follows_the_rule_on_random_titles(processor, tmp_path):
    """The reference pooled as one file: its tokens and its titles."""
    rng = random.Random(15)
    mismatches = []
    for _ in range(1500):
        title = _random_title(rng)
        references = [_random_title(rng) for _ in range(rng.randint(1, 2))]
        processor.identities["cand.mkv"] = (title, 0, 0)
        ref_tokens = set().union(*(Engine.extract_meaningful_tokens(r) for r in references))
        ref_titles = {cinezo.CinezoClient._normalize(r) for r in references}
        expected = any(_one_show(cinezo.CinezoClient._normalize(title), t) for t in ref_titles)
        got = Engine.matches_series(tmp_path / "cand.mkv", ref_tokens, ref_titles, set())
        if got is not expected:
            mismatches.append((title, references))
    assert mismatches == []


def _model_clusters(titles, seasons):
    """Each file joins the first cluster of its season whose every member is one show with it."""
    clusters = []
    for index, (title, season) in enumerate(zip(titles, seasons)):
        for cluster in clusters:
            if season > 0 and season != cluster["season"]:
                continue
            if all(_one_show(title, titles[m]) for m in cluster["members"]):
                cluster["members"].append(index)
                cluster["season"] = season or cluster["season"]
                break
        else:
            clusters.append({"season": season or 1, "members": [index]})
    return [c["members"] for c in clusters]


def test_clusters_follow_the_rule_on_random_titles(processor):
    rng = random.Random(33)
    mismatches = []
    for _ in range(300):
        titles = [_random_title(rng) for _ in range(rng.randint(1, 6))]
        seasons = [rng.choice([0, 1, 1, 2]) for _ in titles]
        clusters, names = _clusters(processor, [(t, s, 1) for t, s in zip(titles, seasons)])
        got = [[names.index(f) for f in c.files] for c in clusters]
        expected = _model_clusters(titles, seasons)
        if got != expected:
            mismatches.append((titles, seasons, got, expected))
    assert mismatches == []


# ---- Clustering -------------------------------------------------------------------------


def _clusters(processor, identities):
    names = []
    for i, identity in enumerate(identities):
        name = f"f{i}.mkv"
        processor.identities[name] = identity
        names.append(pathlib.Path("/arrivals") / name)
    return Engine.build_clusters(names), names


def test_no_video_no_cluster(processor):
    assert Engine.build_clusters([]) == []


def test_episodes_of_one_season_join(processor):
    clusters, names = _clusters(processor, [("Dark", 1, 1), ("Dark", 1, 2), ("Dark", 2, 1)])
    assert clusters == [
        MediaCluster("dark", 1, True, {"dark"}, names[:2]),
        MediaCluster("dark", 2, True, {"dark"}, names[2:]),
    ]


def test_a_first_file_without_season_refuses_later_seasons(processor):
    clusters, names = _clusters(processor, [("Dark", 0, 0), ("Dark", 1, 4), ("Dark", 2, 1)])
    assert [c.files for c in clusters] == [names[:2], names[2:]]
    assert clusters[0].season_num == 1 and clusters[0].is_series


def test_names_that_normalise_to_nothing_join_only_by_their_tokens(processor):
    clusters, names = _clusters(processor, [("!!!", 0, 0), ("日本語", 0, 0), ("日本語", 1, 2)])
    assert [c.files for c in clusters] == [names[:1], names[1:]]
    assert clusters[1].raw_title == ""


def test_first_matching_cluster_wins(processor):
    clusters, names = _clusters(processor, [("Dark", 1, 1), ("Dark", 2, 1), ("Dark 2017", 0, 0)])
    assert [c.files for c in clusters] == [[names[0], names[2]], [names[1]]]
    assert clusters[0].raw_title == "dark 2017"
    assert clusters[0].tokens == {"dark"}


def test_title_replaced_only_by_a_longer_one(processor):
    clusters, _ = _clusters(processor, [("Abcd Efgh", 0, 0), ("Ab-cd Efgh", 0, 0), ("Abcd Efgh 2019", 0, 0)])
    assert len(clusters) == 1
    assert clusters[0].raw_title == "abcd efgh 2019"
    clusters, _ = _clusters(processor, [("Ab cd Efgh", 0, 0), ("Abcd Ef gh", 0, 0)])
    assert len(clusters) == 1
    assert clusters[0].raw_title == "ab cd efgh"


def test_a_file_joins_a_cluster_only_as_one_show_with_every_member(processor):
    # "Charmed 2018" is one show with "Charmed", but not with "Charmed 1998".
    clusters, names = _clusters(processor, [("Charmed 1998", 1, 1), ("Charmed", 1, 2), ("Charmed 2018", 1, 3)])
    assert [c.files for c in clusters] == [names[:2], names[2:]]
    assert clusters[0].tokens == {"charmed"}


def test_identity_errors_reach_the_caller(processor, tmp_path):
    def broken(path):
        raise RuntimeError("identité illisible")
    processor.ReleaseProcessor._extract_episode_info = staticmethod(broken)
    with pytest.raises(RuntimeError, match="identité illisible"):
        Engine.build_clusters([tmp_path / "a.mkv"])


# ---- Scattered episodes ---------------------------------------------------------------


def test_widening_takes_one_name_of_a_file(tmp_path):
    # Hard links are one video: neither a target's other name nor a found file's is taken again.
    root = tmp_path / "arrivals"
    target = make_file(root / "a" / "Show.S01E01.mkv")
    os.link(target, root / "Show.S01E01.copie.mkv")
    found = make_file(root / "b" / "Show.S01E02.mkv")
    os.link(found, root / "b" / "Show.S01E02.x.mkv")
    os.makedirs(root / "z")
    os.link(found, root / "z" / "Show.S01E02.mkv")
    merged, orphans = Engine.find_scattered_episodes([target], root, root)
    assert orphans == [found]
    assert merged == [target, found]


def test_widening_without_targets_binds_nothing(processor):
    assert Engine.find_scattered_episodes([]) == ([], [])
    assert processor.identity_calls == []


def test_a_missing_root_gives_the_targets_back(processor):
    targets = [pathlib.Path("/nowhere-at-all/season/Dark.S01E01.mkv")]
    merged, orphans = Engine.find_scattered_episodes(targets)
    assert merged is targets and orphans == []


def test_scattered_episodes_found_in_sorted_order(processor, tmp_path):
    root = tmp_path / "arrivals"
    target = make_file(root / "Dark.S01E01.mkv")
    found = [
        make_file(root / "a" / "Dark.S01E03.mkv"),
        make_file(root / "b" / "z" / "Dark.S01E02.MKV"),
        make_file(root / "b-c" / "Dark.S01E05.mkv"),
        make_file(release := make_release(root / "Fini") / "Dark.S01E04.mkv"),
    ]
    make_file(root / "Dark.S01E06.mkv.part")
    make_file(root / "c" / "Dark.S01E07.mkv.part")
    make_file(root / "Dark.S02E01.mkv")
    make_file(root / "Other.S01E01.mkv")
    make_file(root / "Dark.S01E08.nfo")
    os.symlink(target, root / "link-to-target.mkv")
    assert release.exists()
    merged, orphans = Engine.find_scattered_episodes([target], root, root)
    assert orphans == sorted(found, key=lambda p: p.relative_to(root).parts)
    assert merged == [target] + orphans


def test_candidates_are_the_supported_videos_of_the_analyser(processor, tmp_path):
    from core.analyzer import SUPPORTED_VIDEO_EXTENSIONS

    root = tmp_path / "arrivals"
    target = make_file(root / "Dark.S01E01.mkv")
    suffixes = sorted(SUPPORTED_VIDEO_EXTENSIONS) + [".MKV", ".Mp4", ".srt", ".nfo", ".mkv.bak", "",
                                                     ".mk\u0130", ".mkv\udcff", ".M\u212aV"]
    names = [f"Dark.S01E{n + 2:02d}{suffix}" for n, suffix in enumerate(suffixes)]
    for name in names:
        make_file(root / name)
    merged, orphans = Engine.find_scattered_episodes([target], root, root)
    expected = [root / name for name in sorted(names, key=os.fsencode)
                if pathlib.Path(name).suffix.lower() in SUPPORTED_VIDEO_EXTENSIONS]
    assert orphans == expected and len(expected) == len(SUPPORTED_VIDEO_EXTENSIONS) + 3


def test_root_defaults_to_the_folder_above_the_target(processor, tmp_path):
    show = tmp_path / "show"
    target = make_file(show / "s1" / "Dark.S01E01.mkv")
    sibling = make_file(show / "s1b" / "Dark.S01E02.mkv")
    make_file(tmp_path / "elsewhere" / "Dark.S01E03.mkv")
    merged, orphans = Engine.find_scattered_episodes([target], search_root=tmp_path / "missing")
    assert orphans == [sibling]


def test_reference_seasons_default_to_one(processor, tmp_path):
    root = tmp_path / "arrivals"
    processor.identities["Film.mkv"] = ("Dark", 0, 0)
    target = make_file(root / "Film.mkv")
    s1 = make_file(root / "x" / "Dark.S01E01.mkv")
    make_file(root / "x" / "Dark.S02E01.mkv")
    assert Engine.find_scattered_episodes([target], root)[1] == [s1]


# ---- Films: releases of their own (the real episode identity) ---------------------------

TOY_STORY = ["Toy.Story.1995.1080p.BluRay.x264.mkv", "Toy.Story.2.1999.1080p.BluRay.x264.mkv",
             "Toy.Story.3.2010.1080p.BluRay.x264.mkv"]
FILM_AND_SHOW = ["Le.Test.Film.2001.1080p.WEB.x264.mkv"] + [
    f"Le.Test.Show.S01E0{n}.1080p.WEB.x264.mkv" for n in (1, 2, 3)]


@pytest.mark.parametrize("names, groups", [
    (TOY_STORY, [[0], [1], [2]]),
    (FILM_AND_SHOW, [[0], [1, 2, 3]]),
    (["Toy Story (1995).mkv", "Toy Story 2 [1999].mkv", "Toy_Story_3_2010.mkv"], [[0], [1], [2]]),
    # A season or episode marker makes an episode, with or without a year.
    (["Le.Test.Show.2019.S01E01.mkv", "Le.Test.Show.2019.S01E02.mkv"], [[0, 1]]),
    (["Le.Test.Show.2019.1x01.mkv", "Le.Test.Show.2019.1x02.mkv"], [[0, 1]]),
    (["Le.Test.Show.2019.E01.mkv", "Le.Test.Show.2019.Episode.02.mkv"], [[0, 1]]),
    (["[Grp] Le Test Show (2019) - 01 [1080p].mkv", "[Grp] Le Test Show (2019) - 02 [1080p].mkv"], [[0, 1]]),
    # An unnumbered file in a season's folder is one of its episodes, year or not.
    (["Le.Test.Show.S01/Le.Test.Show.2019.mkv", "Le.Test.Show.S01/Le.Test.Show.S01E01.mkv",
      "Le.Test.Show.S01/Le.Test.Show.S01E02.mkv"], [[0, 1, 2]]),
    (["Saison 1/Le.Test.Show.2019.mkv", "Saison 1/Le.Test.Show.S01E01.mkv"], [[0, 1]]),
    (["Show/Show.mkv", "Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv"], [[0, 1, 2]]),
    # A year beside episodes outside a season folder: a film, not a one-episode S00 pack.
    (["Show/Show.S01E01.mkv", "Show/Show.S01E02.mkv", "Show/Show.2019.mkv"], [[0, 1], [2]]),
])
def test_a_film_is_a_cluster_of_its_own(tmp_path, names, groups):
    files = [make_file(tmp_path / "arrivals" / name) for name in names]
    clusters = Engine.build_clusters(files)
    assert [c.files for c in clusters] == [[files[i] for i in group] for group in groups]


@pytest.mark.parametrize("names, target, orphans", [
    (TOY_STORY, 0, []),
    (TOY_STORY, 1, []),
    (FILM_AND_SHOW, 0, []),
    (FILM_AND_SHOW, 1, [2, 3]),
])
def test_a_film_is_never_widened_nor_taken_by_a_widening(tmp_path, names, target, orphans):
    root = tmp_path / "arrivals"
    files = [make_file(root / f"d{i}" / name) for i, name in enumerate(names)]
    merged, found = Engine.find_scattered_episodes([files[target]], root, root)
    assert found == [files[i] for i in orphans]
    assert merged == [files[target]] + found


def test_a_film_matches_no_series(tmp_path):
    film = make_file(tmp_path / "arrivals" / "Toy.Story.2.1999.1080p.mkv")
    unnumbered = make_file(tmp_path / "arrivals" / "Toy.Story.2.1080p.mkv")
    assert Engine.matches_series(film, {"toy", "story"}, {"toy story"}, {1}) is False
    assert Engine.matches_series(unnumbered, {"toy", "story"}, {"toy story"}, {1}) is True


# ---- Look-alike shows (the real episode identity) -----------------------------------------

def _season(title, count=2):
    return [f"{title}.S01E0{n}.1080p.WEB.x264.mkv" for n in range(1, count + 1)]


ONE_SHOW_EACH = [
    (_season("Fargo") + _season("Cargo"), [[0, 1], [2, 3]]),
    (_season("Star.Trek.Discovery", 1) + _season("Star.Trek.Picard", 1), [[0], [1]]),
    (_season("Les.Chroniques.du.Nord") + _season("Les.Chroniques.du.Sud"), [[0, 1], [2, 3]]),
    (_season("Troisieme.Serie") + _season("Quatrieme.Serie"), [[0, 1], [2, 3]]),
    (_season("Bridge") + _season("Bridget.Jones.Diary"), [[0, 1], [2, 3]]),
    # A title inside a longer one is another show.
    (_season("Girls") + _season("Gilmore.Girls"), [[0, 1], [2, 3]]),
    (_season("House") + _season("House.of.Cards"), [[0, 1], [2, 3]]),
    (_season("Lost") + _season("Lost.in.Space"), [[0, 1], [2, 3]]),
    (_season("Star.Trek") + _season("Star.Trek.Discovery"), [[0, 1], [2, 3]]),
    (_season("The.Boys") + _season("The.Boys.Presents.Diabolical"), [[0, 1], [2, 3]]),
    # No word is set aside because a release name may hold it as a tag.
    (["Dark.S01E01.mkv", "Dark.Extended.S01E02.mkv", "Dark.REMASTERED.S01E03.mkv"], [[0], [1], [2]]),
    (_season("Dark.Web") + _season("Dark"), [[0, 1], [2, 3]]),
    (_season("The.French.Chef") + _season("The.Chef"), [[0, 1], [2, 3]]),
    (_season("Special.Ops") + _season("Ops"), [[0, 1], [2, 3]]),
    (_season("Internal.Affairs") + _season("Affairs"), [[0, 1], [2, 3]]),
    (_season("Tunnel.Vision") + _season("Tunnel"), [[0, 1], [2, 3]]),
    (_season("Web.Therapy") + _season("Therapy"), [[0, 1], [2, 3]]),
    (_season("DC.Legends") + _season("Legends"), [[0, 1], [2, 3]]),
    (_season("Final.Space") + _season("Space"), [[0, 1], [2, 3]]),
    (_season("The.English") + _season("The"), [[0, 1], [2, 3]]),
    # Two years tell a remake from its original.
    (_season("Charmed.1998") + _season("Charmed.2018"), [[0, 1], [2, 3]]),
    (_season("Battlestar.Galactica.1978") + _season("Battlestar.Galactica.2003"), [[0, 1], [2, 3]]),
    (_season("Shogun.1980") + _season("Shogun.2024"), [[0, 1], [2, 3]]),
    # Titles of digits are titles.
    (_season("24") + _season("1923") + _season("9-1-1"), [[0, 1], [2, 3], [4, 5]]),
    # One show: the same letters and digits, case, accents, signs and a site prefix aside; a year
    # closing one title only.
    (["[TGx] Hb.S01E01.mkv", "www.site.org - Hb.S01E02.mkv", "Hb.S01E03.mkv"], [[0, 1, 2]]),
    (["Charmed.1998.S01E01.mkv", "Charmed.S01E02.mkv"], [[0, 1]]),
    (["Élite.S01E01.mkv", "ELITE.S01E02.mkv"], [[0, 1]]),
    (["Doctor.Who.2005.S01E01.mkv", "Doctor.Who.S01E02.mkv"], [[0, 1]]),
    (["Grey's.Anatomy.S01E01.mkv", "grey_s.anatomy.S01E02.mkv", "Greys.Anatomy.S01E03.mkv"], [[0, 1, 2]]),
    (["Marvel's.Agents.of.S.H.I.E.L.D.S01E01.mkv", "Marvels.Agents.of.SHIELD.S01E02.mkv"], [[0, 1]]),
    (["Marvel's.Daredevil.S01E01.mkv", "Marvels.Daredevil.S01E02.mkv"], [[0, 1]]),
]


@pytest.mark.parametrize("names, groups", ONE_SHOW_EACH)
def test_look_alike_shows_are_clusters_of_their_own(tmp_path, names, groups):
    files = [make_file(tmp_path / "arrivals" / name) for name in names]
    clusters = Engine.build_clusters(files)
    assert [c.files for c in clusters] == [[files[i] for i in group] for group in groups]


@pytest.mark.parametrize("names, groups", ONE_SHOW_EACH)
def test_look_alike_shows_are_never_widened_into_one(tmp_path, names, groups):
    root = tmp_path / "arrivals"
    files = [make_file(root / f"d{i}" / name) for i, name in enumerate(names)]
    for group in groups:
        merged, found = Engine.find_scattered_episodes([files[group[0]]], root, root)
        assert found == [files[i] for i in group[1:]]
        # The series match of each file against the first one's title.
        title = cinezo.CinezoClient._normalize(ReleaseProcessor._extract_episode_info(files[group[0]])[0])
        tokens = Engine.extract_meaningful_tokens(title)
        assert [Engine.matches_series(f, tokens, {title}, {1}) for f in files] == [i in group for i in range(len(files))]
