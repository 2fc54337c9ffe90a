"""Small stand-ins for the analyser's records and the driver's name pieces."""
import re
from types import SimpleNamespace


def audio(language=None, title=None, format=None, is_atmos=False):
    return SimpleNamespace(language=language, title=title, format=format, is_atmos=is_atmos)


def subtitle(language=None, title=None):
    return SimpleNamespace(language=language, title=title, is_forced=False)


def analysis(audio_tracks=(), subtitle_tracks=(), resolution_tag="1080p", video_bitrate=None,
             internal_title=None, file_path=None):
    return SimpleNamespace(audio_tracks=list(audio_tracks), subtitle_tracks=list(subtitle_tracks),
                           resolution_tag=resolution_tag, video_bitrate=video_bitrate,
                           internal_title=internal_title, file_path=file_path)


def name_parts(name):
    """Tokens, upper-cased tokens and normalised text of a name without suffix."""
    tokens = [p.strip() for p in re.split(r"[._\- ]+", name) if p.strip()]
    normalized = name.upper().replace("-", ".").replace(" ", ".").replace("_", ".")
    return tokens, [t.upper() for t in tokens], normalized
