"""Launcher of the release toolkit."""
import sys
from pathlib import Path


def main(argv):
    from core.analyzer import MediaAnalyzer

    if not argv:
        print("Usage : launcher.py <fichier vidéo>")
        return 2
    path = Path(argv[0])
    if not path.is_file():
        print(f"Fichier introuvable : {path}")
        return 1
    healthy, message = MediaAnalyzer.check_mkv_health(str(path))
    print(f"Santé : {'OK' if healthy else 'ALERTE'} - {message}")
    analysis = MediaAnalyzer.analyze(str(path))
    for key in ("resolution_tag", "video_codec_tag", "hdr_color_tag", "detected_language_tags"):
        print(f"{key} : {getattr(analysis, key, None)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
