import re

import pytest

import _common_probe as probe

FLAGS = {re.IGNORECASE: probe.IGNORECASE, re.MULTILINE: probe.MULTILINE,
         re.DOTALL: probe.DOTALL, re.VERBOSE: probe.VERBOSE}


def ours(pattern, flags=0):
    mine = 0
    for host, own in FLAGS.items():
        if flags & host:
            mine |= own
    return probe.Regex(pattern, mine)


def describe(m):
    if m is None:
        return None
    n = m.re.groups
    return ([m.span(g) for g in range(n + 1)], [m.group(g) for g in range(n + 1)])


@pytest.mark.parametrize("pattern,text", [
    (r"(?P<a>\w+?)\s+(\d+)?", "héllo  x"),
    (r"x*", "abxd"),
    (r"\b", "a b"),
])
def test_smoke(pattern, text):
    r = ours(pattern)
    assert r.search(text) == describe(re.search(pattern, text))
    assert r.finditer(text) == [describe(m) for m in re.finditer(pattern, text)]
    assert r.sub("-", text) == re.sub(pattern, "-", text)
    # A group that did not take part splits out as "" (None for the host).
    assert r.split(text) == ["" if x is None else x for x in re.split(pattern, text)]
