"""The input check shared by `process` and the launcher: what can be made
into a release is an existing ordinary file in a supported container."""
import errno
import os
import shutil
from pathlib import Path

import pytest

import core.processor as processor
from core.processor import ReleaseProcessor, check_input_file, check_input_folder

FIXTURE = Path(__file__).resolve().parents[1] / "fixtures" / "film_1080p_x264_multi.mkv"


def make(tmp_path, kind):
    """A path of the given kind, and the error and words that refuse it (None: accepted)."""
    if kind == "video":
        path = tmp_path / "Film.2019.mkv"
        shutil.copyfile(FIXTURE, path)
        return path, None, None
    if kind == "upper-case suffix":
        path = tmp_path / "Film.2019.MKV"
        shutil.copyfile(FIXTURE, path)
        return path, None, None
    if kind == "link to a video":
        target = tmp_path / "cible.mkv"
        shutil.copyfile(FIXTURE, target)
        path = tmp_path / "lien.mkv"
        path.symlink_to(target)
        return path, None, None
    if kind == "missing":
        return tmp_path / "absent.mkv", FileNotFoundError, "Fichier introuvable : "
    if kind == "under a file":
        (tmp_path / "fichier").write_text("x", encoding="utf-8")
        return tmp_path / "fichier" / "film.mkv", FileNotFoundError, "Fichier introuvable : "
    if kind == "folder named like a video":
        path = tmp_path / "dossier.mkv"
        path.mkdir()
        return path, IsADirectoryError, "N'est pas un fichier ordinaire : "
    if kind == "fifo":
        path = tmp_path / "tube.mkv"
        os.mkfifo(path)
        return path, OSError, "N'est pas un fichier ordinaire : "
    if kind == "unsupported container":
        path = tmp_path / "notes.txt"
        path.write_text("pas une vidéo", encoding="utf-8")
        return path, ValueError, "n'est pas un conteneur vidéo pris en charge."
    if kind == "hidden name without suffix":
        path = tmp_path / ".mkv"
        shutil.copyfile(FIXTURE, path)
        return path, ValueError, "n'est pas un conteneur vidéo pris en charge."
    if kind == "name too long":
        return tmp_path / ("a" * 300 + ".mkv"), OSError, " : Nom de fichier trop long"
    raise AssertionError(kind)


KINDS = ["video", "upper-case suffix", "link to a video", "missing", "under a file",
         "folder named like a video", "fifo", "unsupported container", "hidden name without suffix",
         "name too long"]


@pytest.mark.parametrize("kind", KINDS)
def test_check_input_file(tmp_path, kind):
    path, error, words = make(tmp_path, kind)
    if error is None:
        assert check_input_file(path) == path.resolve()
        assert check_input_file(str(path)) == path.resolve()
        assert check_input_file(os.fsencode(path)) == path.resolve()
        return
    with pytest.raises(error) as raised:
        check_input_file(path)
    message = str(raised.value)
    assert words in message and "[Errno" not in message
    if kind != "unsupported container" and kind != "hidden name without suffix":
        assert str(path.resolve()) in message


@pytest.mark.parametrize("kind", KINDS)
def test_check_input_file_beneath_an_arrival_folder(tmp_path, kind):
    """Below the autopilot's arrival folder the same refusals hold, the path comes
    back as written, and a link, which resolving would follow, is refused."""
    arrival = tmp_path / "arrivee"
    arrival.mkdir()
    path, error, words = make(arrival, kind)
    if kind == "link to a video":
        error, words = OSError, f"Lien symbolique sur le chemin de « {path} » : il n'est pas suivi"
    if error is None:
        assert check_input_file(path, beneath=arrival) == path
        assert check_input_file(os.fsencode(path), beneath=str(arrival)) == path
        return
    with pytest.raises(error) as raised:
        check_input_file(path, beneath=arrival)
    message = str(raised.value)
    assert words in message and "[Errno" not in message
    if kind != "unsupported container" and kind != "hidden name without suffix":
        assert str(path) in message


def test_a_folder_swapped_for_a_link_below_the_arrival_folder_is_refused(tmp_path):
    arrival = tmp_path / "arrivee"
    elsewhere = tmp_path / "ailleurs"
    elsewhere.mkdir()
    shutil.copyfile(FIXTURE, elsewhere / "Film.2019.mkv")
    (arrival / "Film").mkdir(parents=True)
    shutil.copyfile(FIXTURE, arrival / "Film" / "Film.2019.mkv")
    path = arrival / "Film" / "Film.2019.mkv"
    # As written, its "." and ".." parts taken away, never resolved.
    assert check_input_file(arrival / "Film" / "." / ".." / "Film" / "Film.2019.mkv", beneath=arrival) == path
    (arrival / "Film").rename(arrival / "Film.avant")
    (arrival / "Film").symlink_to(elsewhere)
    with pytest.raises(OSError) as raised:
        check_input_file(path, beneath=arrival)
    assert str(raised.value) == (f"Lien symbolique sur le chemin de « {path} » : il n'est pas suivi, "
                                 "rien n'est fait de ce fichier.")
    assert raised.value.errno == errno.ELOOP
    # Outside the arrival folder a path is resolved, as it always is.
    assert check_input_file(path, beneath=tmp_path / "autre") == elsewhere / "Film.2019.mkv"


@pytest.mark.parametrize("kind, error, words", [
    ("folder", None, None),
    ("missing", FileNotFoundError, "Dossier introuvable : "),
    ("video", NotADirectoryError, "N'est pas un dossier : "),
    ("fifo", NotADirectoryError, "N'est pas un dossier : "),
])
def test_check_input_folder(tmp_path, kind, error, words):
    path = tmp_path / "Ma Saison"
    if kind == "folder":
        path.mkdir()
    elif kind == "video":
        shutil.copyfile(FIXTURE, path)
    elif kind == "fifo":
        os.mkfifo(path)
    if error is None:
        assert check_input_folder(path) == check_input_folder(str(path)) == path.resolve()
        return
    with pytest.raises(error) as raised:
        check_input_folder(path)
    assert str(raised.value) == words + str(path.resolve())


def test_a_missing_file_keeps_its_errno(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        check_input_file(tmp_path / "absent.mkv")
    assert raised.value.errno == errno.ENOENT


def test_the_argument_kind_is_checked():
    with pytest.raises(TypeError, match="Argument 'path' has incorrect type"):
        check_input_file(12)


@pytest.mark.parametrize("kind", ["folder named like a video", "missing"])
def test_process_refuses_before_any_change(tmp_path, kind):
    from catalogue import write_config

    workspace = tmp_path / "ws"
    path, error, words = make(tmp_path, kind)
    release = ReleaseProcessor(str(write_config(tmp_path / "conf", workspace)))
    before = sorted(p.name for p in workspace.iterdir())
    with pytest.raises(error, match=words.strip()):
        release.process(str(path), interactive=False, show_summary=False)
    assert sorted(p.name for p in workspace.iterdir()) == before


def test_french_reason_words_errno_values_as_the_package_does():
    assert processor.french_reason(errno.ENAMETOOLONG) == "Nom de fichier trop long"
    assert processor.french_reason(errno.EACCES) == "Permission refusée"
