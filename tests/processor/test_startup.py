"""Module body and configuration: the palette, the module console, the
stream switch, ReleaseProcessor's configuration table and its warning."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from rich.console import Console

import core.processor as processor
from core.processor import ReleaseProcessor

ROOT = Path(__file__).resolve().parents[2]

PALETTE = {
    "C_PRIMARY": "#3b82f6", "C_CYAN": "#3b82f6", "C_BLUE": "#60a5fa", "C_GREEN": "#10b981",
    "C_YELLOW": "#f59e0b", "C_MUTED": "#9ca3af", "C_DARK": "#4b5563", "C_BORDER": "#374151",
    "C_BG_BLUE": "#1e3a8a", "C_RED": "#ef4444", "C_WHITE": "#f3f4f6",
}


def test_module_body_binds_in_its_order():
    names = [n for n in vars(processor) if n in PALETTE or n in (
        "console", "_copy_to_clipboard", "CyberBarColumn", "ReleaseProcessor")]
    assert names == ["console", "C_PRIMARY", "C_CYAN", "C_BLUE", "_copy_to_clipboard", "C_GREEN",
                     "C_YELLOW", "C_MUTED", "C_DARK", "C_BORDER", "C_BG_BLUE", "C_RED", "C_WHITE",
                     "CyberBarColumn", "ReleaseProcessor"]
    assert {n: getattr(processor, n) for n in PALETTE} == PALETTE


def test_module_console_settings():
    console = processor.console
    assert isinstance(console, Console)
    assert (console.width, console.is_terminal) == (148, True)


def test_release_processor_is_a_plain_class():
    assert ReleaseProcessor.__bases__ == (object,)
    assert ReleaseProcessor.__module__ == "core.processor"


def run_python(code, cwd, env_updates=None):
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}
    env.update(env_updates or {})
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True)


def test_standard_streams_switch_to_utf8(tmp_path):
    done = run_python("import core.processor, sys; print('é→', end=''); "
                      "print('ß', end='', file=sys.stderr)", ROOT,
                      {"PYTHONIOENCODING": "ascii", "PYTHONPATH": str(ROOT)})
    assert (done.returncode, done.stdout, done.stderr) == (0, "é→".encode(), "ß".encode())


@pytest.fixture
def run_dir(tmp_path, monkeypatch):
    run = tmp_path / "run"
    run.mkdir()
    monkeypatch.chdir(run)
    return run


def defaults_of(proc, run):
    return (proc.config, proc.team, proc.announce_url, proc.workspace_dir, proc.cinezo.api_key,
            proc.parchel.banner_text, proc.seedlo.announce_url) == \
        ({}, "ZORVAN", None, run / "Workspace", "", "STUDIO Orlo", "")


@pytest.mark.parametrize("content", [None, "", "\n# rien\n", "null", "false", "0", "[]", "''", "{}"],
                         ids=repr)
def test_missing_or_empty_configuration_gives_the_defaults_silently(
        write_config, run_dir, screen, content, tmp_path):
    path = write_config(content) if content is not None else tmp_path / "absent.yaml"
    proc = ReleaseProcessor(config_path=path)
    assert proc.config_path == path
    assert defaults_of(proc, run_dir)
    assert proc.workspace_dir.is_dir()
    assert screen.export_text() == ""


@pytest.mark.parametrize("content", [
    "- a\n- b\n", "du texte", "42", "true", "team: [ouvert\n", "a: 1\n  b: 2\n",
    b"team: \xe9quipe\n", "!!python/object:os.system {}\n",
], ids=repr)
def test_unreadable_configuration_warns_in_yellow_and_gives_the_defaults(
        write_config, run_dir, screen, content):
    path = write_config(content)
    proc = ReleaseProcessor(config_path=str(path))
    assert defaults_of(proc, run_dir)
    text = screen.export_text(clear=False)
    assert text.startswith(f"Avertissement : Erreur de lecture de {path}: ")
    assert "\x1b[33m" in screen.export_text(styles=True)  # yellow


def test_configuration_folder_in_place_of_a_file_warns(tmp_path, run_dir, screen):
    folder = tmp_path / "dossier.yaml"
    folder.mkdir()
    proc = ReleaseProcessor(config_path=folder)
    assert defaults_of(proc, run_dir)
    assert screen.export_text().startswith("Avertissement : Erreur de lecture de ")


def test_warning_never_quotes_the_passkey(write_config, run_dir, screen):
    path = write_config('announce_url: "https://vexa.example/PASSKEY1234/announce"\nteam: [\n')
    ReleaseProcessor(config_path=path)
    assert "PASSKEY1234" not in screen.export_text()


def test_markup_in_the_path_is_shown_as_written(tmp_path, run_dir, screen):
    path = tmp_path / "[bold]x" / "config.yaml"
    path.parent.mkdir()
    path.write_text("- liste\n", encoding="utf-8")
    ReleaseProcessor(config_path=path)
    assert f"de {path}: " in screen.export_text()


def test_configured_values_are_taken_as_they_come(write_config, run_dir, tmp_path, screen):
    path = write_config("team: \" EQUIPE \"\nannounce_url: https://t.example/k/announce\n"
                        "workspace_dir: data/out\ncinezo_api_key: clé\nbanner_text: STUDIO X\n"
                        "include_ascii_art: false\nautre: 1\n")
    proc = ReleaseProcessor(config_path=path)
    assert list(vars(proc)) == ["config_path", "config", "team", "announce_url", "workspace_dir",
                                "cinezo", "parchel", "seedlo"]
    assert proc.config["autre"] == 1 and proc.config["include_ascii_art"] is False
    assert proc.team == " EQUIPE "
    assert proc.announce_url == proc.seedlo.announce_url == "https://t.example/k/announce"
    # Relative to the current folder, not to the configuration's folder.
    assert proc.workspace_dir == run_dir / "data" / "out" and proc.workspace_dir.is_dir()
    assert (proc.cinezo.api_key, proc.parchel.banner_text) == ("clé", "STUDIO X")
    assert screen.export_text() == ""


def test_key_with_an_empty_value_yields_none(write_config, run_dir):
    proc = ReleaseProcessor(config_path=write_config("team:\nannounce_url:\ncinezo_api_key:\n"))
    assert (proc.team, proc.announce_url, proc.cinezo.api_key, proc.seedlo.announce_url) == \
        (None, None, "", "")


@pytest.mark.parametrize("content, argument", [
    ("workspace_dir:\n", "workspace_dir"),
    ("workspace_dir: 12\n", "workspace_dir"),
    ("banner_text: 12\n", "banner_text"),
    ("banner_text:\n", "banner_text"),
    ("announce_url: 12\n", "announce_url"),
])
def test_values_of_the_wrong_kind_make_the_constructor_fail(write_config, run_dir, content,
                                                            argument):
    with pytest.raises(TypeError, match=argument):
        ReleaseProcessor(config_path=write_config(content))


def test_workspace_that_cannot_be_created(write_config, tmp_path, run_dir):
    blocker = tmp_path / "fichier"
    blocker.write_text("x")
    with pytest.raises(OSError):
        ReleaseProcessor(config_path=write_config(f"workspace_dir: {blocker / 'sous'}\n"))


@pytest.mark.parametrize("value", [12, b"config.yaml", ["config.yaml"]])
def test_config_path_of_another_kind_is_refused(value):
    with pytest.raises(TypeError, match="config_path"):
        ReleaseProcessor(config_path=value)


def test_each_processor_reads_the_file_again(write_config, run_dir):
    path = write_config("team: UN\n")
    first = ReleaseProcessor(config_path=path)
    path.write_text("team: DEUX\n", encoding="utf-8")
    assert (first.team, ReleaseProcessor(config_path=path).team) == ("UN", "DEUX")


def test_default_configuration_sits_beside_the_package(tmp_path):
    (tmp_path / "core").symlink_to(ROOT / "core")
    (tmp_path / "config.yaml").write_text("team: LIEN\nworkspace_dir: ws\n", encoding="utf-8")
    done = run_python("from core.processor import ReleaseProcessor as R; p = R(); "
                      "print(p.config_path, p.team, p.workspace_dir, sep='|')", tmp_path,
                      {"PYTHONPATH": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == f"{tmp_path / 'config.yaml'}|LIEN|{tmp_path / 'ws'}"


def test_standard_facilities_and_yaml_reader_are_bound_first():
    import pathlib
    import re
    import yaml
    names = list(vars(processor))
    bound = names[names.index("os"):names.index("Console")]
    assert bound == ["os", "sys", "re", "shutil", "subprocess", "Path", "yaml"]
    assert (processor.os, processor.sys, processor.re, processor.shutil, processor.subprocess,
            processor.Path, processor.yaml) == (os, sys, re, shutil, subprocess, pathlib.Path, yaml)


def test_configuration_is_read_with_the_bound_yaml_reader(write_config, run_dir, monkeypatch):
    class Reader:
        @staticmethod
        def safe_load(stream):
            stream.read()
            return {"team": "LU"}
    monkeypatch.setattr(processor, "yaml", Reader)
    assert ReleaseProcessor(config_path=write_config("team: AUTRE\n")).team == "LU"


@pytest.mark.parametrize("error", [KeyboardInterrupt, LookupError])
def test_an_error_while_the_workspace_is_asked_for_its_path_passes_through(write_config, run_dir,
                                                                         monkeypatch, error):
    # Ctrl+C while the workspace value is read is no "not a path": it reaches the caller.
    class Workspace:
        def __getattr__(self, name):
            raise error("lecture interrompue")

    class Reader:
        @staticmethod
        def safe_load(stream):
            return {"workspace_dir": Workspace()}

    monkeypatch.setattr(processor, "yaml", Reader)
    with pytest.raises(error, match="lecture interrompue"):
        ReleaseProcessor(config_path=write_config("team: AUTRE\n"))
    assert not (run_dir / "Workspace").exists()


def test_import_fails_without_the_yaml_reader(tmp_path):
    done = run_python("import sys; sys.modules['yaml'] = None\n"
                      "try:\n    import core.processor\nexcept ImportError as error:\n"
                      "    print('refusé', error.name)\nelse:\n    print('importé')",
                      tmp_path, {"PYTHONPATH": str(ROOT)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == "refusé yaml"


def french_refusal(excinfo, key):
    text = str(excinfo.value)
    assert "\n" not in text and f"« {key} »" in text and "config.yaml" in text
    assert "Argument" not in text and "incorrect type" not in text
    return text


@pytest.mark.parametrize("value", ["12", "1.5", "[A, B]", "{nom: A}", "true", "false"])
def test_team_that_is_not_text_is_refused_by_the_constructor(write_config, run_dir, value):
    with pytest.raises(TypeError) as excinfo:
        ReleaseProcessor(config_path=write_config(f"team: {value}\n"))
    french_refusal(excinfo, "team")
    assert not (run_dir / "Workspace").exists()


@pytest.mark.parametrize("key, value", [
    ("announce_url", "12"), ("announce_url", "[https://t.example/a]"), ("announce_url", "true"),
    ("cinezo_api_key", "1234"), ("cinezo_api_key", "[clé]"),
    ("banner_text", "12"), ("banner_text", "{a: 1}"),
    ("workspace_dir", "[ws]"), ("workspace_dir", "12"),
    ("include_ascii_art", "non"), ("include_ascii_art", "[true]"),
])
def test_other_keys_of_the_wrong_kind_are_one_french_line(write_config, run_dir, key, value):
    with pytest.raises(TypeError) as excinfo:
        ReleaseProcessor(config_path=write_config(f"{key}: {value}\n"))
    french_refusal(excinfo, key)
    assert not (run_dir / "Workspace").exists()


@pytest.mark.parametrize("value", ['"A\\eB"', '"\\x7fTEAM"', '"TE\\x85AM"', '"\\x9bTEAM"', '"TE\\tAM"',
                                   '"TEAM\\n"', '".."', '"-"', '" . - "', '"..-.."'])
def test_team_with_a_control_character_or_nothing_but_dots_is_refused(write_config, run_dir, value):
    with pytest.raises(ValueError) as excinfo:
        ReleaseProcessor(config_path=write_config(f"team: {value}\n"))
    text = french_refusal(excinfo, "team")
    assert "\x1b" not in text and "\x9b" not in text
    assert not (run_dir / "Workspace").exists()


@pytest.mark.parametrize("value, team", [
    ("EQUIPE", "EQUIPE"), ("A.B-C", "A.B-C"), ("'  '", "  "), ("''", ""), ("", None), ("x.", "x."),
    ("MY_TEAM", "MY_TEAM"), ("BAD TEAM", "BAD TEAM"), ("ÉQUIPE", "ÉQUIPE"),
])
def test_usable_teams_are_kept(write_config, run_dir, value, team):
    assert ReleaseProcessor(config_path=write_config(f"team: {value}\n")).team == team


@pytest.mark.usefixtures("clipboard", "no_terminal", "screen")
@pytest.mark.parametrize("tag", ["..", "A\x1bB", " - ", "\x85X"])
def test_team_argument_that_cannot_end_a_name_is_refused(make_processor, tmp_path, tag):
    source = tmp_path / "Film.2019.1080p.mkv"
    shutil.copy2(ROOT / "tests" / "fixtures" / "film_1080p_x264_multi.mkv", source)
    with pytest.raises(ValueError, match="« team_tag »") as excinfo:
        make_processor().process(source, team_tag=tag, dry_run=True, interactive=False)
    assert "\x1b" not in str(excinfo.value)
