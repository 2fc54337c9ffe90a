"""The season-pack recap and the batch recap, recorded on a 148-column console."""
import os
from types import SimpleNamespace

import pytest

import core.processor as processor
from core.processor import ReleaseProcessor

GiB = 1073741824
MiB = 1048576


def analysis(size=123 * MiB, **kw):
    values = dict(resolution_tag="1080p", video_codec_tag="x264", width=1920, height=1080, framerate=23.976,
                  file_size_bytes=size)
    values.update(kw)
    return SimpleNamespace(**values)


def media(title="Le Show", year=2019, imdb="tt0944947", is_tv=True):
    return SimpleNamespace(title_fr=title, year=year, imdb_id=imdb, is_tv=is_tv)


def entry(number, name="Show.S01E01", size=123 * MiB):
    return {"episode_num": number, "release_name": name, "mkv": f"/nowhere/{name}.mp4", "analysis": analysis(size)}


class Clipboard(list):
    answer = True

    def copy(self, text):
        self.append(text)
        return self.answer


@pytest.fixture
def clipboard(monkeypatch):
    copied = Clipboard()
    monkeypatch.setattr(processor, "_copy_to_clipboard", copied.copy)
    return copied


@pytest.fixture
def panels(monkeypatch):
    """The keyword arguments of every Panel the screens make."""
    made = []
    real = processor.Panel

    def panel(*args, **kwargs):
        made.append(kwargs)
        return real(*args, **kwargs)
    monkeypatch.setattr(processor, "Panel", panel)
    return made


@pytest.fixture
def pack_summary(make_processor, screen, clipboard, tmp_path):
    proc = make_processor()

    def show(**kw):
        args = dict(pack_name="Le.Show.S01.1080p.WEB-ZORVAN", pack_folder=tmp_path / "ws" / "Le.Show.S01",
                    torrent_path=tmp_path / "ws" / "Le.Show.S01" / "Le.Show.S01.torrent",
                    episodes=[entry(1), entry(2, "Show.S01E02")], base_analysis=analysis(), cinezo=media(),
                    total_size_bytes=246 * MiB)
        args.update(kw)
        proc.display_pack_summary(**args)
        return screen.export_text(clear=False)
    return show


def test_pack_summary_screen(pack_summary, clipboard, panels):
    text = pack_summary(episodes=[entry(7, "A.S01E07"), entry(12, "A.S01E12"), entry(123, "A.S01E123")])
    lines = text.splitlines()
    assert lines[0] == "" and "[+] SEASON PACK OFFICIEL Vexa [+]" in lines[3]
    for expected in ["Série CINEZO  : Le Show (2019) - IMDb: tt0944947", "Format      :  1080p   x264",
                     "Définition  : 1920x1080 @ 23.98 fps", "Épisodes    : 3 épisodes intégrés",
                     "Poids Total : 246.00 MiB (Pièces: 1.0 MiB)", "Conformité  : [OK] Conforme 100% (Diri Doruzuze OK)",
                     "[+] ÉPISODES INTÉGRÉS DANS L'ARBORESCENCE (3) [+]", "Dossier Saison", "Le.Show.S01/",
                     "NFO Officiel", "Le.Show.S01.1080p.WEB-ZORVAN.nfo",
                     "Torrent Master", "Le.Show.S01.torrent", "[+] NOM DE RELEASE OFFICIEL Vexa [+]",
                     "[ OK ] COPIÉ DANS LE PRESSE-PAPIERS (Faites simplement Ctrl+V sur Vexa)"]:
        assert expected in text, expected
    rows = [line.split("│")[1:3] for line in lines if ".S01E" in line]
    # the file-name cell ends in the episode's own container, as on disk
    assert [(ep.strip(), name.strip()) for ep, name in rows] == [
        ("E07", "A.S01E07.mp4"), ("E12", "A.S01E12.mp4"), ("E123", "A.S01E123.mp4")]
    assert text.count("123.00 MiB") == 3
    assert clipboard == ["Le.Show.S01.1080p.WEB-ZORVAN"]
    assert "INSTRUCTION D'UPLOAD" not in text
    assert text.endswith("╯\n\n")
    assert [p["border_style"] for p in panels] == [processor.C_GREEN, processor.C_BLUE]


@pytest.mark.parametrize(
    "cinezo, shown",
    [
        (None, "Série CINEZO  : Non identifié\n"),
        (media(year=0, imdb=""), "Série CINEZO  : Le Show  "),
        (media(year=None, imdb=None), "Série CINEZO  : Le Show  "),
        (media(title="[b]Crochets[/b]", imdb="tt1"), "Série CINEZO  : [b]Crochets[/b] (2019) - IMDb: tt1"),
    ],
)
def test_pack_summary_series_line(pack_summary, cinezo, shown):
    text = pack_summary(cinezo=cinezo)
    line = next(l for l in text.splitlines() if "Série CINEZO" in l)
    assert shown.rstrip("\n") in line
    if cinezo is None or not cinezo.imdb_id:
        assert "IMDb" not in line


@pytest.mark.parametrize(
    "total, size_text, pieces",
    [(GiB, "1.00 GiB", "2.0 MiB"), (GiB - 1, "1024.00 MiB", "1.0 MiB"), (3 * GiB, "3.00 GiB", "8.0 MiB"),
     (8 * GiB, "8.00 GiB", "16.0 MiB"), (0, "0.00 MiB", "1.0 MiB"), (2.5 * GiB, "2.50 GiB", "4.0 MiB")],
)
def test_pack_summary_sizes(pack_summary, total, size_text, pieces):
    assert f"Poids Total : {size_text} (Pièces: {pieces})" in pack_summary(total_size_bytes=total)


@pytest.mark.parametrize("length, warned", [(255, False), (256, True)])
def test_pack_summary_path_length_warning(pack_summary, tmp_path, length, warned):
    prefix = str(tmp_path / "ws") + "/"
    torrent = prefix + "x" * (length - len(prefix) - len(".torrent")) + ".torrent"
    assert len(torrent) == length
    text = pack_summary(torrent_path=torrent)
    assert ("INSTRUCTION D'UPLOAD CRITIQUE" in text) == warned
    if warned:
        assert f"ATTENTION : LIMITE WINDOWS MAX_PATH ATTEINTE ({length} caractères) !" in text
        assert "Faites un GLISSER-DÉPOSER (Drag & Drop)" in text and text.endswith("╯\n\n")


def test_pack_summary_relative_torrent_path_counts_from_the_working_folder(pack_summary, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    name = "y" * (255 - len(str(tmp_path)) - 1)
    assert "INSTRUCTION D'UPLOAD" not in pack_summary(torrent_path=name)
    assert "(256 caractères)" in pack_summary(torrent_path=name + "z")


def test_pack_summary_dry_run(pack_summary, clipboard, panels):
    clipboard.answer = False
    text = pack_summary(dry_run=1, episodes=[])
    assert "[+] SIMULATION (DRY-RUN) | PACK SAISON [+]" in text
    assert "0 épisodes intégrés" in text and "ARBORESCENCE (0) [+]" in text
    assert "À copier-coller dans le champ 'Nom de release' de Vexa" in text
    assert clipboard == ["Le.Show.S01.1080p.WEB-ZORVAN"]
    assert [p["border_style"] for p in panels] == [processor.C_YELLOW, processor.C_BLUE]


@pytest.mark.parametrize(
    "kw, message",
    [({"pack_name": None}, "pack_name"), ({"episodes": (entry(1),)}, "episodes"),
     ({"total_size_bytes": "1"}, "total_size_bytes"), ({"total_size_bytes": None}, "total_size_bytes")],
)
def test_pack_summary_refuses_argument_types(pack_summary, screen, kw, message):
    with pytest.raises(TypeError, match=message):
        pack_summary(**kw)
    assert screen.export_text() == ""


def test_pack_summary_stops_at_a_broken_entry(pack_summary, screen):
    with pytest.raises(KeyError):
        pack_summary(episodes=[{"episode_num": 1, "release_name": "x"}])
    text = screen.export_text()
    assert "DONNÉES DU PACK" in text and "ARBORESCENCE" not in text


# ---- The batch recap ----------------------------------------------------


def rows_of(text):
    return [[cell.strip() for cell in line.split("│")[1:-1]] for line in text.splitlines()
            if line.startswith("│") and any(c.strip() for c in line.split("│")[1:-1])]


def test_batch_summary_rows(tmp_path, screen, monkeypatch):
    pack = tmp_path / "Le.Show.S01"
    (pack / "extras").mkdir(parents=True)
    for n in range(10):
        (pack / f"E{n:02d}.mkv").write_bytes(b"x" * 1000)
    (pack / "extras" / "a.MP4").write_bytes(b"x" * 1000)
    (pack / "extras" / "b.webm").write_bytes(b"x" * 1000)
    with open(pack / "Le.Show.S01.nfo", "wb") as f:
        f.truncate(500 * MiB - 12000)  # sparse: the size counts, not the blocks
    (pack / "Le.Show.S01.torrent").write_bytes(b"x" * 0)
    video = tmp_path / "Film.mkv"
    video.write_bytes(b"x" * 2048)
    results = [
        {"pack_name": "Le.Show.S01", "pack_folder": str(pack), "cinezo": media(), "release_name": "ignored"},
        {"release_name": "Film.2020", "mkv": video, "cinezo": None},
        {"release_name": "Show.S02E03", "mkv": tmp_path / "moved.mkv", "cinezo": media(year=0, is_tv=True)},
        {"release_name": "Other", "mkv": video, "cinezo": SimpleNamespace(title_fr="Autre", year=1999)},
        {"pack_name": "Gone.S02", "pack_folder": tmp_path / "never", "cinezo": None},
        None, {}, {"other": 1},
    ]
    ReleaseProcessor.display_batch_summary(results)
    text = screen.export_text()
    assert text.startswith("\n") and text.endswith("\n\n")
    assert "RÉSUMÉ DES 8 RELEASES GÉNÉRÉES" in text
    assert rows_of(text) == [
        ["Type", "Titre (CINEZO)", "Année", "Épisodes", "Poids", "Nom de Release (Vexa)"],
        ["SÉRIE", "Le Show", "2019", "12", "0.49 GiB", "Le.Show.S01"],
        ["FILM", "Inconnu", "-", "1", "0.00 GiB", "Film.2020"],
        ["ÉPISODE", "Le Show", "-", "1", "?", "Show.S02E03"],
        ["FILM", "Autre", "1999", "1", "0.00 GiB", "Other"],
        ["SÉRIE", "Inconnu", "-", "?", "?", "Gone.S02"],
    ]


@pytest.mark.parametrize("results", [[], [{"release_name": "x", "mkv": "y"}]])
def test_batch_summary_of_fewer_than_two_prints_nothing(screen, results):
    ReleaseProcessor.display_batch_summary(results)
    assert screen.export_text() == ""


def test_batch_summary_of_two_nones_is_an_empty_table(screen):
    ReleaseProcessor.display_batch_summary([None, None])
    text = screen.export_text()
    assert "RÉSUMÉ DES 2 RELEASES GÉNÉRÉES" in text
    assert rows_of(text) == [["Type", "Titre (CINEZO)", "Année", "Épisodes", "Poids", "Nom de Release (Vexa)"]]


@pytest.mark.parametrize(
    "results, error",
    [(None, TypeError), ((None, None), TypeError), ([None, "release"], TypeError),
     ([{"pack_name": "x"}, None], KeyError), ([{"release_name": "x"}, None], KeyError)],
)
def test_batch_summary_errors(screen, results, error):
    with pytest.raises(error):
        ReleaseProcessor.display_batch_summary(results)
    assert "RÉSUMÉ" not in screen.export_text()
