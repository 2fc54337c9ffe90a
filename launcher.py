"""Launcher of the release toolkit.

Until the release pipeline is assembled, the launcher shows what the built
modules make of one video file: its health, its media analysis, the tags the
classifier derives and the release name that would be given. Nothing is
written and no network request is made.
"""
import sys
from pathlib import Path


def describe(path: Path) -> int:
    from rich.console import Console
    from rich.table import Table

    from core.analyzer import MediaAnalyzer, SUPPORTED_VIDEO_EXTENSIONS
    from core.classifier import MediaClassifier
    from core.namer import VexaNamer

    console = Console(highlight=False)
    if not path.is_file():
        console.print(f"[bold red][X] Fichier introuvable : {path}[/bold red]")
        return 1
    if path.suffix.lower() not in SUPPORTED_VIDEO_EXTENSIONS:
        console.print(f"[bold red][X] Le fichier '{path.name}' n'est pas un conteneur vidéo pris en charge.[/bold red]")
        return 1

    healthy, message = MediaAnalyzer.check_mkv_health(str(path))
    if not healthy:
        console.print(f"[red][!] Alerte Bitstream : {message}[/red]")
    analysis = MediaAnalyzer.analyze(str(path))
    tags = MediaClassifier.auto_classify(analysis, path.name)
    name = VexaNamer.build_release_name(
        tags.title, tags.year, analysis, tv_tag=tags.tv_tag, source=tags.source or "UHD.BLURAY",
        release_type=tags.release_type or "NONE", modifiers=list(tags.modifiers),
        language_override=tags.language_tag, color_profile_override=tags.color_profile)

    table = Table(title=f"Analyse de {path.name}", show_header=False)
    rows = [
        ("Résolution", analysis.resolution_tag),
        ("Codec vidéo", analysis.video_codec_tag),
        ("HDR", analysis.hdr_color_tag or "SDR"),
        ("Langues", ".".join(analysis.detected_language_tags)),
        ("Pistes audio", ", ".join(f"{t.clean_codec} {t.channel_str} ({t.language or '?'})"
                                   for t in analysis.audio_tracks)),
        ("Sous-titres", ", ".join(f"{t.language or '?'}{' (forcés)' if t.is_forced else ''}"
                                  for t in analysis.subtitle_tracks)),
        ("Titre", tags.title),
        ("Année", str(tags.year or "")),
        ("Source / type", f"{tags.source} / {tags.release_type}"),
        ("Nom de release", f"[bold]{name}[/bold]"),
    ]
    for key, value in rows:
        table.add_row(key, str(value))
    console.print(table)
    return 0


def main(argv) -> int:
    if len(argv) != 1 or argv[0] in ("-h", "--help"):
        print("Usage : bash scripts/run.sh <fichier vidéo>")
        print("Affiche l'analyse du fichier, ses tags et le nom de release proposé.")
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    return describe(Path(argv[0]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
