"""Launcher of the release toolkit: the main menu, the command line and the
autopilot's callback for single files. Every piece of work is done by the
modules of `core`; this file only asks what to do and hands it over.
"""
import sys

try:
    import argparse
    import math
    import re
    from pathlib import Path
    from urllib.parse import unquote, urlsplit
except KeyboardInterrupt:  # Ctrl+C while Python loads the launcher itself
    sys.stderr.write("\nInterrompu.\n")
    raise SystemExit(130) from None

ROOT = Path(__file__).resolve().parent
CONFIG_PATH = ROOT / "config.yaml"
COPY_MODES = ("rename_in_place", "copy", "move")
# config.yaml keys that point core.cinezo at the metadata service.
SERVICE_KEYS = {
    "cinezo_api_url": "base_url",
    "cinezo_web_url": "WEB_BASE_URL",
    "cinezo_site_name": "WEB_SITE_NAME",
}
# Every key config.yaml may hold: the processor's and the launcher's own.
CONFIG_KEYS = ("team", "announce_url", "workspace_dir", "cinezo_api_key", "banner_text", "include_ascii_art",
               *SERVICE_KEYS)
INTERRUPTED = 130
TERMINATED = 143  # 128 + SIGTERM, the status a shell gives a process that SIGTERM ends
# The autopilot's stop line when the launcher ends after it instead of going back to the menu.
LAUNCHER_STOPS = "Arrêt de la surveillance Autopilot. Le lanceur s'arrête."
# The continuous autopilot's mode line when Ctrl+C brings the menu back.
BACK_TO_MENU = "  [dim]Surveillance continue active. Appuyez sur Ctrl+C pour revenir au menu.[/dim]\n"
CONTROL_CHARACTERS = re.compile("[\x00-\x1f\x7f-\x9f]")

# argparse's own texts, given through its gettext hook; the ones of recent
# Python versions are here too.
PARSER_TEXTS = {
    "usage: ": "usage : ",
    "positional arguments": "arguments",
    "options": "options",
    "show this help message and exit": "affiche cette aide et quitte",
    "%(prog)s: error: %(message)s\n": "%(prog)s : erreur : %(message)s\n",
    "argument %(argument_name)s: %(message)s": "argument %(argument_name)s : %(message)s",
    "unrecognized arguments: %s": "arguments non reconnus : %s",
    "the following arguments are required: %s": "arguments obligatoires manquants : %s",
    "one of the arguments %s is required": "un des arguments %s est obligatoire",
    "not allowed with argument %s": "incompatible avec l'argument %s",
    "ignored explicit argument %r": "valeur %r refusée : cette option n'en prend pas",
    "expected one argument": "une valeur est attendue",
    "expected at most one argument": "une valeur au plus est attendue",
    "expected at least one argument": "au moins une valeur est attendue",
    "expected %s argument": "%s valeur attendue",
    "expected %s arguments": "%s valeurs attendues",
    "ambiguous option: %(option)s could match %(matches)s":
        "option ambiguë : %(option)s peut désigner %(matches)s",
    "invalid choice: %(value)r (choose from %(choices)s)":
        "choix invalide : %(value)r (au choix : %(choices)s)",
    "invalid choice: %(value)r, maybe you meant %(closest)r?":
        "choix invalide : %(value)r, vouliez-vous dire %(closest)r ?",
    "invalid %(type)s value: %(value)r": "valeur invalide (%(type)s) : %(value)r",
    "unexpected option string: %s": "option inattendue : %s",
    "option '%(option)s' is deprecated": "l'option '%(option)s' est dépréciée",
    "argument '%(argument_name)s' is deprecated": "l'argument '%(argument_name)s' est déprécié",
}


class LauncherError(Exception):
    """A user-facing failure: one French line, exit status 1."""


def visible(text):
    """Outside text with its control characters written as escapes, never sent raw to the terminal."""
    return CONTROL_CHARACTERS.sub(lambda found: f"\\x{ord(found.group()):02x}", str(text))


def error_text(exc):
    """One French line for an error (or a message): an operating-system error names its path."""
    if isinstance(exc, OSError) and exc.errno and exc.strerror is not None:
        try:
            from core.processor import french_reason

            reason = french_reason(exc.errno)
        except ImportError:
            reason = exc.strerror
        name = exc.filename if exc.filename is not None else ""
        return visible(f"{name} : {reason}" if name != "" else reason)
    return visible(exc)


def print_error(text):
    print(f"[X] {text}", file=sys.stderr, flush=True)


def read_config(path=CONFIG_PATH):
    """The configuration mapping; a missing file gives an empty one."""
    import yaml

    if not path.exists():
        return {}
    try:
        data = yaml.safe_load(path.read_text(encoding="utf-8"))
    except OSError as exc:
        raise LauncherError(f"Impossible de lire la configuration : {error_text(exc)}") from None
    except UnicodeDecodeError:
        raise LauncherError(f"La configuration {path} n'est pas un texte UTF-8.") from None
    except yaml.YAMLError as exc:
        mark = getattr(exc, "problem_mark", None)
        # Past the end of the file, the error is where the unclosed quote or bracket begins.
        if "end of stream" in str(getattr(exc, "problem", "")) or "<stream end>" in str(getattr(exc, "problem", "")):
            mark = getattr(exc, "context_mark", None) or mark
        where = f" (ligne {mark.line + 1}, colonne {mark.column + 1})" if mark is not None else ""
        raise LauncherError(f"La configuration {path} n'est pas du YAML valide{where}.") from None
    if not data:
        return {}
    if not isinstance(data, dict):
        found = "une liste" if isinstance(data, list) else "une valeur seule"
        raise LauncherError(f"La configuration {path} doit être faite de lignes « clé: valeur » ; elle contient {found}.")
    return data


def unknown_keys_warning(config):
    """The one line that names the keys of config.yaml that nothing reads (a typo such as
    workspace_dri), with the known key each one is closest to; None when there are none."""
    import difflib

    named = []
    for key in config:
        if key in CONFIG_KEYS:
            continue
        text = f"« {visible(key)} »"
        close = difflib.get_close_matches(str(key), CONFIG_KEYS, n=1)
        named.append(f"{text} (vouliez-vous dire « {close[0]} » ?)" if close else text)
    if not named:
        return None
    what = "Clé inconnue dans config.yaml, ignorée" if len(named) == 1 else "Clés inconnues dans config.yaml, ignorées"
    return f"[!] {what} : {', '.join(named)}. Les autres réglages s'appliquent."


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


def service_notice(config):
    """The line that says why titles come from file names, or None when the service is set."""
    import core.cinezo

    key = config.get("cinezo_api_key")
    api_in_use = isinstance(key, str) and key.strip() and not core.cinezo.on_invalid_domain(core.cinezo.base_url)
    if api_in_use or not core.cinezo.on_invalid_domain(core.cinezo.WEB_BASE_URL):
        return None
    return ("[!] Service de métadonnées non configuré (adresses d'exemple en .invalid) : les titres "
            "viennent des noms de fichiers. Voir cinezo_api_url et cinezo_web_url dans config.yaml.")


def new_processor():
    from core.processor import ReleaseProcessor

    try:
        return ReleaseProcessor(str(CONFIG_PATH))
    except (TypeError, ValueError) as exc:
        raise LauncherError(f"Configuration invalide ({CONFIG_PATH}) : {exc}") from None


def checked_file(path, beneath=None):
    """The processor's own input check: missing, not an ordinary file, unsupported container.
    A link is refused, as the autopilot leaves links alone: its release would
    rename or move the file it points to and leave the link dangling. Below
    `beneath` (the autopilot's arrival folder, which another user may write)
    the path is kept as written and no link on its way is followed."""
    from core.processor import check_input_file

    if Path(path).is_symlink():
        raise LauncherError(f"« {path} » est un lien symbolique : donnez le chemin du fichier lui-même.")
    checked = check_input_file(path, beneath=beneath)
    if checked.stat().st_size == 0:
        raise LauncherError(f"Fichier vide : {visible(checked)}")
    return checked


def checked_folder(path):
    """The processor's own folder check: missing, or not a folder (a video given as a season)."""
    from core.processor import check_input_folder

    return check_input_folder(path)


def checked_season(path):
    """A season's folder: one that holds a video to pack."""
    from core.processor import check_season_folder

    return check_season_folder(path)


def checked_arrival_folder(path):
    """The arrival folder. A pass killed right after moving the folder's last video
    out has removed the emptied folder: it is made again when an unfinished release
    of the workspace came from it, so that the next pass finishes that release."""
    try:
        checked_folder(path)
        # Resolved once by the autopilot, which first refuses links that another user can change.
        return Path(path).expanduser().absolute()
    except FileNotFoundError:
        folder = Path(path).expanduser().absolute()
        if not folder.parent.is_dir() or not left_by_a_killed_pass(folder):
            raise
        folder.mkdir(exist_ok=True)
        print(f"[!] Dossier d'arrivée recréé : une release interrompue en venait ({folder}).", flush=True)
        return folder


def left_by_a_killed_pass(folder):
    try:
        releases = new_processor().unfinished_releases()
    except (LauncherError, OSError, ValueError, TypeError):
        return False
    wanted = folder.resolve()
    return any(Path(source).resolve().is_relative_to(wanted)
               for release in releases if "refused" not in release for source in release["sources"])


def finishing_command(args, path, copy_mode, pack):
    """The command line that finishes an unfinished run, for the line that names it."""
    import shlex

    words = ["launcher.py", *(["--pack"] if pack else []), *(["--copy-mode", copy_mode] if copy_mode else [])]
    if args.team is not None:
        words += ["--team", args.team]
    if args.id is not None and not pack:
        words += ["--id", str(args.id)]
    return visible(shlex.join([*words, str(path)]))


def resumed(processor, given, args, pack=False):
    """What the command was given has gone (a video renamed in place or moved, a pack's folder
    emptied) and an unfinished run began from it: that run's videos where they lie now and its copy
    mode, said in one line; None when no such run exists. A run that this command cannot finish (a
    dry run, a pack given one of its files) is named with the command that does."""
    run = processor.unfinished_run_of(str(Path(given).expanduser().absolute()), pack=pack)
    if run is None:
        return None
    shown, mode, videos = visible(given), run["copy_mode"], run["videos"]
    if run["kind"] == "pack":
        what, it, where = "du pack interrompu", "il", f"ses épisodes sont dans « {visible(run['folder'])} »"
        taken = f"un pack interrompu a placé {'les épisodes de ' if pack else ''}« {shown} » dans « {visible(run['folder'])} »"
        command = finishing_command(args, given if pack else run["sources_folder"], mode if pack else None, True)
    else:
        what, it, where = "de la release interrompue", "elle", f"la vidéo est en « {visible(videos[0])} »"
        taken = f"une release interrompue a placé « {shown} » en « {visible(videos[0])} »"
        command = finishing_command(args, videos[0], mode, False)
    if args.dry_run or pack != (run["kind"] == "pack"):
        cannot = ", qu'une simulation ne termine pas" if args.dry_run else ""
        raise LauncherError(f"{taken[0].upper()}{taken[1:]}{cannot}. Pour {'le' if it == 'il' else 'la'} terminer : {command}")
    print(f"[>] Reprise {what} de « {shown} » : {where}, {it} se termine en mode {mode}.", flush=True)
    return videos, mode


def process_file(processor, path, copy_mode=None, dry_run=False, team=None, cinezo_id=None):
    """One release from one video file, tagged by the classifier."""
    from core.analyzer import MediaAnalyzer
    from core.classifier import MediaClassifier
    from core.trimora import recover_interrupted

    path = checked_file(path, beneath=getattr(processor, "arrival_dir", None))
    # A video that a killed clean-up left half-edited is put back before its tags are read
    # (a dry run only says so); the source of a copy is never written, and such a one is refused.
    recover_interrupted(str(path), dry_run=dry_run, copy_source=copy_mode == "copy")
    analysis = MediaAnalyzer.analyze(str(path))
    tags = MediaClassifier.auto_classify(analysis, path.name)
    if cinezo_id:
        # A release is never named after an id the service gives no title for.
        processor._require_known_id(cinezo_id, is_tv=tags.is_tv or bool(tags.tv_tag))
    options = {} if copy_mode is None else {"copy_mode": copy_mode}
    return processor.process(
        str(path), cinezo_id=cinezo_id, source=tags.source, release_type=tags.release_type,
        tv_tag=tags.tv_tag, is_tv=tags.is_tv, modifiers=list(tags.modifiers),
        language_tag=tags.language_tag, color_profile=tags.color_profile, team_tag=team,
        dry_run=dry_run, pre_analysis=analysis, **options)


def process_pack(processor, folder, copy_mode=None, dry_run=False, team=None):
    options = {} if copy_mode is None else {"copy_mode": copy_mode}
    return processor.process_season_pack(folder_path=str(folder), dry_run=dry_run, team_tag=team, **options)


def require_announce_url():
    """The autopilot starts only with what a real run needs (the announce URL, the secret of its seals),
    refused with the line such a run gives."""
    new_processor()._require_announce_url()


class SigtermAsInterrupt:
    """SIGTERM stops the launcher as Ctrl+C does, whatever it is doing: a release says what it
    leaves and where its video is, then "Interrompu." and exit status 143. Armed for the whole
    command by `arm`; entered around an autopilot, it also stops that autopilot (its stop line, its
    state saved, no half-placed release), so that one started in the background, where SIGINT is
    ignored, can still be stopped cleanly with `kill`."""

    received = False

    def __init__(self, watcher):
        self.watcher = watcher

    @classmethod
    def arm(cls):
        import signal

        signal.signal(signal.SIGTERM, cls._stop)

    @classmethod
    def _stop(cls, signum, frame):
        cls.received = True
        raise KeyboardInterrupt

    @classmethod
    def check(cls):
        """A SIGTERM that a question took for its answer, as it takes Ctrl+C, still ends the launcher."""
        if cls.received:
            raise KeyboardInterrupt

    def __enter__(self):
        import signal

        self.previous = signal.signal(signal.SIGTERM, self._interrupt)
        return self

    def __exit__(self, *exc):
        import signal

        signal.signal(signal.SIGTERM, self.previous)
        return False

    def _interrupt(self, signum, frame):
        self.watcher.stop_line = LAUNCHER_STOPS
        # Should a menu take the interruption for its answer, the loop still ends after that release.
        self.watcher.stop()
        self._stop(signum, frame)


def watch(folder, continuous=False, interval=1.0, from_menu=False):
    """The autopilot: season packs go to the processor, single files to `on_file_detected`.
    Gives the watcher, whose `interrupted` and `failures` tell how the pass ended.
    Interrupted, it says that the menu comes back only when it came `from_menu`."""
    from core.watcher import FolderWatcher

    def on_file_detected(path):
        # Moved out of the arrival folder, so the file is not offered again;
        # the folder itself stays, emptied, as its owner made it.
        processor = new_processor()
        processor.arrival_dir = watcher.watch_dir
        return process_file(processor, path, copy_mode="move")

    watcher = FolderWatcher(str(Path(folder).absolute()), on_file_detected)
    if not from_menu:
        watcher.stop_line = LAUNCHER_STOPS
    else:
        watcher.continuous_line = BACK_TO_MENU
    with SigtermAsInterrupt(watcher):
        watcher.start(poll_interval=interval, continuous=continuous)
    if SigtermAsInterrupt.received:
        # Stopped by SIGTERM: the launcher ends, even when the autopilot came from the menu.
        raise KeyboardInterrupt
    return watcher


def failures_line(watcher):
    """The French line of a pass in which releases failed, or None. It sends the
    reader to the error log only when the pass wrote entries there; a log that
    was refused has been said once already."""
    count = watcher.failures
    if not count:
        return None
    what = "release a échoué" if count == 1 else "releases ont échoué"
    if not watcher.log_entries:
        return f"{count} {what} pendant l'autopilote ; rien n'a pu être écrit dans le journal d'erreurs"
    return f"{count} {what} pendant l'autopilote ; détails dans {watcher.log_file}"


class FrenchParser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(2, f"{self.prog} : erreur : {visible(message)}\n")


def french_text(message):
    return PARSER_TEXTS.get(message, message)


def french_plural(singular, plural, count):
    return french_text(singular if count == 1 else plural)


def seconds(text):
    """--interval: a finite number of seconds above 0."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"nombre de secondes attendu, pas « {text} »") from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"un nombre de secondes fini et supérieur à 0 est attendu, pas « {text} »")
    return value


def team_tag(text):
    """--team: a tag that can end a release name, by the processor's own rule."""
    from core.processor import team_problem

    problem = team_problem(text)
    if problem:
        raise argparse.ArgumentTypeError(f"« {text} » ne peut pas servir de tag d'équipe : {problem}")
    return text


def whole_number(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"nombre entier attendu, pas « {text} »") from None


def build_parser():
    argparse._ = french_text
    argparse.ngettext = french_plural
    parser = FrenchParser(
        prog="launcher.py",
        description="Prépare des releases pour Vexa : nom, nettoyage MKV, NFO et torrent privé. "
                    "Sans argument, ouvre le menu principal.")
    parser.add_argument("files", nargs="*", metavar="FICHIER", help="fichier vidéo (une release par fichier)")
    parser.add_argument("--pack", metavar="DOSSIER", help="crée les packs de saison d'un dossier d'épisodes")
    parser.add_argument("--watch", metavar="DOSSIER", help="autopilote sur un dossier d'arrivée (un passage)")
    parser.add_argument("--continuous", action="store_true", help="avec --watch : surveillance continue")
    parser.add_argument("--interval", type=seconds, metavar="SECONDES",
                        help="avec --watch : délai entre deux passages (défaut : 1)")
    parser.add_argument("--dry-run", action="store_true", help="simulation : rien n'est modifié sur disque")
    parser.add_argument("--copy-mode", choices=COPY_MODES,
                        help="placement de la vidéo (défaut : rename_in_place pour un fichier, move pour un pack)")
    parser.add_argument("--team", type=team_tag, metavar="TAG", help="tag de la team (remplace celui de config.yaml)")
    parser.add_argument("--id", type=whole_number, metavar="N",
                        help="id du titre sur le service de métadonnées (un seul fichier)")
    return parser


def check_arguments(parser, args):
    jobs = sum((bool(args.files), args.pack is not None, args.watch is not None))
    if jobs > 1:
        parser.error("choisissez soit des fichiers, soit --pack, soit --watch")
    if args.watch is None:
        for option, given in (("--continuous", args.continuous), ("--interval", args.interval is not None)):
            if given:
                parser.error(f"{option} ne s'emploie qu'avec --watch")
    if args.watch is not None and (args.dry_run or args.copy_mode):
        parser.error("l'autopilote déplace toujours les fichiers : --dry-run et --copy-mode ne s'y appliquent pas")
    if args.watch is not None and args.team is not None:
        parser.error("l'autopilote prend la team dans config.yaml : --team ne s'y applique pas")
    if args.id is not None and len(args.files) != 1:
        parser.error("--id s'emploie avec un seul fichier")
    if args.watch is not None:
        # The arrival folder must exist, as in the menu: a typo creates nothing.
        try:
            checked_arrival_folder(args.watch)
        except (LauncherError, OSError) as exc:
            print_error(error_text(exc))
            parser.exit(2)


def say(notice):
    if notice:
        print(notice, flush=True)


def run_command_line(args, notice=None):
    """`notice` (the placeholder service line) is printed once the arguments are checked."""
    if args.watch is not None:
        # A configuration the processor refuses, or no announce URL, ends here, not at every release.
        require_announce_url()
        say(notice)
        interval = 1.0 if args.interval is None else args.interval
        watcher = watch(args.watch, continuous=args.continuous, interval=interval)
        if watcher.interrupted:
            raise KeyboardInterrupt
        failed = failures_line(watcher)
        if failed:
            print_error(error_text(failed))
            return 1
    elif args.pack is not None:
        try:
            folder, missing = checked_folder(args.pack), None
        except FileNotFoundError as exc:
            folder, missing = None, exc
        processor = new_processor()
        resumption = resumed(processor, args.pack, args, pack=True)
        if resumption is None and missing is not None:
            raise missing
        if resumption is None:
            # A season folder that holds no video is refused before anything else.
            folder = checked_season(args.pack)
        say(notice)
        if resumption is None:
            process_pack(processor, folder, copy_mode=args.copy_mode, dry_run=args.dry_run, team=args.team)
        else:
            # The folder given, when it is still there, goes once emptied, as after a run never interrupted.
            episodes, copy_mode = resumption
            processor.process_season_pack(folder_path=None if folder is None else str(folder),
                                          file_paths=[str(episode) for episode in episodes],
                                          copy_mode=copy_mode, team_tag=args.team)
    else:
        # Every path is checked before the first release, so a bad one changes nothing.
        processor, jobs = None, []
        for path in args.files:
            try:
                jobs.append((checked_file(path), args.copy_mode))
            except FileNotFoundError:
                processor = processor or new_processor()
                resumption = resumed(processor, path, args)
                if resumption is None:
                    raise
                jobs.append((checked_file(resumption[0][0]), resumption[1]))
        processor = processor or new_processor()
        say(notice)
        for path, copy_mode in jobs:
            # A SIGTERM that the identification menu took for its answer makes no further release.
            SigtermAsInterrupt.check()
            process_file(processor, path, copy_mode=copy_mode, dry_run=args.dry_run,
                         team=args.team, cinezo_id=args.id)
    return 0


def typed_path(answer):
    """A path as typed or dropped on the terminal: surrounding quotes, `~`,
    backslash-escaped characters and file:// addresses are understood."""
    text = answer.strip()
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        text = text[1:-1]
    if text.lower().startswith("file://"):
        parts = urlsplit(text)
        if parts.netloc in ("", "localhost"):
            text = unquote(parts.path)
    if "\\" in text and not Path(text).expanduser().exists():
        text = re.sub(r"\\(.)", r"\1", text)
    return Path(text).expanduser() if text else None


def ask_path(prompt, check):
    """Asks until `check` takes the path; None when the user leaves (empty answer, Échap, Ctrl+C, end of input)."""
    from core.selvane import _typed_line

    while True:
        answer = _typed_line(prompt)
        SigtermAsInterrupt.check()
        path = typed_path(answer) if answer is not None else None
        if path is None:
            return None
        try:
            return check(path)
        except (LauncherError, OSError, ValueError) as exc:
            show_error(exc)


def ask_copy_mode(kind):
    from core.selvane import MenuChoice, cyber_select

    if kind == "file":
        choices = [
            MenuChoice("[1] Renommer sur place", "rename_in_place"),
            MenuChoice("[2] Copier dans l'espace de travail", "copy"),
            MenuChoice("[3] Déplacer dans l'espace de travail", "move"),
        ]
    else:
        # A pack always gathers its episodes in the workspace.
        choices = [
            MenuChoice("[1] Déplacer dans l'espace de travail", "move"),
            MenuChoice("[2] Copier dans l'espace de travail", "copy"),
        ]
    mode = cyber_select("Placement de la vidéo" if kind == "file" else "Placement des épisodes", choices)
    return mode if mode in COPY_MODES else None


def ask_dry_run():
    """True for a dry run, False for a real one, None to go back: leaving never starts a real run."""
    from core.selvane import MenuChoice, Separator, cyber_select

    choices = [
        MenuChoice("[O] Oui : simulation", "dry"),
        MenuChoice("[N] Non : traitement réel", "real"),
        Separator(),
        MenuChoice("[R] Retour au menu", "back"),
    ]
    answer = cyber_select("Simulation (rien n'est modifié sur disque) ?", choices, default_index=1)
    return {"dry": True, "real": False}.get(answer)


def show_error(exc):
    from core.processor import console
    from rich.markup import escape

    console.print(f"[bold red][X] {escape(error_text(exc))}[/bold red]")


def run_menu(notice):
    from core.selvane import C_PRIMARY, MenuChoice, Separator, cyber_select
    from rich.console import Console

    from core.selvane import _non_interactive

    console = Console(highlight=False)
    if not sys.stdin.isatty():
        console.print("[X] Le menu principal demande un terminal. Pour un script : launcher.py --help")
        return 2
    if _non_interactive():
        # Its menus would answer by themselves, and its path questions wait for a line nobody types.
        console.print("[X] Les menus répondent seuls ici (PYTEST_CURRENT_TEST) : le menu principal ne peut pas "
                      "servir. Pour un script : launcher.py --help", markup=False)
        return 2
    choices = [
        MenuChoice("[1] Traiter un fichier vidéo", "file"),
        MenuChoice("[2] Traiter une saison (dossier d'épisodes)", "pack"),
        MenuChoice("[3] Autopilote : un passage sur un dossier d'arrivée", "watch_once"),
        MenuChoice("[4] Autopilote : surveillance continue", "watch"),
        Separator(),
        MenuChoice("[Q] Quitter", "quit"),
    ]
    if notice:
        console.print(notice, markup=False)
    while True:
        SigtermAsInterrupt.check()
        console.print(f"\n[bold {C_PRIMARY}]VEXA RELEASE TOOLKIT[/bold {C_PRIMARY}]")
        action = cyber_select("Que voulez-vous faire ?", choices)
        if action in (None, "quit"):
            return 0
        try:
            if action in ("watch_once", "watch"):
                require_announce_url()
                folder = ask_path("Dossier d'arrivée", checked_arrival_folder)
                if folder is not None:
                    # Ctrl+C stops the autopilot and comes back here, as the watcher says.
                    failed = failures_line(watch(folder, continuous=action == "watch", from_menu=True))
                    if failed:
                        show_error(failed)
                continue
            if action == "file":
                target = ask_path("Chemin du fichier vidéo", checked_file)
            else:
                target = ask_path("Dossier de la saison", checked_season)
            if target is None:
                continue
            mode = ask_copy_mode(action)
            if mode is None:
                continue
            dry_run = ask_dry_run()
            if dry_run is None:
                continue
            if action == "file":
                process_file(new_processor(), target, copy_mode=mode, dry_run=dry_run)
            else:
                process_pack(new_processor(), target, copy_mode=mode, dry_run=dry_run)
        except (LauncherError, OSError, ValueError, RuntimeError) as exc:
            show_error(exc)


def main(argv=None):
    try:
        if argv is None:
            # This process is the launcher's own: SIGTERM must end it as Ctrl+C does.
            SigtermAsInterrupt.arm()
        parser = build_parser()
        args = parser.parse_args(argv)
        if argv is None:
            # Ctrl+C and SIGTERM must end it, whatever it is doing then.
            from core.processor import guard_interrupts
            guard_interrupts()
        check_arguments(parser, args)
        config = read_config()
        warning = unknown_keys_warning(config)
        if warning:
            print(warning, file=sys.stderr, flush=True)
        apply_service_addresses(config)
        notice = service_notice(config)
        if args.files or args.pack is not None or args.watch is not None:
            status = run_command_line(args, notice)
        else:
            status = run_menu(notice)
        SigtermAsInterrupt.check()
        return status
    except KeyboardInterrupt:
        print("\nInterrompu.", file=sys.stderr)
        return TERMINATED if SigtermAsInterrupt.received else INTERRUPTED
    except (LauncherError, OSError, ValueError, RuntimeError) as exc:
        print_error(error_text(exc))
        return 1
    except ImportError as exc:
        print_error(f"Module introuvable : {visible(exc.name or exc)}. Installez et compilez avec : bash scripts/run.sh")
        return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.stderr.write("\nInterrompu.\n")
        sys.exit(TERMINATED if SigtermAsInterrupt.received else INTERRUPTED)
