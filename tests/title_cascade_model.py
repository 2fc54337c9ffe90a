"""The title cascade of release names written with the host's own re and str.

The classifier and the metadata client run the same ten ordered rules with a
few differences (how a title is cleaned, which numbered titles are taken, how
a year is read); the differences are a `Style`. Their differential tests and
the name benchmark compare the native modules with this model.
"""
import os
import re
from typing import NamedTuple

TECH_TAGS = (
    "2160P 1080P 720P 576P 480P 4K UHD FHD HD "
    "BLURAY BLU-RAY BLU BDRIP BRRIP WEB WEBRIP WEB-RIP WEBDL WEB-DL REMUX HDLIGHT HD-LIGHT HDTV "
    "DVDRIP DVD-RIP DVD "
    "MULTI VFF VFQ VFB VF2 VF VOSTFR VOST FRENCH TRUEFRENCH ENGLISH ENG "
    "DTS DTSHD DTS-HD DTS-X TRUEHD TRUE-HD ATMOS EAC3 AC3 AAC AAC2 AAC5 FLAC FLAC2 FLAC5 LPCM "
    "DD5 DD2 DDP5 DDP2 DDP7 "
    "HEVC X264 X265 H264 H265 AVC AV1 XVID DIVX VC1 VC-1 "
    "HDR HDR10 HDR10PLUS HDR10+ DV VISION DOLBY SDR "
    "10BIT 10BITS 8BIT 8BITS "
    "UNRATED UNCUT DIRECTORS DIRECTOR DC CUT THEATRICAL EDITION CUSTOM IMAX REMASTERED RESTORED "
    "EXTENDED PROPER REPACK RERIP SPECIAL FINAL PART COMPLETE INTEGRALE LIMITED INTERNAL CRITERION "
    "HYBRID "
    "ZORVAN"
).split()
TECH_SET = frozenset(TECH_TAGS)
# The tags a title may hold as words: before its season marker or its year they are the title's.
TITLE_WORDS = frozenset((
    "WEB REMUX DOLBY VISION ENGLISH "
    "UNRATED UNCUT DIRECTORS DIRECTOR DC CUT THEATRICAL EDITION CUSTOM IMAX REMASTERED RESTORED "
    "EXTENDED PROPER REPACK RERIP SPECIAL FINAL PART COMPLETE INTEGRALE LIMITED INTERNAL CRITERION HYBRID"
).split())
TECHNICAL = TECH_SET - TITLE_WORDS
VALID_EXTENSIONS = [".mkv", ".mp4", ".ts", ".m2ts", ".avi", ".mov", ".wmv", ".iso", ".nfo",
                    ".torrent", ".flv", ".webm"]


def strip_ext(filename):
    ext = os.path.splitext(filename)[1]
    return filename[: -len(ext)] if ext and ext.lower() in VALID_EXTENSIONS else filename


# (pattern, flags, title group, season group or 0 for season 1, episode group
# or 0 for none, which titles the rule takes)
TV_RULES = [
    (r"^(.*?)[. _-]+S(\d{1,2})[. _-]?E(\d+)", re.I, 1, 2, 3, "any"),
    (r"^(.*?)[. _-]+(\d{1,2})x(\d+)", re.I, 1, 2, 3, "any"),
    (r"^(.*?)[. _-]+(?:S|(?:Saison|Season)[. _-]?)(\d{1,2})(?:[. _-]*(?:[ÉE]pisode|Ep|E)[. _-]?|[. _]*-[. _]*)"
     r"(\d+)(?!\d)(?![pi]\b)", re.I, 1, 2, 3, "any"),
    (r"^(.*?)[. _-]+S(\d{1,2})(?=[. _-]|$)", re.I, 1, 2, 0, "any"),
    (r"^(.*?)[. _-]+(?:Saison|Season)[. _-](\d{1,2})(?!\d)", re.I, 1, 2, 0, "any"),
    (r"^(.*?)[. _-]+(?:Episode|Ep|E)[. _-]?(\d{1,3})(?=[. _-]|$)(?!\d)", re.I, 1, 0, 2, "not digits"),
    (r"^\[([^\]]+)\](?=[\s_])\s*(.*?)[. _-]+"
     r"(\d{1,3}|(?!(?:19|20)\d\d(?!\d)|1080(?!\d)|2160(?!\d))\d{4,})(?:v\d+)?(?:_END)?(?:\s*-\s*|\s*\[|\s*\(|\[[0-9A-Fa-f]+\]"
     r"|\[[^\]]+\]|\s*\(|\s*\[|\s*$|\.|\b(?:FHD|HD|1080|720|480|VOSTFR|MULTI|RAW|10bits|10bit|8bit)\b|_)",
     re.I, 2, 0, 3, "numbered"),
    (r"^(.*?)\s+-\s+(\d{1,3}|(?!(?:19|20)\d\d(?!\d)|1080(?!\d)|2160(?!\d))\d{4,})"
     r"(?:\s+-\s+|\s*\[|\s*$|\s*\.|\s*\()", 0, 1, 0, 2, "numbered"),
]
YEAR = r"(?:^|[. _-])((?:19|20)\d{2})(?=[. _-]|$)"
BRACKETED_YEAR = r"(?:^|[. _\-\(\[])((?:19|20)\d{2})(?=[. _\-\)\]]|$)"
RESOLUTION = r"^(.*?)[. _-]+(2160p|1080p|720p|576p|480p)"
TRAILING_HYPHEN = r"\s*-\s*$"

# Every pattern of the cascade, for the regular-expression tests.
PATTERNS = [rule[0] for rule in TV_RULES] + [YEAR, BRACKETED_YEAR, RESOLUTION, TRAILING_HYPHEN]
# (further episodes and site prefix are added where they are defined below)

_TV = [(re.compile(pattern, flags), *rest) for pattern, flags, *rest in TV_RULES]
_YEAR, _BRACKETED_YEAR = re.compile(YEAR), re.compile(BRACKETED_YEAR)
_RESOLUTION = re.compile(RESOLUTION, re.I)


class Cleanup(NamedTuple):
    trailing_hyphen: bool = False
    trailing_tags: bool = False
    edge: str = None  # None: white space
    keeps_title_words: bool = False


def strip_edge(text, edge):
    """text.strip(edge), a bracket opening the text kept."""
    if edge is None:
        return text.strip()
    return text.lstrip(edge.replace("(", "").replace("[", "")).rstrip(edge)


class Style(NamedTuple):
    strip_name: bool
    tv_title: Cleanup
    numbered_title: Cleanup
    numbered_accepts: str  # "not digits nor one character" or "not a single digit"
    year_in_brackets: bool
    year_title: Cleanup
    year_title_as_written: bool
    cut_title: Cleanup


# A leading site prefix: bracketed tags followed by a space or an underscore, or
# an address with "www." or a scheme and a dash with a space beside it.
SITE_PREFIX = re.compile(
    r"^\s*(?:(?:\[[^\]\[]*\][\s_]*)*\[[^\]\[]*\][\s_]+"
    r"|(?:https?://(?:www\.)?|www\.)(?:[a-z0-9-]+\.)+[a-z]{2,6}/?(?:\s+-\s*|\s*-\s+))"
    r"[\s._-]*", re.IGNORECASE)

# One further episode after a marker: a range sign or a list sign, a marker
# with its season, or without, or none, and the number.
FURTHER_EPISODE = re.compile(
    r"(?:([ ._]*[-~][ ._]*|[ ._]+(?:to|à)[ ._]+)|([ ._]*[&+,][ ._]*|[ ._]+(?:and|et)[ ._]+|[._ x]|))"
    r"(?:S(\d{1,2})[. _-]?E|(\d{1,2})x|(E(?:p|pisode)?[. _]?))?(\d+)(?!\d)", re.IGNORECASE)
LONGEST_RANGE = 50
PATTERNS += [SITE_PREFIX.pattern, FURTHER_EPISODE.pattern]


def further_episodes(name, pos, season, episodes):
    """The episodes chained after a marker's first one (appended to `episodes`)."""
    while m := FURTHER_EPISODE.match(name, pos):
        number, last = int(m.group(6)), episodes[-1]
        is_range = m.group(1) is not None
        if any(m.group(g) is not None and int(m.group(g)) != season for g in (3, 4)):
            break
        if m.group(3) is None and m.group(4) is None and m.group(5) is None:
            signed = is_range or m.group(2).strip(" ._") != ""
            alone = m.end() == len(name) or name[m.end()] in ". _-[("
            if not signed or not alone or number <= last or number - last > LONGEST_RANGE:
                break
        if number <= 0:
            break
        if is_range:
            if number <= last or number - last > LONGEST_RANGE:
                break
            episodes.extend(range(last + 1, number))
        if number not in episodes:
            episodes.append(number)
        pos = m.end()
    return episodes


def without_site_prefix(text):
    m = SITE_PREFIX.match(text)
    return text[m.end():] if m and m.end() < len(text) else text


def clean(text, cleanup):
    text = without_site_prefix(text)
    text = strip_edge(text.replace(".", " ").replace("_", " "), cleanup.edge)
    if cleanup.trailing_hyphen:
        text = strip_edge(re.sub(TRAILING_HYPHEN, "", text), cleanup.edge)
    if cleanup.trailing_tags:
        tags = TECHNICAL if cleanup.keeps_title_words else TECH_SET
        words = text.split()
        while words and words[-1].upper() in tags:
            words.pop()
        if words:
            text = strip_edge(" ".join(words), cleanup.edge)
    return text


def _takes(accept, group, style):
    if accept == "any":
        return True
    if accept == "not digits":
        return not group.isdigit()
    stripped = group.strip()
    if style.numbered_accepts == "not a single digit":
        return not (stripped.isdigit() and len(stripped) == 1)
    return not stripped.isdigit() and len(stripped) > 1


def extract(filename, style):
    """(title, year, TV tag) of one name."""
    return extract_with_end(filename, style)[:3]


def extract_with_end(filename, style):
    """(title, year, TV tag, where the title ends or None) of one name."""
    name = strip_ext(filename)
    if style.strip_name:
        name = name.strip()
    for pattern, title, season, episode, accept in _TV:
        m = pattern.search(name)
        if not m or not _takes(accept, m.group(title), style):
            continue
        season_number = int(m.group(season)) if season else 1
        tag = f"S{season_number:02d}"
        if episode:
            numbers = further_episodes(name, m.end(episode), season_number, [int(m.group(episode))])
            tag += "".join(f"E{number:02d}" for number in numbers)
        cleanup = style.numbered_title if accept == "numbered" else style.tv_title
        return clean(m.group(title), cleanup), None, tag, m.end(title)
    best = None
    for m in (_BRACKETED_YEAR if style.year_in_brackets else _YEAR).finditer(name):
        after = name[m.end():].upper().replace("-", ".").replace("_", ".").replace(" ", ".")
        if style.year_in_brackets:
            after = after.replace(")", "").replace("]", "")
        first = after.lstrip(".").split(".")[0] if after.strip(".") else ""
        if first == "" or first in TECH_SET:
            best = m
    if best:
        title = clean(name[: best.start()], style.year_title)
        if not title:
            return (best.group(1) if style.year_title_as_written else str(int(best.group(1)))), None, None, None
        return title, int(best.group(1)), None, best.start()
    end = technical_cut(name)
    m = _RESOLUTION.search(name)
    if m:
        end = min(len(name) if end is None else end, m.end(1))
    return clean(name if end is None else name[:end], style.cut_title), None, None, end


def technical_cut(name):
    """Where a name without a year nor a marker stops being its title: its
    first technical word ("WEB-DL" whole) after a word that is not one."""
    title_word_seen = False
    for m in re.finditer(r"[^. _\-]+", name):
        joined = re.match(r"-[^. _\-]+", name[m.end():])
        technical = m.group().upper() in TECHNICAL or bool(
            joined and (m.group() + joined.group()).upper() in TECHNICAL)
        if technical and title_word_seen:
            return m.start()
        title_word_seen = title_word_seen or not technical
    return None


CLASSIFIER = Style(
    strip_name=False,
    tv_title=Cleanup(),
    numbered_title=Cleanup(trailing_hyphen=True),
    numbered_accepts="not digits nor one character",
    year_in_brackets=True,
    year_title=Cleanup(trailing_tags=True, edge=" ._-()[]", keeps_title_words=True),
    year_title_as_written=True,
    cut_title=Cleanup(trailing_tags=True, keeps_title_words=True),
)
_TITLE_NOISE = Cleanup(trailing_hyphen=True, trailing_tags=True, keeps_title_words=True)
CLIENT = Style(
    strip_name=True,
    tv_title=_TITLE_NOISE,
    numbered_title=_TITLE_NOISE,
    numbered_accepts="not a single digit",
    year_in_brackets=False,
    year_title=_TITLE_NOISE,
    year_title_as_written=False,
    cut_title=_TITLE_NOISE,
)


def classifier_extract(filename):
    """MediaClassifier._extract_title_and_year: the facts and the series flag."""
    title, year, tv_tag = extract(filename, CLASSIFIER)
    return title, year, tv_tag, tv_tag is not None


def classifier_tag_text(filename, is_junk):
    """The text the classifier reads tags from: after the title, and of the
    title only the technical tokens no title holds (the whole name when the
    title is junk or nothing ends it)."""
    title, _, _, end = extract_with_end(filename, CLASSIFIER)
    name = strip_ext(filename)
    if end is None or is_junk(title):
        return name
    kept = [p.strip() for p in re.split(r"[._\- ]+", name[:end]) if p.strip() and p.strip().upper() in TECHNICAL]
    return "".join(token + "." for token in kept) + name[end:]


def client_extract(filename):
    """CinezoClient.extract_clean_title_and_year."""
    return extract(filename, CLIENT)


def episode_name(name, steps=None):
    """ReleaseProcessor._extract_episode_info_from_string: (title, season,
    episode) by the TV rules that name an episode, in their order. `steps`, a
    list, receives (rule number, taken) for each rule whose pattern matched."""
    for number, (pattern, title, season, episode, accept) in enumerate(_TV, 1):
        if not episode:
            continue
        m = pattern.search(name)
        if not m:
            continue
        taken = _takes(accept, m.group(title), CLASSIFIER)
        if steps is not None:
            steps.append((number, taken))
        if taken:
            title_text = clean(m.group(title), Cleanup(trailing_hyphen=accept == "numbered"))
            return title_text, int(m.group(season)) if season else 1, int(m.group(episode))
    return "", 0, 0
