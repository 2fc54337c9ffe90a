"""Busy cost of the folder watcher: one autopilot cycle over an arrival folder
of 1,000 new videos in 200 series of 5 episodes whose names do not resemble
one another. Times the clustering and the widening of every cluster, as the
autopilot calls the watcher's engine (build_clusters, then
find_scattered_episodes per cluster with the watch folder as search root
and workspace), against `mediainfo` run once on every file, measured in the
same run (target: ratio 1.0 or less). Each video's episode identity needs
its media analysis: the engine's time holds one analysis per file.

Also times one uncached media analysis against one `mediainfo` run on the
same file (target: 0.25 or less).

The videos are copies of one small test fixture (hard links of one file
would be one video to the watcher). Run by hand:

    .venv/bin/python bench/bench_watch_busy.py [videos]
"""
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import peers  # noqa: E402
from core.analyzer import MediaAnalyzer  # noqa: E402
from core.watcher import GlobalVisionEngine  # noqa: E402

# No container title: each episode's series comes from its file name.
FIXTURE = ROOT / "tests" / "fixtures" / "clip_720p.mp4"
EPISODES = 5
SINGLE_ROUNDS = 200


def series_titles(count, seed=2026):
    """Two invented words per title, drawn from syllables: titles that share
    no word and little spelling."""
    rng = random.Random(seed)
    consonants, vowels = "bcdfghjklmnprstvz", "aeiou"
    words = set()
    titles = []
    while len(titles) < count:
        pair = []
        while len(pair) < 2:
            word = "".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(rng.randint(3, 4)))
            if word not in words:
                words.add(word)
                pair.append(word.capitalize())
        titles.append(".".join(pair))
    return titles


def build_arrivals(arrivals, videos):
    arrivals.mkdir()
    source = arrivals.parent / FIXTURE.name
    shutil.copyfile(FIXTURE, source)
    paths = []
    for title in series_titles(videos // EPISODES):
        for episode in range(1, EPISODES + 1):
            path = arrivals / f"{title}.S01E{episode:02d}.MULTi.1080p.WEB.x264-ZORVAN{FIXTURE.suffix}"
            shutil.copyfile(source, path)
            paths.append(path)
    return paths


def timed(action):
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


def autopilot_cycle(arrivals, videos):
    clusters = GlobalVisionEngine.build_clusters(list(videos))
    for cluster in clusters:
        merged, _ = GlobalVisionEngine.find_scattered_episodes(
            target_files=cluster.files, search_root=arrivals, workspace_dir=arrivals)
        cluster.files = merged
    return clusters


def mediainfo_each(paths):
    for path in paths:
        subprocess.run(["mediainfo", str(path)], stdout=subprocess.DEVNULL, check=True)


def compare(ours_label, ours, peer_label, peer, target, note=""):
    """Our time and the peer's, in seconds, and their ratio against its target."""
    print(f"{ours_label:<29}: {ours * 1000:9.2f} ms{note}")
    print(f"{peer_label:<29}: {peer * 1000:9.2f} ms")
    print(f"{'Rapport':<29}: {ours / peer:9.2f}  (cible <= {target})")


def main():
    videos = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    peers.require("mediainfo")
    work = pathlib.Path(tempfile.mkdtemp(prefix="bench_watch_busy_"))
    try:
        arrivals = work / "arrivals"
        paths = build_arrivals(arrivals, videos)
        print(f"Arrivée : {len(paths)} nouvelles vidéos, {len(paths) // EPISODES} séries")

        ours, clusters = timed(lambda: autopilot_cycle(arrivals, paths))
        peer, _ = timed(lambda: mediainfo_each(paths))
        sizes = sorted(len(c.files) for c in clusters)
        print(f"Grappes : {len(clusters)}, de {sizes[0]} à {sizes[-1]} fichiers après élargissement")
        compare("Regroupement + élargissement", ours, "mediainfo sur chaque fichier", peer, 1)

        single = work / f"single{FIXTURE.suffix}"
        shutil.copyfile(FIXTURE, single)
        analysis, command = [], []
        for _ in range(SINGLE_ROUNDS):
            MediaAnalyzer.invalidate(single)
            analysis.append(timed(lambda: MediaAnalyzer.analyze(single))[0])
            command.append(timed(lambda: mediainfo_each([single]))[0])
        compare("Analyse hors cache", statistics.median(analysis), "Un lancement de mediainfo",
                statistics.median(command), 0.25, f" (médianes de {SINGLE_ROUNDS})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
