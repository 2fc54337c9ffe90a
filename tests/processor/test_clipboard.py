"""_copy_to_clipboard against stand-in clipboard commands on a temporary PATH."""
import json
import sys

import pytest

from core.processor import _copy_to_clipboard

STAND_IN = """#!{python}
import json, os, sys
data = sys.stdin.buffer.read()
folder = os.environ["CLIP_LOG"]
with open(os.path.join(folder, "calls.jsonl"), "a") as log:
    log.write(json.dumps({{"argv": [os.path.basename(sys.argv[0])] + sys.argv[1:],
                          "data": data.hex()}}) + "\\n")
sys.exit({status})
"""


@pytest.fixture
def clip_bin(tmp_path, monkeypatch):
    """Installs stand-ins by name on a PATH that holds nothing else; returns
    a reader of the recorded calls."""
    folder = tmp_path / "bin"
    folder.mkdir()
    log = tmp_path / "log"
    log.mkdir()
    monkeypatch.setenv("PATH", str(folder))
    monkeypatch.setenv("CLIP_LOG", str(log))

    def install(*names, status=0):
        for name in names:
            script = folder / name
            script.write_text(STAND_IN.format(python=sys.executable, status=status))
            script.chmod(0o755)

    def calls():
        path = log / "calls.jsonl"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines()]

    install.calls = calls
    install.folder = folder
    return install


@pytest.mark.parametrize("present, argv", [
    (["wl-copy", "xclip", "xsel"], ["wl-copy"]),
    (["xclip", "xsel"], ["xclip", "-selection", "clipboard"]),
    (["xsel"], ["xsel", "-b", "-i"]),
])
def test_first_found_command_runs_alone(clip_bin, present, argv):
    clip_bin(*present)
    assert _copy_to_clipboard("Film.2019.MULTi.1080p.BluRay.x264-ZORVAN") is True
    assert clip_bin.calls() == [{"argv": argv,
                                 "data": b"Film.2019.MULTi.1080p.BluRay.x264-ZORVAN".hex()}]


@pytest.mark.parametrize("text", [" ", "Amélie.Poulain-ÉQUIPE", "a\nb"], ids=repr)
def test_text_arrives_byte_for_byte_in_utf8(clip_bin, text):
    clip_bin("xclip")
    assert _copy_to_clipboard(text) is True
    assert bytes.fromhex(clip_bin.calls()[0]["data"]) == text.encode("utf-8")


def test_failing_command_still_counts(clip_bin):
    clip_bin("wl-copy", status=1)
    assert _copy_to_clipboard("x") is True
    assert len(clip_bin.calls()) == 1


def test_no_command_found(clip_bin):
    (clip_bin.folder / "xsel").write_text("pas exécutable")  # not executable: not found
    assert _copy_to_clipboard("x") is False
    assert clip_bin.calls() == []


def test_empty_text_runs_nothing(clip_bin):
    clip_bin("wl-copy")
    assert _copy_to_clipboard("") is False
    assert clip_bin.calls() == []


def test_text_that_cannot_be_encoded(clip_bin):
    clip_bin("wl-copy")
    assert _copy_to_clipboard("nom\udce9") is False
    assert clip_bin.calls() == []


def test_command_that_cannot_start(clip_bin):
    script = clip_bin.folder / "wl-copy"
    script.write_text("#!/chemin/introuvable/interpreteur\n")
    script.chmod(0o755)
    assert _copy_to_clipboard("x") is False


@pytest.mark.parametrize("value", [None, b"x", 3])
def test_text_of_another_kind_is_refused(clip_bin, value):
    clip_bin("wl-copy")
    with pytest.raises(TypeError, match="text"):
        _copy_to_clipboard(value)
    assert clip_bin.calls() == []
