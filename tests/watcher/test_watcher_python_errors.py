"""An error raised by a caller's object (its truth, its class) reaches the
caller as it was raised, never as a SystemError of a later, unrelated call."""
import pathlib

import pytest

from core.watcher import FolderWatcher, GlobalVisionEngine


class Refused(Exception):
    pass


class NoTruth:
    def __bool__(self):
        raise Refused("pas de vérité")


class NoClass:
    """True, but its class cannot be read (isinstance asks for it)."""

    @property
    def __class__(self):
        raise Refused("pas de classe")


def watcher_of(tmp_path):
    (tmp_path / "arrivals").mkdir(exist_ok=True)
    return FolderWatcher(tmp_path / "arrivals", lambda path: None)


@pytest.mark.parametrize("call", [
    lambda w: w.mark_processed(NoTruth()),
    lambda w: w.unmark_processed(NoTruth()),
    lambda w: w.mark_processed("avant", NoTruth()),
    lambda w: w.mark_processed(NoClass()),
    lambda w: w.unmark_processed(NoClass()),
], ids=["mark-truth", "unmark-truth", "mark-after-another", "mark-class", "unmark-class"])
def test_marking_propagates_the_items_own_error(tmp_path, call):
    watcher = watcher_of(tmp_path)
    with pytest.raises(Refused):
        call(watcher)
    # the lock went back: the next marking goes through
    watcher.mark_processed("après")
    assert "après" in watcher.processed_files


def test_identity_title_without_truth_reaches_the_caller(processor, tmp_path):
    processor.identities["a.S01E01.mkv"] = (NoTruth(), 1, 1)
    with pytest.raises(Refused):
        GlobalVisionEngine.build_clusters([tmp_path / "a.S01E01.mkv"])


def test_folder_readiness_without_truth_reads_as_not_ready(tmp_path):
    folder = tmp_path / "saison"
    folder.mkdir()
    (folder / "a.mkv").write_bytes(b"video")
    watcher = watcher_of(tmp_path)
    watcher.are_files_ready = lambda files, wait_interval: NoTruth()
    assert watcher.is_directory_ready(folder) is False


class Interrupting:
    def __bool__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("answer, error", [(NoTruth(), Refused), (Interrupting(), KeyboardInterrupt)],
                         ids=["refused", "ctrl-c"])
@pytest.mark.parametrize("roots", ["given", "none"])
def test_the_truth_of_a_folder_test_reaches_the_widening_caller(tmp_path, monkeypatch, answer, error, roots):
    target = tmp_path / "Serie" / "Serie.S01E01.mkv"
    folders = (tmp_path, tmp_path) if roots == "given" else (None, None)
    with monkeypatch.context() as patched:
        patched.setattr(pathlib.Path, "exists", lambda self: answer)
        with pytest.raises(error):
            GlobalVisionEngine.find_scattered_episodes([target], *folders)


def test_a_folder_test_answer_is_read_by_its_truth(tmp_path, monkeypatch):
    # An empty list says "no such folder", as `if path.exists():` would read it.
    target = tmp_path / "Serie" / "Serie.S01E01.mkv"
    with monkeypatch.context() as patched:
        patched.setattr(pathlib.Path, "exists", lambda self: [])
        assert GlobalVisionEngine.find_scattered_episodes([target], tmp_path, tmp_path) == ([target], [])
