"""A processor's configuration for the tests, the pty child and the
benchmarks."""
from pathlib import Path

ANNOUNCE = "https://vexa.example/PASSKEY0000/announce"


def config_text(workspace, api_key="clé-test", announce=ANNOUNCE, extra=""):
    lines = [f"workspace_dir: '{workspace}'", f"cinezo_api_key: {api_key}"]
    if announce is not None:
        lines.append(f"announce_url: {announce}")
    return "\n".join(lines) + "\n" + extra


def write_config(folder: Path, workspace: Path, **kw):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "config.yaml"
    path.write_text(config_text(workspace, **kw), encoding="utf-8")
    return path
