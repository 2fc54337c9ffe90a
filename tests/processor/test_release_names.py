"""Release names hold only what Vexa admits, always with a title: a title
that writes nothing is refused before any change, or typed again on a
terminal; a team that would leave no tag or holds a folder separator is
refused, other characters become dots as in a title; the recap's
compliance line says what was corrected."""
import io
import shutil
from pathlib import Path

import pytest
from rich.console import Console

import core.processor as processor
from core.processor import ReleaseProcessor

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
FILM = "Robot.2019.1080p.BluRay.x264.mkv"


@pytest.fixture
def film(tmp_path):
    source = tmp_path / "arrivee" / FILM
    source.parent.mkdir()
    shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", source)
    return source


@pytest.fixture
def wide_screen(monkeypatch):
    """A recording console wide enough for the compliance line to stay on one line."""
    console = Console(file=io.StringIO(), force_terminal=True, width=400, record=True)
    monkeypatch.setattr(processor, "console", console)
    return console


def titled(catalogue, title):
    catalogue.film("Robot", (77, title, 2019))
    catalogue.record("movie", 77, title, 2019)


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) if folder.exists() else []


@pytest.mark.usefixtures("clipboard", "no_terminal", "screen")
@pytest.mark.parametrize("title", ["😀 ✨", "«»", "\x1b[–]\x07"])
@pytest.mark.parametrize("dry_run", [False, True])
def test_a_title_that_writes_nothing_is_refused_before_any_change(make_processor, catalogue, film, workspace,
                                                                  title, dry_run):
    titled(catalogue, title)
    proc = make_processor()
    before = film.read_bytes()
    with pytest.raises(ValueError, match="^Titre inutilisable pour un nom de release") as excinfo:
        proc.process(film, copy_mode="move", dry_run=dry_run)
    assert "\x1b" not in str(excinfo.value)
    assert files_under(workspace) == []
    assert film.read_bytes() == before and list(film.parent.iterdir()) == [film]


def take_first(entries):
    return next(entry.value for entry in entries if isinstance(entry.value, dict))


@pytest.mark.usefixtures("clipboard", "screen")
def test_on_a_terminal_the_user_types_the_title(make_processor, catalogue, film, menus):
    titled(catalogue, "😀 ✨")
    scripted = menus(take_first, "😀", "  Мой робот  ")
    record = make_processor().process(film, dry_run=True)
    assert record["release_name"].startswith("Moy.Robot.2019.")
    # Asked again after an answer that writes nothing.
    assert [kind for kind, *_ in scripted.shown] == ["select", "text", "text"]
    assert scripted.shown[1][1] == "Titre de la release (lettres latines)"


@pytest.mark.usefixtures("clipboard", "screen")
def test_a_terminal_user_who_gives_up_gets_the_refusal(make_processor, catalogue, film, menus, workspace):
    titled(catalogue, "😀")
    menus(take_first, None)
    with pytest.raises(ValueError, match="^Titre inutilisable"):
        make_processor().process(film, copy_mode="copy")
    assert files_under(workspace) == []


@pytest.mark.usefixtures("clipboard", "no_terminal", "screen")
def test_a_season_pack_whose_title_writes_nothing_moves_nothing(make_processor, catalogue, tmp_path, workspace):
    catalogue.series("Robot", (88, "😀", 2019))
    catalogue.record("tv", 88, "😀", 2019)
    folder = tmp_path / "Robot.S01"
    folder.mkdir()
    for number in (1, 2):
        shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", folder / f"Robot.S01E0{number}.1080p.BluRay.x264.mkv")
    before = files_under(folder)
    with pytest.raises(ValueError, match="^Titre inutilisable"):
        make_processor().process_season_pack(folder_path=folder, copy_mode="move", interactive=False)
    assert files_under(folder) == before and files_under(workspace) == []


@pytest.mark.parametrize("value, words", [
    ("A/B", "il contient « / », un séparateur de dossiers"),
    ("'..\\..\\B'", "il contient « \\\\ », un séparateur de dossiers"),
    ("___", "un nom de release n'en garderait que des points"),
    ("'😀'", "un nom de release n'en garderait que des points"),
])
def test_a_configured_team_the_name_cannot_hold_is_refused(write_config, tmp_path, monkeypatch, value, words):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=f"^config.yaml : « team » ne peut pas servir de tag d'équipe : {words}"):
        ReleaseProcessor(config_path=write_config(f"team: {value}\n"))
    assert not (tmp_path / "Workspace").exists()


@pytest.mark.usefixtures("clipboard", "no_terminal", "screen")
@pytest.mark.parametrize("tag", ["../B", "..\\B", "_ _"])
def test_a_team_argument_the_name_cannot_hold_is_refused(make_processor, film, workspace, tag):
    with pytest.raises(ValueError, match="^L'argument « team_tag » ne peut pas servir de tag d'équipe"):
        make_processor().process(film, team_tag=tag, copy_mode="copy", interactive=False)
    assert files_under(workspace) == []


@pytest.mark.usefixtures("clipboard", "no_terminal", "screen")
@pytest.mark.parametrize("tag, ending", [
    ("MY_TEAM", "-MY.TEAM"), ("BAD TEAM", "-BAD.TEAM"), ("ÉQUIPE", "-EQUIPE"), ("A<B>", "-A.B"),
])
def test_a_team_the_name_writes_with_dots_is_taken(make_processor, film, workspace, tag, ending):
    # Only a folder separator needs refusing: the name writes what it cannot hold as dots, as in a title.
    record = make_processor().process(film, team_tag=tag, dry_run=True, interactive=False)
    assert record["release_name"].endswith(ending)


@pytest.mark.parametrize("tag, problem", [
    ("ZORVAN", None), (" ZORVAN ", None), ("", None), ("A.B-C+", None), ("BAD TEAM", None), ("A_B", None),
    ("A/B", "il contient « / », un séparateur de dossiers"),
    ("..", "il ne contient que des points ou des tirets"),
])
def test_the_launcher_checks_its_team_by_the_same_rule(tag, problem):
    assert processor.team_problem(tag) == problem


@pytest.mark.usefixtures("clipboard", "no_terminal")
@pytest.mark.parametrize("title, line", [
    ("Robot", "[OK] Conforme 100% (Diri Doruzuze OK)"),
    ("Léon «Le Pro»", "[OK] Conforme après correction (caractères non admis du titre remplacés)"),
    ("Я, робот", "[OK] Conforme après correction (titre translittéré en lettres latines)"),
])
def test_the_compliance_line_tells_the_corrections(make_processor, catalogue, film, wide_screen, title, line):
    titled(catalogue, title)
    make_processor().process(film, dry_run=True)
    assert line in wide_screen.export_text()


@pytest.mark.usefixtures("clipboard", "no_terminal", "screen")
def test_recap_screens_replaced_with_their_own_arguments_still_run(make_processor, catalogue, film, tmp_path):
    titled(catalogue, "Léon «Le Pro»")
    episodes = tmp_path / "Show"
    for number in (1, 2):
        episodes.mkdir(exist_ok=True)
        shutil.copy2(FIXTURES / "film_1080p_x264_multi.mkv", episodes / f"Show.S01E0{number}.1080p.WEB.mkv")
    shown = []

    class Quiet(ReleaseProcessor):
        def display_summary(self, release_name, analysis, cinezo, mkv_path, nfo_path, torrent_path, dry_run=False):
            shown.append(release_name)

        def display_pack_summary(self, pack_name, pack_folder, torrent_path, episodes, base_analysis, cinezo,
                                 total_size_bytes, dry_run=False):
            shown.append(pack_name)

    proc = Quiet(config_path=make_processor().config_path)
    proc.process(film, dry_run=True)
    proc.process_season_pack(folder_path=episodes, dry_run=True)
    assert [name.split(".")[0] for name in shown] == ["Leon", "Show"]


@pytest.mark.usefixtures("clipboard")
def test_the_compliance_line_refuses_a_name_vexa_does_not_admit(make_processor, wide_screen, tmp_path):
    from core.analyzer import AudioTrack, MediaAnalysis
    analysis = MediaAnalysis(file_size_bytes=4096, width=1920, height=1080, framerate=24.0, resolution_tag="1080p",
                             hdr_color_tag="SDR", video_codec_tag="x264",
                             audio_tracks=[AudioTrack(language="fr", clean_codec="AC3", channel_str="5.1")])
    make_processor().display_summary('Naive."quotes".2019.1080p-BAD TEAM', analysis, None, tmp_path / "a.mkv",
                                     tmp_path / "a.nfo", tmp_path / "a.torrent")
    text = wide_screen.export_text()
    assert "[X] Non conforme : le nom contient des caractères que Vexa n'admet pas" in text
    assert "Conforme 100%" not in text
