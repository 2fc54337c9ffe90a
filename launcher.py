"""Launcher of the release toolkit: the main menu, the command line and the
autopilot's callback for single files. Every piece of work is done by the
modules of `core`; this file only asks what to do and hands it over.
"""
import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent
CONFIG_PATH = ROOT / "config.yaml"
COPY_MODES = ("rename_in_place", "copy", "move")
# config.yaml keys that point core.cinezo at the metadata service.
SERVICE_KEYS = {
    "cinezo_api_url": "base_url",
    "cinezo_web_url": "WEB_BASE_URL",
    "cinezo_site_name": "WEB_SITE_NAME",
}


class LauncherError(Exception):
    """A user-facing failure: one French line, exit status 1."""


def read_config(path=CONFIG_PATH):
    """The configuration mapping; a missing file gives an empty one."""
    import yaml

    if not path.exists():
        return {}
    try:
        data = yaml.safe_load(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, yaml.YAMLError) as exc:
        reason = str(exc).splitlines()[0] if str(exc) else type(exc).__name__
        raise LauncherError(f"Impossible de lire la configuration {path} : {reason}") from None
    if not data:
        return {}
    if not isinstance(data, dict):
        raise LauncherError(f"La configuration {path} doit être une liste de clés (clé: valeur).")
    return data


def apply_service_addresses(config):
    """Points the metadata client at the configured service, before any processor exists."""
    import core.cinezo

    for key, attribute in SERVICE_KEYS.items():
        value = config.get(key)
        if value is None:
            continue
        if not isinstance(value, str) or not value.strip():
            raise LauncherError(f"La clé '{key}' de config.yaml doit être un texte non vide.")
        setattr(core.cinezo, attribute, value.strip())


def new_processor():
    from core.processor import ReleaseProcessor

    try:
        return ReleaseProcessor(str(CONFIG_PATH))
    except TypeError as exc:
        raise LauncherError(f"Configuration invalide ({CONFIG_PATH}) : {exc}") from None


def process_file(processor, path, copy_mode=None, dry_run=False, team=None, cinezo_id=None):
    """One release from one video file, tagged by the classifier."""
    from core.analyzer import SUPPORTED_VIDEO_EXTENSIONS, MediaAnalyzer
    from core.classifier import MediaClassifier

    path = Path(path)
    if not path.is_file():
        raise LauncherError(f"Fichier introuvable : {path}")
    if path.suffix.lower() not in SUPPORTED_VIDEO_EXTENSIONS:
        raise LauncherError(f"Le fichier '{path.name}' n'est pas un conteneur vidéo pris en charge.")
    analysis = MediaAnalyzer.analyze(str(path))
    tags = MediaClassifier.auto_classify(analysis, path.name)
    options = {} if copy_mode is None else {"copy_mode": copy_mode}
    return processor.process(
        str(path), cinezo_id=cinezo_id, source=tags.source, release_type=tags.release_type,
        tv_tag=tags.tv_tag, is_tv=tags.is_tv, modifiers=list(tags.modifiers),
        language_tag=tags.language_tag, color_profile=tags.color_profile, team_tag=team,
        dry_run=dry_run, pre_analysis=analysis, **options)


def process_pack(processor, folder, copy_mode=None, dry_run=False, team=None):
    folder = Path(folder)
    if not folder.is_dir():
        raise LauncherError(f"Dossier introuvable : {folder}")
    options = {} if copy_mode is None else {"copy_mode": copy_mode}
    return processor.process_season_pack(folder_path=str(folder), dry_run=dry_run, team_tag=team, **options)


def watch(folder, continuous=False, interval=1.0, team=None):
    """The autopilot: season packs go to the processor, single files to `on_file_detected`."""
    from core.watcher import FolderWatcher

    def on_file_detected(path):
        # Moved out of the arrival folder, so the file is not offered again.
        return process_file(new_processor(), path, copy_mode="move", team=team)

    FolderWatcher(str(Path(folder).resolve()), on_file_detected).start(
        poll_interval=interval, continuous=continuous)


def build_parser():
    parser = argparse.ArgumentParser(
        prog="launcher.py",
        description="Prépare des releases pour Vexa : nom, nettoyage MKV, NFO et torrent privé. "
                    "Sans argument, ouvre le menu principal.")
    parser.add_argument("files", nargs="*", metavar="FICHIER", help="fichier vidéo (une release par fichier)")
    parser.add_argument("--pack", metavar="DOSSIER", help="crée les packs de saison d'un dossier d'épisodes")
    parser.add_argument("--watch", metavar="DOSSIER", help="autopilote sur un dossier d'arrivée (un passage)")
    parser.add_argument("--continuous", action="store_true", help="avec --watch : surveillance continue")
    parser.add_argument("--interval", type=float, default=1.0, metavar="SECONDES",
                        help="avec --watch : délai entre deux passages (défaut : 1)")
    parser.add_argument("--dry-run", action="store_true", help="simulation : rien n'est modifié sur disque")
    parser.add_argument("--copy-mode", choices=COPY_MODES,
                        help="placement de la vidéo (défaut : rename_in_place pour un fichier, move pour un pack)")
    parser.add_argument("--team", metavar="TAG", help="tag de la team (remplace celui de config.yaml)")
    parser.add_argument("--id", type=int, metavar="N", help="id du titre sur le service de métadonnées (un seul fichier)")
    return parser


def check_arguments(parser, args):
    jobs = sum((bool(args.files), args.pack is not None, args.watch is not None))
    if jobs > 1:
        parser.error("choisissez soit des fichiers, soit --pack, soit --watch")
    if args.watch is None and args.continuous:
        parser.error("--continuous ne s'emploie qu'avec --watch")
    if args.watch is not None and (args.dry_run or args.copy_mode):
        parser.error("l'autopilote déplace toujours les fichiers : --dry-run et --copy-mode ne s'y appliquent pas")
    if args.interval < 0:
        parser.error("--interval doit être positif")
    if args.id is not None and len(args.files) != 1:
        parser.error("--id s'emploie avec un seul fichier")


def run_command_line(args):
    if args.watch is not None:
        watch(args.watch, continuous=args.continuous, interval=args.interval, team=args.team)
    elif args.pack is not None:
        process_pack(new_processor(), args.pack, copy_mode=args.copy_mode, dry_run=args.dry_run, team=args.team)
    else:
        processor = new_processor()
        for path in args.files:
            process_file(processor, path, copy_mode=args.copy_mode, dry_run=args.dry_run,
                         team=args.team, cinezo_id=args.id)
    return 0


def ask_path(prompt):
    from core.selvane import cyber_text

    answer = cyber_text(prompt)
    if answer is None:
        return None
    answer = answer.strip().strip("'\"")
    return answer or None


def ask_copy_mode(default):
    from core.selvane import MenuChoice, cyber_select

    choices = [
        MenuChoice("[1] Renommer sur place", "rename_in_place"),
        MenuChoice("[2] Copier dans l'espace de travail", "copy"),
        MenuChoice("[3] Déplacer dans l'espace de travail", "move"),
    ]
    return cyber_select("Placement de la vidéo", choices, default_index=COPY_MODES.index(default))


def run_menu():
    from core.selvane import C_PRIMARY, MenuChoice, Separator, cyber_confirm, cyber_select
    from rich.console import Console
    from rich.markup import escape

    console = Console(highlight=False)
    if not sys.stdin.isatty():
        console.print("[X] Le menu principal demande un terminal. Pour un script : launcher.py --help")
        return 2
    choices = [
        MenuChoice("[1] Traiter un fichier vidéo", "file"),
        MenuChoice("[2] Traiter une saison (dossier d'épisodes)", "pack"),
        MenuChoice("[3] Autopilote : un passage sur un dossier d'arrivée", "watch_once"),
        MenuChoice("[4] Autopilote : surveillance continue", "watch"),
        Separator(),
        MenuChoice("[Q] Quitter", "quit"),
    ]
    while True:
        console.print(f"\n[bold {C_PRIMARY}]VEXA RELEASE TOOLKIT[/bold {C_PRIMARY}]")
        action = cyber_select("Que voulez-vous faire ?", choices)
        if action in (None, "quit"):
            return 0
        try:
            if action in ("watch_once", "watch"):
                folder = ask_path("Dossier d'arrivée")
                if folder:
                    watch(folder, continuous=action == "watch")
                continue
            target = ask_path("Chemin du fichier vidéo" if action == "file" else "Dossier de la saison")
            if not target:
                continue
            mode = ask_copy_mode("rename_in_place" if action == "file" else "move")
            if mode is None:
                continue
            dry_run = cyber_confirm("Simulation (rien n'est modifié sur disque) ?", default=False)
            if action == "file":
                process_file(new_processor(), target, copy_mode=mode, dry_run=dry_run)
            else:
                process_pack(new_processor(), target, copy_mode=mode, dry_run=dry_run)
        except (LauncherError, OSError, ValueError) as exc:
            console.print(f"[bold red][X] {escape(str(exc))}[/bold red]")


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    check_arguments(parser, args)
    try:
        apply_service_addresses(read_config())
        if args.files or args.pack is not None or args.watch is not None:
            return run_command_line(args)
        return run_menu()
    except KeyboardInterrupt:
        print("\nInterrompu.", file=sys.stderr)
        return 130
    except (LauncherError, OSError, ValueError) as exc:
        print(f"[X] {exc}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
