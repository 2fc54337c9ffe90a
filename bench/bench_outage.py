"""Times a dry run of the launcher while the metadata service is out of
reach, against the same dry run with the service answering at once (the
tests' loopback stand-in): one film, then three films in one run (as three
clusters of the autopilot), with the built-in time limits.

    .venv/bin/python bench/bench_outage.py

The service's API and web site sit on two addresses of 127.0.0.1, as the
real service's two hosts: "down" refuses connections on both, "silent"
accepts them and never answers. Each run is a fresh launcher process in a
temporary folder holding a link named core to the package and its own
config.yaml; the best of ROUNDS runs is kept.
"""
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests")]
from loopback_service import Catalogue, FakeService, closed_port  # noqa: E402

FIXTURE = ROOT / "tests" / "fixtures" / "film_1080p_x264_multi.mkv"
FILMS = ["Le.Voyage.Immobile.2019.MULTi.1080p.BluRay.x264.mkv",
         "La.Nuit.Des.Lucioles.2021.MULTi.1080p.BluRay.x264.mkv",
         "Un.Hiver.A.Brest.2017.MULTi.1080p.BluRay.x264.mkv"]
ROUNDS = 3


def silent_address():
    """A listening socket that never accepts: connections complete, no answer comes."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    return listener, f"http://127.0.0.1:{listener.getsockname()[1]}"


def run(folder, api_root, web_root, films):
    (folder / "config.yaml").write_text(
        f"workspace_dir: '{folder / 'ws'}'\ncinezo_api_key: clé-bench\n"
        f"cinezo_api_url: '{api_root}/3'\ncinezo_web_url: '{web_root}/'\n", encoding="utf-8")
    start = time.perf_counter()
    done = subprocess.run([sys.executable, str(folder / "launcher.py"), "--dry-run", *map(str, films)],
                          cwd=folder, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"échec du lancement ({done.returncode}) :\n{done.stdout}\n{done.stderr}")
    return elapsed, done.stdout.count("injoignable")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        (folder / "core").symlink_to(ROOT / "core")
        shutil.copy2(ROOT / "launcher.py", folder / "launcher.py")
        films = []
        for i, name in enumerate(FILMS):
            path = folder / "arrivee" / str(i) / name
            path.parent.mkdir(parents=True)
            shutil.copy2(FIXTURE, path)
            films.append(path)

        service = FakeService()
        catalogue = Catalogue(service)
        for i, name in enumerate(FILMS):
            title = name.split(".20")[0].replace(".", " ")
            catalogue.film(title, (100 + i, title, int(name.split(".")[-6])))
            catalogue.record("movie", 100 + i, title, int(name.split(".")[-6]))
        silent = [silent_address(), silent_address()]
        setups = {
            "service up": (service.root, service.root.replace("127.0.0.1", "localhost")),
            "service down": (f"http://127.0.0.1:{closed_port()}", f"http://127.0.0.1:{closed_port()}"),
            "service silent": (silent[0][1], silent[1][1]),
        }
        print(f"{'':16} {'1 film':>10} {'3 films':>10} {'ratio 3/1':>10}  lines")
        results = {}
        for label, (api_root, web_root) in setups.items():
            one = min(run(folder, api_root, web_root, films[:1])[0] for _ in range(ROUNDS))
            three, lines = min(run(folder, api_root, web_root, films) for _ in range(ROUNDS))
            results[label] = one
            print(f"{label:16} {one:9.2f}s {three:9.2f}s {three / one:10.2f}  {lines}")
        for label in ("service down", "service silent"):
            print(f"{label}: 1 film costs {results[label] / results['service up']:.2f}x the run with the "
                  f"service up")
        service.close()
        for listener, _ in silent:
            listener.close()


if __name__ == "__main__":
    main()
