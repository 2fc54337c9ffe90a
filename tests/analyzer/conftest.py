from pathlib import Path

import pytest

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"


@pytest.fixture
def fixture_copy(tmp_path):
    """Copies a committed media fixture into tmp_path and returns the copy."""
    import shutil

    def copy(name, target_name=None):
        target = tmp_path / (target_name or name)
        shutil.copyfile(FIXTURES / name, target)
        return target

    return copy
