"""Release names per second: parsing file names and building release names.

Parses a list of varied release file names with
CinezoClient.extract_clean_title_and_year, then builds a release name for each
with VexaNamer.build_release_name, and prints names per second. The peer,
measured in the same run on the same list, is the plain-Python model of the
title cascade shared by the tests (the host's own re and str), and a
plain-Python assembly of the same name fields.

Run by hand:  .venv/bin/python bench/bench_names.py [count]
"""
import pathlib
import random
import re
import sys
import time
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from core.analyzer import AudioTrack, MediaAnalysis  # noqa: E402
from core.cinezo import CinezoClient  # noqa: E402
from core.namer import VexaNamer, VexaRuleGuardian  # noqa: E402
from tests.title_cascade_model import client_extract  # noqa: E402

TITLES = ["Inception", "Le Fabuleux Destin d'Amélie Poulain", "Blade Runner 2049", "2001 A Space Odyssey",
          "Spider-Man No Way Home", "Kill Bill Part", "Les Misérables", "Tom & Jerry", "The Office",
          "Breaking Bad", "Océans", "1917", "Straße der Besten", "Mission Impossible Fallout", "Alien³",
          "La Casa de Papel", "Dune", "Le Bureau des Légendes", "Shingeki no Kyojin", "Dark"]
SOURCES = ["BluRay", "WEB-DL", "WEBRip", "HDTV", "UHD.BluRay", "BDRip", "WEB", "DVDRip"]
TAGS = ["1080p", "2160p", "720p", "x264", "x265", "HEVC", "DTS-HD", "TRUEHD", "ATMOS", "MULTI", "VFF",
        "FRENCH", "VOSTFR", "HDR10", "10bit", "REMUX", "EXTENDED", "PROPER", "ZORVAN", "AC3"]


def release_names(count, seed=2024):
    rng = random.Random(seed)
    for i in range(count):
        title = rng.choice(TITLES)
        sep = rng.choice([".", ".", ".", " ", "_"])
        words = title.replace("'", " ").split() if sep != " " else [title]
        tags = rng.sample(TAGS, rng.randint(1, 6))
        kind = i % 6
        if kind == 0:
            middle = [str(rng.randint(1950, 2024))]
        elif kind == 1:
            middle = [f"S{rng.randint(1, 12):02d}E{rng.randint(1, 24):02d}"]
        elif kind == 2:
            middle = [f"S{rng.randint(1, 9):02d}"]
        elif kind == 3:
            middle = [str(rng.randint(1950, 2024)), rng.choice(["German", "Director's", "Final"])]
        elif kind == 4:
            name = f"[{rng.choice(['SubsPlease', 'Erai-raws', 'Grp'])}] {title} - {rng.randint(1, 999):02d} [1080p]"
            yield name + rng.choice([".mkv", ".mp4"])
            continue
        else:
            middle = []
        name = sep.join(words + middle + [rng.choice(SOURCES)] + tags) + "-" + rng.choice(["ZORVAN", "NOTAG", "FW"])
        yield name + rng.choice([".mkv", ".mkv", ".mp4", ".ts", ".MKV", ".nfo", ""])


ANALYSES = [
    MediaAnalysis(resolution_tag="2160p", hdr_color_tag="HDR10", video_codec_tag="HEVC",
                  detected_language_tags=["MULTI", "VFF"],
                  audio_tracks=[AudioTrack(clean_codec="TRUEHD", channel_str="7.1", channels=8, bitrate=4000000,
                                           is_atmos=True),
                                AudioTrack(clean_codec="AC3", channel_str="5.1", channels=6, bitrate=640000)]),
    MediaAnalysis(resolution_tag="1080p", hdr_color_tag="SDR", video_codec_tag="x264",
                  detected_language_tags=["VFF"],
                  audio_tracks=[AudioTrack(clean_codec="EAC3", channel_str="5.1", channels=6, bitrate=640000)]),
    MediaAnalysis(resolution_tag="720p", video_codec_tag="AVC"),
]


def python_clean_title(title):
    text = unicodedata.normalize("NFKD", title)
    text = "".join(c for c in text if not unicodedata.combining(c)).replace("&", "And")
    text = re.sub(r"[.'’`\-_:;,!?+*~/\\|()[\]{}]", " ", text)
    return ".".join(word.capitalize() for word in text.split())


def python_release_name(title, year, analysis, tv_tag=None, source="UHD.BLURAY", release_type="REMUX",
                        team="ZORVAN"):
    parts = [python_clean_title(title)]
    if tv_tag:
        tv = tv_tag.upper().replace(" ", ".").replace("-", ".")
        if tv == "INTEGRALE" or ("INTEGRALE" in tv and "S01" in tv):
            if year and year > 0:
                parts.append(str(year))
            parts.append("INTEGRALE" if tv == "INTEGRALE" else "S01.INTEGRALE")
        else:
            parts.append(tv)
    elif year and year > 0:
        parts.append(str(year))
    parts.append(".".join(analysis.detected_language_tags) if analysis.detected_language_tags else "VFF")
    parts.append(analysis.resolution_tag)
    key = source.strip().upper()
    parts.append("UHD.BLURAY" if key in ("UHD.BLURAY", "UHD.BLU-RAY", "UHD-BLURAY", "UHDBLURAY")
                 else "BluRay" if key in ("BLURAY", "BLU-RAY", "BDMV") else source.strip())
    if release_type and release_type.upper() != "NONE":
        parts.append(release_type)
    if analysis.hdr_color_tag and analysis.hdr_color_tag != "SDR":
        parts.append(analysis.hdr_color_tag)
    if analysis.audio_tracks:
        best = max(analysis.audio_tracks, key=lambda t: (1 if t.is_atmos else 0, t.channels, t.bitrate or 0))
        parts.append(f"{best.clean_codec}.{best.channel_str}")
    else:
        parts.append("EAC3.5.1")
    codec = analysis.video_codec_tag
    if not (release_type and release_type.upper() == "REMUX") and source.upper() in ("WEB", "WEBRIP", "WEB-DL",
                                                                                     "WEBDL"):
        codec = {"HEVC": "H265", "x264": "H264"}.get(codec, codec)
    parts.append(codec)
    tag = team.strip().lstrip("-") or "NOTAG"
    name = re.sub(r"\.+", ".", ".".join(parts) + "-" + tag)
    return VexaRuleGuardian.lint_and_fix(release_name=name, detected_res=analysis.resolution_tag,
                                         source=source, release_type=release_type)[0]


def timed(function, items, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        results = [function(item) for item in items]
        best = min(best, time.perf_counter() - start)
    return best, results


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 12000
    names = list(release_names(count))
    print(f"{len(names)} noms de fichiers, {len(set(names))} distincts")

    native_s, parsed = timed(CinezoClient.extract_clean_title_and_year, names)
    python_s, parsed_py = timed(client_extract, names)
    assert parsed == parsed_py, "le modèle Python et le module natif divergent"
    print(f"analyse   natif : {len(names) / native_s:12,.0f} noms/s   "
          f"python : {len(names) / python_s:12,.0f} noms/s   rapport : {python_s / native_s:5.2f}x")

    jobs = [(title, year, ANALYSES[i % len(ANALYSES)], tv, SOURCES[i % len(SOURCES)],
             "REMUX" if i % 3 == 0 else "NONE" if i % 3 == 1 else "WEBRip", "ZORVAN")
            for i, (title, year, tv) in enumerate(parsed)]
    native_b, built = timed(lambda job: VexaNamer.build_release_name(*job), jobs)
    python_b, built_py = timed(lambda job: python_release_name(*job), jobs)
    assert built == built_py, "l'assemblage Python et le module natif divergent"
    print(f"noms      natif : {len(jobs) / native_b:12,.0f} noms/s   "
          f"python : {len(jobs) / python_b:12,.0f} noms/s   rapport : {python_b / native_b:5.2f}x")

    native_total, python_total = native_s + native_b, python_s + python_b
    print(f"chaîne    natif : {len(names) / native_total:12,.0f} noms/s   "
          f"python : {len(names) / python_total:12,.0f} noms/s   rapport : {python_total / native_total:5.2f}x")


if __name__ == "__main__":
    main()
