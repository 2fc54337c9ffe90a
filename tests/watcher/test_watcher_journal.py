"""The autopilot puts back a video that a killed clean-up left half-edited
in its arrival folder before it reads it or hands it over."""
from test_watcher_autopilot import EPISODE, copy, home, arrivals, run_once, service  # noqa: F401

from release_faults import killed_during_the_clean


def test_a_video_left_half_cleaned_in_the_arrival_folder_is_put_back_before_it_is_taken(
        home, arrivals, service):
    film = copy(EPISODE, arrivals / "Film.2019.1080p.WEB.mkv")
    assert killed_during_the_clean(film) != EPISODE.read_bytes()
    child = run_once(home, arrivals, service)
    assert child.result()["singles"] == [film.name]
    # The launcher's stand-in moves the video as it is handed over.
    placed = home / "Workspace" / film.stem / film.name
    assert placed.read_bytes() == EPISODE.read_bytes()
    assert list(home.rglob("*.trimora-journal")) == []
