import io
import sys
from pathlib import Path

import pytest
from rich.console import Console

import core.processor as processor

TESTS = Path(__file__).resolve().parents[1]
# The loopback metadata service of the metadata client's tests.
sys.path.insert(0, str(TESTS / "cinezo"))

FIXTURES = TESTS / "fixtures"


@pytest.fixture
def screen(monkeypatch):
    """The module console swapped for a recording one of the same width."""
    console = Console(file=io.StringIO(), force_terminal=True, color_system="truecolor",
                      width=148, record=True)
    monkeypatch.setattr(processor, "console", console)
    return console


@pytest.fixture
def write_config(tmp_path):
    """Writes a config.yaml (text, or bytes as they stand) and returns its path."""
    def write(content, name="config.yaml"):
        path = tmp_path / "conf" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
        return path
    return write
