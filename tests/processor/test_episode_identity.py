import os
from types import SimpleNamespace

import pytest

from core.processor import ReleaseProcessor

identity = ReleaseProcessor._extract_episode_info


@pytest.mark.parametrize(
    "files, target, expected",
    [
        # the name gives the episode: the siblings are not read
        (["Show/Show.Name.S01E03.1080p.mkv", "Show/Other.S01E01.mkv"], 0, ("Show Name", 1, 3, "Show.Name.S01E03.1080p")),
        # the first number the siblings leave free, else the next one
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mkv", "Show/Show.Name.S01E02.mkv", "Show/Show.Name.S01E04.mkv"],
         0, ("Show Name", 1, 3, "Show.Name")),
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mkv", "Show/Show.Name.S01E02.mkv"], 0, ("Show Name", 1, 3, "Show.Name")),
        # the siblings' season is that of the last one listed (sorted by path)
        (["Show/Show.Name.mkv", "Show/Show.Name.S02E01.mkv", "Show/Show.Name.S03E02.mkv"], 0, ("Show Name", 3, 3, "Show.Name")),
        # a year in the name blocks the siblings
        (["Show/Show.Name.2019.mkv", "Show/Show.Name.S01E01.mkv", "Show/Show.Name.S01E02.mkv"], 0, ("Show Name", 0, 0, "Show.Name.2019")),
        # the default workspace folder: no siblings, no NFO search
        (["Workspace/Show.Name.mkv", "Workspace/Show.Name.S01E01.mkv", "Workspace/Show.Name.S01E02.mkv",
          "Workspace/Other.Show.S02E06.nfo"], 0, ("Show Name", 0, 0, "Show.Name")),
        # siblings of another series are not this one's, even a look-alike one holding its title
        (["Show/Other.mkv", "Show/Show.Name.S01E01.mkv", "Show/Show.Name.S01E02.mkv"], 0, ("Other", 0, 0, "Other")),
        (["Show/Bridge.mkv", "Show/Bridget.Jones.Diary.S01E01.mkv"], 0, ("Bridge", 0, 0, "Bridge")),
        (["Show/Cargo.mkv", "Show/Fargo.S01E01.mkv"], 0, ("Cargo", 0, 0, "Cargo")),
        (["Show/Girls.mkv", "Show/Gilmore.Girls.S01E01.mkv"], 0, ("Girls", 0, 0, "Girls")),
        (["Show/House.mkv", "Show/House.of.Cards.S01E01.mkv"], 0, ("House", 0, 0, "House")),
        # one show however its title is written
        (["Show/Grey's.Anatomy.mkv", "Show/Greys.Anatomy.S01E01.mkv"], 0, ("Greys Anatomy", 1, 2, "Grey's.Anatomy")),
        # a file whose name says nothing, in a season folder: an episode of that season, numbered by the pack
        (["Show.Plain.S01/Episode.mkv", "Show.Plain.S01/Show.Plain.S01E01.mkv"], 0, ("Show Plain", 1, 0, "Episode")),
        # no word is set aside as a release tag: another series
        (["Show/Dark.mkv", "Show/Dark.Extended.S01E01.mkv"], 0, ("Dark", 0, 0, "Dark")),
        (["Show/Dark.mkv", "Show/Dark.Web.S01E01.mkv"], 0, ("Dark", 0, 0, "Dark")),
        # a name with tags and a group: its title is the stem cut before its first tag
        (["Ombre/Ombre.1080p.WEB.x264-GRP.mkv", "Ombre/Ombre.S01E01.1080p.WEB.x264-GRP.mkv",
          "Ombre/Ombre.S01E02.1080p.WEB.x264-GRP.mkv", "Ombre/Ombre.S01E04.1080p.WEB.x264-GRP.mkv"],
         0, ("Ombre", 1, 3, "Ombre.1080p.WEB.x264-GRP")),
        (["Show/Web.Therapy.720p.mkv", "Show/Web.Therapy.S02E01.mkv"], 0, ("Web Therapy", 2, 2, "Web.Therapy.720p")),
        (["Show/Dark.1080p.WEB-GRP.mkv", "Show/Dark.Web.S01E01.mkv"], 0, ("Dark", 0, 0, "Dark.1080p.WEB-GRP")),
        # a title of digits is a title
        (["24/24.S01E02.1080p.mkv"], 0, ("24", 1, 2, "24.S01E02.1080p")),
        (["Shows/1923.S01E01.mkv"], 0, ("1923", 1, 1, "1923.S01E01")),
        (["Shows/9-1-1.S03E04.mkv"], 0, ("9-1-1", 3, 4, "9-1-1.S03E04")),
        (["24/24.mkv", "24/24.S01E01.mkv", "24/24.S01E02.mkv"], 0, ("24", 1, 3, "24")),
        # a sibling double holds both its numbers
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01E02.mkv", "Show/Show.Name.S01E04.mkv"], 0,
         ("Show Name", 1, 3, "Show.Name")),
        # three digits and no marker name no episode of season 0
        (["Show/Show.101.mkv"], 0, ("Show", 0, 0, "Show.101")),
        # a site prefix is no part of the title
        (["Hb/[TGx] Hb.S01E03.1080p.mkv"], 0, ("Hb", 1, 3, "[TGx] Hb.S01E03.1080p")),
        (["Rec/[REC].2.S01E03.1080p.mkv"], 0, ("[REC] 2", 1, 3, "[REC].2.S01E03.1080p")),
        (["Hb/www.site.org - Hb.S01E03.1080p.mkv"], 0, ("Hb", 1, 3, "www.site.org - Hb.S01E03.1080p")),
        # the listing counts the file itself; only ".mkv" files are siblings
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mkv"], 0, ("Show Name", 1, 2, "Show.Name")),
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mp4", "Show/Show.Name.S01E02.MKV"], 0, ("Show Name", 0, 0, "Show.Name")),
        # a sample beside the episodes takes no number
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mkv", "Show/Show.Name.S01E02.sample.mkv", "Show/Show.Name.S01E03.mkv"],
         0, ("Show Name", 1, 2, "Show.Name")),
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01-SAMPLE.mkv"], 0, ("Show Name", 0, 0, "Show.Name")),
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mkv", "Show/Show.Name.S01E02.Resample.mkv"],
         0, ("Show Name", 1, 3, "Show.Name")),
        # a folder named like an MKV is no sibling
        (["Show/Show.Name.mkv", "Show/Show.Name.S01E01.mkv/x", "Show/Show.Name.S01E02.mkv/y"], 0, ("Show Name", 0, 0, "Show.Name")),
        # a name without a title in a season folder is an episode of the show the folder gives
        (["My Show Saison 2/[Grp] 1080p - 07 [ABCD].mkv"], 0, ("My Show", 2, 7, "[Grp] 1080p - 07 [ABCD]")),
        (["My Show Saison 2/x264.07.mkv"], 0, ("My Show", 2, 7, "x264.07")),
        (["Workspace/x264.07.mkv"], 0, ("x264", 0, 7, "x264.07")),
        (["Workspace/1080p.mkv"], 0, ("1080p", 0, 0, "1080p")),
        (["Show S03/Show.Webster.05.mkv"], 0, ("Show", 3, 0, "Show.Webster.05")),
        (["Show S03/Episode.mkv"], 0, ("Show", 3, 0, "Episode")),
        (["Show Season_4/12.mkv"], 0, ("Show", 4, 0, "12")),
        # a year after the season word is no season
        (["Killing Season 2013/x264.07.mkv"], 0, ("x264", 0, 7, "x264.07")),
        (["Open.Season.2006/[Grp] 1080p - 07 [ABCD].mkv"], 0, ("Open.Season.2006", 0, 0, "[Grp] 1080p - 07 [ABCD]")),
        # XVID and DIVX are noise here: the bracket title is junk, the folder gives the show and season
        (["Show S02/[Grp] XviD - 07.mkv"], 0, ("Show", 2, 7, "[Grp] XviD - 07")),
        # the season folder gives the season a name does not state, never one it does
        (["Show S02/[Grp] Lone - 07.mkv"], 0, ("Lone", 2, 7, "[Grp] Lone - 07")),
        (["Show S02/Show.S01E03.mkv"], 0, ("Show", 1, 3, "Show.S01E03")),
    ],
)
def test_identity_on_folder_trees(tree, files, target, expected):
    paths = tree(*files)
    assert identity(paths[target]) == expected


@pytest.mark.parametrize(
    "nfo_name, nfo_text, expected",
    [
        # an NFO under another name in the folder: its title tag names the series and the
        # season the file name lacks, never the episode the file name gives
        ("release.nfo", "<title>Other.Show.S02E06</title>\n", ("Other Show", 2, 4)),
        ("release.nfo", "xx <TITLE>Other.Show.S02E06.720p</Title> yy", ("Other Show", 2, 4)),
        # no title tag: the first early line that looks like a release name
        ("release.nfo", "Some banner line\n  Release: Better.Title.S03E07.1080p.WEB  \nMore.Show.S04E08.WEB\n",
         ("Release: Better Title", 3, 4)),
        # lines of 3 characters or less do not count among the first 10
        ("release.nfo", "a\n" * 30 + "\n".join(f"line {i} text" for i in range(9)) + "\nLate.Show.S05E05.WEB\n",
         ("Late Show", 5, 4)),
        ("release.nfo", "\n".join(f"line {i} text" for i in range(10)) + "\nLate.Show.S05E05.WEB\n",
         ("Show Name", 1, 4)),
        # a line whose parsed title is junk is passed over
        ("release.nfo", "1080p.S01E09.WEB\nGood.Show.S06E01.BluRay\n", ("Good Show", 6, 4)),
        # a bare series name in the tag parses to nothing: the NFO does not count, its lines are not read
        ("release.nfo", "<title>Just A Series</title>\nBetter.Title.S03E07.1080p\n", ("Show Name", 1, 4)),
        # a junk title tag sends the search to the lines
        ("release.nfo", "<title>1080p</title>\nBetter.Title.S03E07.1080p\n", ("Better Title", 3, 4)),
        # the tag and its content stand on one line
        ("release.nfo", "<title>Other.Show\n.S02E06</title>\n", ("Show Name", 1, 4)),
        # the same-stem NFO first; undecodable bytes are dropped; the name's episode wins
        ("Show.Name.E04.nfo", b"<title>Mix\xff.Show.S07E02</title>", ("Mix Show", 7, 4)),
        # the NFO keeps the file's numbers where it has none
        ("release.nfo", "<title>[Grp] Anime Show - 09</title>", ("Anime Show", 1, 4)),
        ("release.nfo", "<title>Anime.Show.2x00</title>", ("Anime Show", 2, 4)),
    ],
)
def test_identity_from_an_nfo(tree, nfo_name, nfo_text, expected):
    (video,) = tree("Show/Show.Name.E04.mkv")
    content = nfo_text if isinstance(nfo_text, bytes) else nfo_text.encode()
    tree(f"Show/{nfo_name}", content=content)
    assert identity(video) == (*expected, "Show.Name.E04")


def _nfo_fifo(nfo):
    os.mkfifo(nfo)


def _nfo_giant(nfo):
    # A sparse 2 GiB file whose head holds a title: only the head is read.
    with open(nfo, "wb") as handle:
        handle.write(b"<title>Head.Show.S02E03</title>\n")
        handle.truncate(2 << 30)


def _nfo_linked(nfo):
    # A link, planted by the user who can write the folder, to a file of root's.
    secret = nfo.parent.parent / "root-seul" / "secret.nfo"
    secret.parent.mkdir(mode=0o700)
    secret.write_bytes(b"<title>Secret.Show.S09E09</title>\n")
    secret.chmod(0o600)
    nfo.symlink_to(secret)


def _nfo_through_a_linked_folder(nfo):
    # The video's folder swapped for a link to root's folder once its file was listed.
    secret = nfo.parent.parent / "root-seul"
    secret.mkdir(mode=0o700)
    (secret / nfo.name).write_bytes(b"<title>Secret.Show.S09E09</title>\n")
    (secret / "Show.Name.E04.mkv").write_bytes(b"not a real video")
    nfo.parent.rename(nfo.parent.parent / "ailleurs")
    nfo.parent.symlink_to(secret)


@pytest.mark.parametrize("own_nfo, expected", [
    # Another file's NFO names the series, never the numbers each file's name gives.
    (False, [("show name", 1, 1), ("show name", 1, 2), ("show name", 1, 3)]),
    # The video's own NFO comes first, but the numbers its name gives win; to the others it is another file's.
    (True, [("Own Show", 1, 1), ("Own Show", 1, 2), ("Own Show", 1, 3)]),
])
def test_a_folder_nfo_renumbers_no_file(tree, own_nfo, expected):
    videos = tree(*(f"Pack/Show.Name.S01E0{n}.1080p.WEB.x264-GRP.mkv" for n in (1, 2, 3)))
    tree("Pack/show.name.s01e01.1080p.web.x264-grp.nfo",
         content=b"<title>show.name.s01e01.1080p.web.x264-grp</title>\n")
    if own_nfo:
        tree("Pack/Show.Name.S01E01.1080p.WEB.x264-GRP.nfo", content=b"<title>Own.Show.S04E09</title>\n")
    assert [identity(video)[:3] for video in videos] == expected


@pytest.mark.parametrize("make, expected", [
    (_nfo_fifo, ("Show Name", 1, 4)),
    (_nfo_giant, ("Head Show", 2, 4)),
    (_nfo_linked, ("Show Name", 1, 4)),
    (_nfo_through_a_linked_folder, ("Show Name", 1, 4)),
], ids=["fifo", "sparse-2GiB", "link", "linked-folder"])
def test_identity_reads_only_the_head_of_a_regular_nfo(tree, make, expected):
    (video,) = tree("Show/Show.Name.E04.mkv")
    make(video.parent / "Show.Name.E04.nfo")
    assert identity(video) == (*expected, "Show.Name.E04")


def test_identity_takes_the_first_nfo_by_path(tree):
    (video,) = tree("Show/Show.Name.E04.mkv")
    tree("Show/b.nfo", content=b"<title>Second.Show.S02E02</title>")
    tree("Show/a.nfo", content=b"<title>First.Show.S01E01</title>")
    tree("Show/c.nfo/inner", content=b"")
    assert identity(video) == ("First Show", 1, 4, "Show.Name.E04")


@pytest.mark.parametrize("change", ["add an nfo", "remove the nfo", "rename the nfo", "same times again"])
def test_identity_follows_a_settled_folder_that_changes(tree, change):
    # Listings of folders untouched for a while are kept between identities:
    # any change of the folder's entries is seen at the next one.
    (video,) = tree("Show/Show.Name.E04.mkv")
    folder = video.parent
    if change != "add an nfo":
        tree("Show/a.nfo", content=b"<title>First.Show.S01E01</title>")
    long_ago = (1_600_000_000, 1_600_000_000)
    os.utime(folder, long_ago)
    before = identity(video)
    assert identity(video) == before
    if change == "add an nfo":
        tree("Show/a.nfo", content=b"<title>First.Show.S01E01</title>")
        expected = ("First Show", 1, 4, "Show.Name.E04")
    elif change == "remove the nfo":
        (folder / "a.nfo").unlink()
        expected = ("Show Name", 1, 4, "Show.Name.E04")
    elif change == "rename the nfo":
        (folder / "a.nfo").rename(folder / "a.nfo.old")
        expected = ("Show Name", 1, 4, "Show.Name.E04")
    else:
        tree("Show/0.nfo", content=b"<title>Zero.Show.S02E02</title>")
        os.utime(folder, long_ago)
        expected = ("Zero Show", 2, 4, "Show.Name.E04")
    assert identity(video) != before
    assert identity(video) == expected


def test_identity_of_an_unreadable_nfo_is_the_file_name(tree):
    (video,) = tree("Show/Show.Name.S01E04.mkv")
    (video.parent / "Show.Name.S01E04.nfo").mkdir()
    assert identity(video) == ("Show Name", 1, 4, "Show.Name.S01E04")


@pytest.mark.parametrize(
    "name, title, track_names, expected",
    [
        # the container title gives the season that the file name lacks
        ("Show.Name.E05.mkv", "Show Name S02E05", (), ("Show Name", 2, 5)),
        # a junk container title: the tracks are walked, titles that parse to nothing skipped; the
        # name's episode wins
        ("Show.Name.E05.mkv", "1080p", (("a1", "English"), ("a2", "Show.Name.S02E09")), ("Show Name", 2, 5)),
        ("Show.Name.E05.mkv", "", (("a1", ""), ("a2", ""), ("s1", "Sub.Show.S03E01"), ("s2", "")), ("Sub Show", 3, 5)),
        # the container fills only what the name leaves out: the name's season and episode win
        ("Orbital.Drift.S01E02.mkv", "Orbital Drift S01E01", (), ("Orbital Drift", 1, 2)),
        ("Orbital.Drift.S01E02.mkv", "Orbital Drift S03E01", (), ("Orbital Drift", 1, 2)),
        ("Orbital.Drift.mkv", "Orbital Drift S01E01", (), ("Orbital Drift", 1, 1)),
        # the fixture's own titles say nothing: the file name stays
        ("Show.Name.S01E05.mkv", None, (), ("Show Name", 1, 5)),
    ],
)
def test_identity_from_mkv_titles(titled_mkv, name, title, track_names, expected):
    video = titled_mkv(f"Show/{name}", title, track_names)
    assert identity(video) == (*expected, video.stem)


def test_identity_prefers_the_nfo_to_the_container(titled_mkv, tree):
    video = titled_mkv("Show/Show.Name.E05.mkv", "Container Show S02E05")
    assert identity(video)[:3] == ("Container Show", 2, 5)
    tree("Show/info.nfo", content=b"<title>Nfo.Show.S03E00</title>")
    assert identity(video)[:3] == ("Nfo Show", 3, 5)
    # an NFO that gives no usable title leaves the decision to the container
    tree("Show/info.nfo", content=b"nothing here\n")
    assert identity(video)[:3] == ("Container Show", 2, 5)


def test_identity_uses_a_given_analysis(tree):
    (video,) = tree("Show/Show.Name.E05.mkv")
    track = SimpleNamespace(title="Given.Show.S04E05")
    analysis = SimpleNamespace(internal_title=None, audio_tracks=[SimpleNamespace(title=None), track], subtitle_tracks=[])
    assert identity(video, analysis) == ("Given Show", 4, 5, "Show.Name.E05")
    with pytest.raises(TypeError, match="'name'"):
        identity(video, analysis=SimpleNamespace(internal_title=5, audio_tracks=[], subtitle_tracks=[]))


def test_identity_of_a_missing_file_and_odd_paths(tmp_path, monkeypatch):
    assert identity(str(tmp_path / "Gone" / "Show.S02E03.mkv")) == ("Show", 2, 3, "Show.S02E03")
    monkeypatch.chdir(tmp_path)
    assert identity("Lone.mkv") == ("Lone", 0, 0, "Lone")
    assert identity("./Sub/../Lone.x264.mkv") == ("Lone", 0, 0, "Lone.x264")


def test_identity_keeps_undecodable_bytes(tmp_path):
    folder = tmp_path / os.fsdecode(b"S\xe9rie S02")
    folder.mkdir()
    video = folder / os.fsdecode(b"\xe9t\xe9.S01E03.mkv")
    video.write_bytes(b"x")
    assert identity(video) == (os.fsdecode(b"\xe9t\xe9"), 1, 3, os.fsdecode(b"\xe9t\xe9.S01E03"))
    junk = folder / os.fsdecode(b"[G] 1080p - 07 [\xff].mkv")
    junk.write_bytes(b"x")
    assert identity(junk) == (os.fsdecode(b"S\xe9rie"), 2, 7, junk.stem)
