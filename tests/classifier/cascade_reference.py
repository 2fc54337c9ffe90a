"""The title cascade written with the host's own re module, for differential tests."""
import re

from core.classifier import _TECH_TAGS, MediaClassifier

EDGE = " ._-()[]"


def _simple(text):
    return text.replace(".", " ").replace("_", " ").strip()


def _tail_trim(text, chars=None):
    words = text.split()
    while words and words[-1].upper() in _TECH_TAGS:
        words.pop()
    return " ".join(words).strip(chars) if words else text


def _usable(group):
    g = group.strip()
    return not g.isdigit() and len(g) > 1


def _dash_title(group):
    return re.sub(r"\s*-\s*$", "", _simple(group)).strip()


def extract(filename):
    fn = MediaClassifier._strip_ext(filename)
    I = re.IGNORECASE
    for pattern in (r"^(.*?)[. _-]+S(\d{1,2})[. _-]?E(\d{1,3})", r"^(.*?)[. _-]+(\d{1,2})x(\d{1,3})"):
        m = re.search(pattern, fn, I)
        if m:
            return _simple(m.group(1)), None, f"S{int(m.group(2)):02d}E{int(m.group(3)):02d}", True
    for pattern in (r"^(.*?)[. _-]+S(\d{1,2})(?=[. _-]|$)", r"^(.*?)[. _-]+(?:Saison|Season)[. _-](\d{1,2})"):
        m = re.search(pattern, fn, I)
        if m:
            return _simple(m.group(1)), None, f"S{int(m.group(2)):02d}", True
    m = re.search(r"^(.*?)[. _-]+(?:Episode|Ep|E)[. _-]?(\d{1,3})(?=[. _-]|$)(?!\d)", fn, I)
    if m and not m.group(1).isdigit():
        return _simple(m.group(1)), None, f"S01E{int(m.group(2)):02d}", True
    m = re.search(r"^\[([^\]]+)\]\s*(.*?)[. _-]+(\d{1,3})(?:v\d+)?(?:_END)?(?:\s*-\s*|\s*\[|\s*\(|\[[0-9A-Fa-f]+\]|\[[^\]]+\]|\s*\(|\s*\[|\s*$|\.|\b(?:FHD|HD|1080|720|480|VOSTFR|MULTI|RAW|10bits|10bit|8bit)\b|_)", fn, I)
    if m and _usable(m.group(2)):
        return _dash_title(m.group(2)), None, f"S01E{int(m.group(3)):02d}", True
    m = re.search(r"^(.*?)\s+-\s+(\d{1,3})(?:\s+-\s+|\s*\[|\s*$|\s*\.|\s*\()", fn)
    if m and _usable(m.group(1)):
        return _dash_title(m.group(1)), None, f"S01E{int(m.group(2)):02d}", True
    best = None
    for m in re.finditer(r"(?:^|[. _\-\(\[])((?:19|20)\d{2})(?=[. _\-\)\]]|$)", fn):
        after = fn[m.end():].upper()
        for c in "-_ ":
            after = after.replace(c, ".")
        after = after.replace(")", "").replace("]", "")
        first = "" if not after.strip(".") else after.lstrip(".").split(".")[0]
        if not first or first in _TECH_TAGS:
            best = m
    if best:
        part = fn[:best.start()].replace(".", " ").replace("_", " ").strip(EDGE)
        if not part:
            return best.group(1), None, None, False
        return _tail_trim(part, EDGE), int(best.group(1)), None, False
    m = re.search(r"^(.*?)[. _-]+(2160p|1080p|720p|576p|480p)", fn, I)
    if m:
        return _tail_trim(_simple(m.group(1))), None, None, False
    return _tail_trim(_simple(fn)), None, None, False
