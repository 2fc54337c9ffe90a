"""Binding helpers: the error family's translation, the plain-class maker,
kept objects, the module's own attributes, attribute text (the truth test is
checked with the argument checks)."""
import os

import pytest
from rich.console import Console
from rich.progress import Progress, ProgressColumn

import _common_probe as probe


@pytest.mark.parametrize("kind,exception", [
    ("value", ValueError),
    ("type", TypeError),
    ("runtime", RuntimeError),
    ("overflow", OverflowError),
])
def test_plain_errors_become_their_python_exception(kind, exception):
    with pytest.raises(exception) as info:
        probe.raise_error(kind, message="Titre « é » refusé")
    assert type(info.value) is exception
    assert str(info.value) == "Titre « é » refusé"


@pytest.mark.parametrize("kind,code,path,message,exception,text", [
    # errno alone: the subclass of the errno, its French reason, the path as os.fsdecode gives it
    ("file", 2, b"/tmp/a\xff", "", FileNotFoundError,
     "[Errno 2] Fichier ou dossier introuvable: '/tmp/a\\udcff'"),
    ("file", 13, b"/srv/x", "", PermissionError, "[Errno 13] Permission refusée: '/srv/x'"),
    ("file", 28, b"/srv/x", "", OSError, "[Errno 28] Plus de place sur le disque: '/srv/x'"),
    ("filesystem", 21, b"/srv/d", "", IsADirectoryError, "[Errno 21] Est un dossier: '/srv/d'"),
    # a message of our own: the errno's subclass carrying only that message
    ("file", 2, b"/x", "Fichier introuvable : /x", FileNotFoundError, "Fichier introuvable : /x"),
    # no errno: a plain OSError
    ("file", 0, b"/x", "« /x » n'est ni un fichier ni un dossier.", OSError,
     "« /x » n'est ni un fichier ni un dossier."),
])
def test_file_errors_become_os_errors(kind, code, path, message, exception, text):
    with pytest.raises(OSError) as info:
        probe.raise_error(kind, code, path, message)
    assert type(info.value) is exception
    assert str(info.value) == text
    assert info.value.errno == (code or None)
    if not message:
        assert info.value.filename == os.fsdecode(path)


@pytest.mark.parametrize("message", [
    "Le fichier 'a\udce9b.avi' n'est pas un conteneur vidéo pris en charge.",
    "Fichier introuvable : /srv/\udcff\udc80/é.mkv",
    "texte sans octet non décodable « é »",
])
def test_errors_made_from_a_text_keep_its_undecodable_bytes(message):
    with pytest.raises(ValueError) as info:
        probe.raise_from_text(message)
    assert type(info.value) is ValueError and str(info.value) == message


def interrupted():
    raise KeyboardInterrupt


def ended():
    raise SystemExit(3)


@pytest.mark.parametrize("kind, work, caught", [
    ("python", lambda: None, None),
    ("python", lambda: {}["clé"], KeyError),
    ("python", lambda: open("/nulle/part"), FileNotFoundError),
    # The package's own C++ errors are ordinary errors too.
    ("value", "refusé « é »", ValueError),
    ("overflow", "trop grand", OverflowError),
])
def test_the_catch_all_hands_back_ordinary_errors(kind, work, caught):
    error = probe.ordinary_error_of(kind, work)
    assert (type(error) if error is not None else None) is caught
    if kind != "python":
        assert str(error) == work


@pytest.mark.parametrize("work, escaping", [(interrupted, KeyboardInterrupt), (ended, SystemExit)])
def test_the_catch_all_lets_an_interruption_go_on(work, escaping):
    with pytest.raises(escaping):
        probe.ordinary_error_of("python", work)


def test_plain_class_subclasses_a_rich_column_with_cpp_methods():
    column_type = probe.make_plain_class("LabelColumn", (ProgressColumn,))
    assert issubclass(column_type, ProgressColumn)
    assert (column_type.__module__, column_type.__qualname__) == ("_common_probe", "LabelColumn")
    assert probe.LabelColumn is column_type
    assert column_type.__doc__ == "A plain class made in C++."
    # render filled the base's abstract method, so the column can be made and shown.
    column = column_type("eta")
    console = Console(record=True, width=40, force_terminal=False)
    with Progress(column, console=console, auto_refresh=False) as progress:
        task = progress.add_task("x", total=2)
        progress.refresh()
    assert column.render(7) == "eta:7"
    assert "eta:Task(" in console.export_text()
    assert task == 0


def test_plain_class_members():
    cls = probe.make_plain_class("Plain", ())
    assert cls.__mro__ == (cls, object)
    item = cls()
    assert item.label == "x" and item.render(1) == "x:1"
    assert cls.double(21) == 42 and item.double(2) == 4
    made = cls.made("y")
    assert type(made) is cls and made.label == "y"
    assert cls.KIND == "plain"
    with pytest.raises(TypeError):
        item.render()


class Track:
    language = "fr"
    title = None
    channels = 6


@pytest.mark.parametrize("name,expected", [
    ("language", "fr"), ("title", ""), ("missing", ""), ("channels", "6"),
])
def test_text_attr(name, expected):
    assert probe.text_attr(Track(), name) == expected


def test_kept_object_is_made_once():
    first = probe.kept_list()
    assert probe.kept_list() is first


def test_module_attr_reads_the_current_value():
    probe.swapped_setting = "a"
    assert probe.module_attr("swapped_setting") == "a"
    probe.swapped_setting = "b"
    assert probe.module_attr("swapped_setting") == "b"
    del probe.swapped_setting
    with pytest.raises(AttributeError):
        probe.module_attr("swapped_setting")


@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError])
def test_the_table_of_held_folders_is_looked_up_letting_real_errors_through(tmp_path, monkeypatch, error):
    """Only an AttributeError means the package has no table yet: Ctrl+C, or
    any other error, while it is read stops the write."""
    import core
    from core.seedlo import Seedlo

    class Failing(type(core)):
        @property
        def _folders_held_for_writes(self):
            raise error("lecture interrompue")

    video = tmp_path / "Film.mkv"
    video.write_bytes(os.urandom(4096))
    monkeypatch.setattr(core, "__class__", Failing)
    with pytest.raises(error, match="lecture interrompue"):
        Seedlo("https://tracker.example/announce").create_torrent(video, tmp_path / "Film.torrent")
    assert not (tmp_path / "Film.torrent").exists()
