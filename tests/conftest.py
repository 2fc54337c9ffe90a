"""Fixtures shared by the tests of several modules."""
import contextlib
import resource

import pytest


@pytest.fixture
def disk_full_after():
    """disk_full_after(n): a context in which no file may grow past n bytes, as
    on a disk that fills up (writes fail with EFBIG)."""

    @contextlib.contextmanager
    def limit(size):
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
        try:
            yield
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))

    return limit
