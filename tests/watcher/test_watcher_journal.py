"""The autopilot puts back a video that a killed clean-up left half-edited
in its arrival folder before it reads it or hands it over; it never applies
a journal that it did not write."""
import fcntl

from test_watcher_autopilot import EPISODE, copy, home, arrivals, run_once, service  # noqa: F401
from tests.journals import plant_journal

from release_faults import killed_during_the_clean


def test_a_video_left_half_cleaned_in_the_arrival_folder_is_put_back_before_it_is_taken(
        home, arrivals, service):
    film = copy(EPISODE, arrivals / "Film.2019.1080p.WEB.mkv")
    assert killed_during_the_clean(film, installation=home) != EPISODE.read_bytes()
    child = run_once(home, arrivals, service)
    assert child.result()["singles"] == [film.name]
    # The launcher's stand-in moves the video as it is handed over.
    placed = home / "Workspace" / film.stem / film.name
    assert placed.read_bytes() == EPISODE.read_bytes()
    assert list(home.rglob("*.trimora-journal")) == []


def test_a_journal_planted_in_the_arrival_folder_never_cuts_the_video(home, arrivals, service):
    film = copy(EPISODE, arrivals / "Film.2019.1080p.WEB.mkv")
    planted = plant_journal(film)
    child = run_once(home, arrivals, service)
    assert child.result()["singles"] == [film.name]
    assert (f"[!] Journal de nettoyage refusé : {planted} (il ne porte pas le sceau de cette installation) ; "
            f"{film.name} est laissé tel quel.") in " ".join(child.text().split())
    placed = home / "Workspace" / film.stem / film.name
    assert placed.read_bytes() == EPISODE.read_bytes()
    # Not ours: the autopilot leaves it where it lay.
    assert planted.exists()


def test_a_journal_of_another_installation_is_not_applied(home, arrivals, service, tmp_path):
    """Journals carry the seal of the secret that wrote them: one kept in
    another user's data folder is another installation's."""
    film = copy(EPISODE, arrivals / "Film.2019.1080p.WEB.mkv")
    damaged = killed_during_the_clean(film, installation=home, data_home=tmp_path / "another-user")
    child = run_once(home, arrivals, service)
    assert "(il ne porte pas le sceau de cette installation)" in " ".join(child.text().split())
    # Left as it lies, its header no longer reads: it is reported and stays where it arrived.
    assert child.result()["singles"] == []
    assert film.read_bytes() == damaged
    assert not (home / "Workspace" / film.stem).exists()


def test_a_video_whose_clean_up_runs_now_is_left_to_it_for_the_cycle(home, arrivals, service):
    """A launcher run on a file of the arrival folder holds the video's edit
    lock while it cleans it: the autopilot neither applies that run's journal
    nor takes the video; the next cycle after the clean-up takes it."""
    film = copy(EPISODE, arrivals / "Film.2019.1080p.WEB.mkv")
    with open(film, "rb") as editing:
        fcntl.flock(editing, fcntl.LOCK_EX)
        child = run_once(home, arrivals, service)
        assert child.result()["singles"] == []
        assert film.read_bytes() == EPISODE.read_bytes()
        assert not (home / "Workspace" / film.stem).exists()
    assert run_once(home, arrivals, service).result()["singles"] == [film.name]
