import io
import pathlib
import re
import sys
import time
import types

import pytest
from rich.console import Console

from core import watcher
from core.processor import ReleaseProcessor as RealReleaseProcessor

_EPISODE = re.compile(r"[. _-][Ss](\d{1,2})[Ee](\d{1,3})")


def parse_identity(path):
    """A small stand-in for the processor's episode identity: Title.S01E02.ext."""
    path = pathlib.Path(path)
    match = _EPISODE.search(path.name)
    if match is None:
        return (path.stem.replace(".", " "), 0, 0, path.stem)
    title = path.name[: match.start()].replace(".", " ")
    return (title, int(match.group(1)), int(match.group(2)), path.stem)


class FakeProcessorModule(types.ModuleType):
    """core.processor as the watcher sees it: identity, packs, batch recap.

    `identities` maps a file name to its identity (title, season, episode);
    other names are parsed. `pack_result` is called with the pack's files and
    gives process_season_pack's result (or raises).
    """

    def __init__(self):
        super().__init__("core.processor")
        self.identities = {}
        self.identity_calls = []
        self.packs = []
        self.summaries = []
        self.pack_result = lambda files: [{"pack_name": "PACK", "pack_folder": str(files[0].parent)}]
        module = self

        class ReleaseProcessor:
            def __init__(self, config_path=None):
                self.config_path = config_path

            @staticmethod
            def _extract_episode_info(path, root=None):
                module.identity_calls.append(path)
                name = pathlib.Path(path).name
                if name in module.identities:
                    title, season, episode = module.identities[name]
                    return (title, season, episode, pathlib.Path(path).stem)
                return parse_identity(path)

            def process_season_pack(self, file_paths=None, dry_run=False, **rest):
                assert rest == {}
                module.packs.append((list(file_paths), dry_run))
                return module.pack_result(list(file_paths))

            @staticmethod
            def display_batch_summary(results):
                module.summaries.append(list(results))

        self.ReleaseProcessor = ReleaseProcessor


@pytest.fixture
def processor(monkeypatch):
    fake = FakeProcessorModule()
    monkeypatch.setitem(sys.modules, "core.processor", fake)
    return fake


@pytest.fixture
def real_identity(processor):
    """The stand-in processor, with the real episode identity of files (name, folder, container titles)."""
    processor.ReleaseProcessor._extract_episode_info = staticmethod(RealReleaseProcessor._extract_episode_info)
    return processor


@pytest.fixture
def screen(monkeypatch):
    """The module console, recorded as plain text."""
    out = io.StringIO()
    monkeypatch.setattr(watcher, "console", Console(file=out, width=148, color_system=None))
    return out


@pytest.fixture
def sleeps(monkeypatch):
    """time.sleep recorded and not waited for; a test may add an action to run in its place."""
    calls = []
    actions = []

    def fake_sleep(seconds):
        calls.append(seconds)
        if actions:
            actions.pop(0)()

    monkeypatch.setattr(time, "sleep", fake_sleep)
    fake_sleep.calls = calls
    fake_sleep.actions = actions
    return fake_sleep


@pytest.fixture(autouse=True)
def settle_at_once(monkeypatch):
    """Files are taken as soon as they pass the readiness test; the tests of the
    settle period set their own."""
    monkeypatch.setattr(watcher, "SETTLE_SECONDS", 0.0)
