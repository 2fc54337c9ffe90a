import contextlib
import json
import os
import shutil
import pathlib
import re
import threading
import traceback

import pytest

from core.watcher import FolderWatcher

from watch_tree import make_file, make_release

# One line for the failure, one for its cause, one for what the autopilot
# does next, the traceback report of the exception, then an empty line and a rule.
ENTRY = re.compile(
    r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ERROR: (?P<message>[^\n]*)\n"
    r"Cause : (?P<cause>[^\n]*)\n"
    r"(?:Suite : (?P<next_step>[^\n]*)\n)?"
    r"(?P<report>(?:[^\n]*\n)+?)"
    r"\n-{60}\n"
)


def log_entries(watcher):
    if not watcher.log_file.exists():
        return []
    text = watcher.log_file.read_text(encoding="utf-8")
    entries = list(ENTRY.finditer(text))
    assert "".join(m.group(0) for m in entries) == text
    return entries


@pytest.fixture
def arrivals(tmp_path):
    folder = tmp_path / "arrivals"
    folder.mkdir()
    return folder


def new_watcher(arrivals, **kw):
    return FolderWatcher(arrivals, lambda path: None, **kw)


def write_state(watcher, data):
    watcher.state_file.parent.mkdir(parents=True, exist_ok=True)
    text = data if isinstance(data, str) else json.dumps(data)
    watcher.state_file.write_text(text, encoding="utf-8")


def test_construction(tmp_path, arrivals):
    watcher = new_watcher(arrivals / ".." / "arrivals")
    assert list(vars(watcher)) == ["watch_dir", "on_file_detected", "valid_extensions", "_loop_state", "state_file",
                                   "log_file", "_lock", "processed_files", "interrupted", "failures",
                                   "log_entries"]
    # A plain class, as the other classes of the package.
    assert type(FolderWatcher) is type and FolderWatcher.__module__ == "core.watcher"
    with pytest.raises(RuntimeError, match="FolderWatcher n'a pas été initialisé."):
        FolderWatcher.__new__(FolderWatcher).stop()
    assert watcher.watch_dir == arrivals.resolve()
    assert watcher.state_file == tmp_path / "data" / "autopilot_state.json"
    assert watcher.log_file == tmp_path / "logs" / "autopilot_errors.log"
    assert watcher._running is False and watcher.processed_files == set()
    assert watcher.interrupted is False and watcher.failures == 0
    assert ".mkv" in watcher.valid_extensions
    # The log folder exists, the state folder and the watch folder are not made.
    assert (tmp_path / "logs").is_dir() and not (tmp_path / "data").exists()
    assert not FolderWatcher(tmp_path / "later", print).watch_dir.exists()
    assert log_entries(watcher) == []


def test_state_file_argument_resolved(tmp_path, arrivals, monkeypatch):
    monkeypatch.chdir(tmp_path)
    watcher = new_watcher(arrivals, state_file="etat/mon.json")
    assert watcher.state_file == tmp_path / "etat" / "mon.json"


@pytest.mark.parametrize("items", [
    ["b", "a", "Été", "z\u00e9\"\\\t\n\x01\x7f", "日本", "\U0001F600", "A", "é"],
    ["un seul"],
])
def test_state_file_bytes(arrivals, items):
    watcher = new_watcher(arrivals)
    watcher.mark_processed(*items)
    expected = json.dumps({"processed": sorted(items)}, indent=2, ensure_ascii=False)
    assert watcher.state_file.read_bytes() == expected.encode("utf-8")


def test_empty_state_file_bytes(arrivals):
    watcher = new_watcher(arrivals)
    watcher.mark_processed("x")
    watcher.unmark_processed("x")
    assert watcher.state_file.read_bytes() == b'{\n  "processed": []\n}'


def test_undecodable_names_survive_a_reload(arrivals):
    watcher = new_watcher(arrivals)
    name = "S\udce9rie.mkv"
    watcher.mark_processed(name)
    raw = watcher.state_file.read_bytes()
    raw.decode("utf-8")  # stays UTF-8
    assert json.loads(raw) == {"processed": [name]}
    assert new_watcher(arrivals).processed_files == {name}


def test_marking_a_path_adds_its_name_and_resolved_path(tmp_path, arrivals, monkeypatch):
    watcher = new_watcher(arrivals)
    target = make_file(tmp_path / "real" / "Film.mkv")
    os.symlink(target, arrivals / "lien.mkv")
    watcher.mark_processed(arrivals / "lien.mkv", "texte")
    assert watcher.processed_files == {"Film.mkv", str(target), "texte"}
    watcher.unmark_processed(target)
    assert watcher.processed_files == {"texte"}


@pytest.mark.parametrize("items", [(None, ""), (), ("déjà",)])
def test_marking_nothing_new_writes_nothing(arrivals, items):
    watcher = new_watcher(arrivals)
    watcher.processed_files.add("déjà")
    watcher.mark_processed(*items)
    watcher.unmark_processed("jamais", None)
    assert not watcher.state_file.exists()


@pytest.mark.parametrize("data, loaded", [
    (["Film.mkv"], {"Film.mkv"}),
    ({"processed": ["a", "b"]}, {"a", "b"}),
    ({"autre": ["a"]}, set()),
    (3, set()),
    ("texte", set()),
])
def test_state_forms(arrivals, data, loaded):
    watcher = new_watcher(arrivals)
    write_state(watcher, data)
    assert new_watcher(arrivals).processed_files == loaded


@pytest.mark.parametrize("content, cause", [
    ("{pas du json", "contenu JSON illisible (ligne 1, colonne 2)"),
    ('["a", ["liste"]]', None),
    (b"\xff\xfe", "texte qui n'est pas de l'UTF-8 (octet 0)"),
])
def test_a_failed_load_logs_once_and_keeps_the_set(arrivals, content, cause):
    watcher = new_watcher(arrivals)
    watcher.processed_files = {"gardé"}
    watcher.state_file.parent.mkdir(parents=True)
    if isinstance(content, bytes):
        watcher.state_file.write_bytes(content)
    else:
        watcher.state_file.write_text(content, encoding="utf-8")
    watcher._load_state()
    assert watcher.processed_files == {"gardé"}
    [entry] = log_entries(watcher)
    assert entry.group("message") == f"Erreur lors du chargement de l'état {watcher.state_file}"
    if cause:
        assert entry.group("cause") == cause


def _linked_state(state):
    elsewhere = state.with_name("ailleurs.json")
    elsewhere.write_text('["a"]', encoding="utf-8")
    state.symlink_to(elsewhere)


def _sparse_2_gib_state(state):
    with open(state, "wb") as f:
        f.truncate(2 << 30)


def _state_of_another_user(state):
    if os.geteuid() != 0:
        pytest.skip("giving a file away needs root")
    state.write_text('["a"]', encoding="utf-8")
    os.chown(state, 65534, 65534)


@pytest.mark.parametrize("plant, reason", [
    (_linked_state, "est un lien symbolique : il n'est pas lu."),
    (_sparse_2_gib_state, "est trop grand pour être le nôtre : il n'est pas lu."),
    (_state_of_another_user, "appartient à un autre utilisateur : il n'est pas lu."),
], ids=["link", "sparse-2-gib", "another-user"])
def test_a_state_file_put_in_its_place_is_not_read(arrivals, plant, reason):
    """The state is read back as the journals and markers are: never through
    a link, nor another user's file, nor more bytes than a bound."""
    watcher = new_watcher(arrivals)
    watcher.processed_files = {"gardé"}
    watcher.state_file.parent.mkdir(parents=True)
    plant(watcher.state_file)
    watcher._load_state()
    assert watcher.processed_files == {"gardé"}
    [entry] = log_entries(watcher)
    assert entry.group("message") == f"Erreur lors du chargement de l'état {watcher.state_file}"
    assert f"« {watcher.state_file} » {reason}" in entry.group("cause")


def test_a_state_folder_planted_as_a_link_is_refused(arrivals):
    """`data/` beside the arrival folder is opened as `logs/` is: a link put
    there by a user who can write beside the arrival folder neither gives the
    state nor receives it."""
    elsewhere = arrivals.parent / "ailleurs"
    elsewhere.mkdir()
    (elsewhere / "autopilot_state.json").write_text('["planté"]', encoding="utf-8")
    data = arrivals.parent / "data"
    data.symlink_to(elsewhere)
    watcher = new_watcher(arrivals)
    assert watcher.processed_files == set()
    watcher.mark_processed("nouveau")
    assert sorted(p.name for p in elsewhere.iterdir()) == ["autopilot_state.json"]
    assert (elsewhere / "autopilot_state.json").read_text(encoding="utf-8") == '["planté"]'
    load, save = log_entries(watcher)
    assert load.group("message") == f"Erreur lors du chargement de l'état {watcher.state_file}"
    assert load.group("cause") == f"« {data} » est un lien symbolique : l'état n'y est pas lu."
    assert save.group("message") == f"Erreur lors de la sauvegarde de l'état {watcher.state_file}"
    assert save.group("cause") == f"« {data} » est un lien symbolique : l'état n'y est pas écrit."


def test_a_state_larger_than_a_journal_is_read_back(arrivals):
    """The state of years of releases weighs megabytes: its bound is its own."""
    items = [f"/srv/arrivees/Serie.S01E{n:05d}.MULTI.1080p.WEB.H264-EQUIPE.mkv" for n in range(40_000)]
    watcher = new_watcher(arrivals)
    write_state(watcher, {"processed": items})
    assert watcher.state_file.stat().st_size > 2 << 20
    assert new_watcher(arrivals).processed_files == set(items)


def test_missing_watch_folder_with_a_state_file(tmp_path):
    state = tmp_path / "data" / "autopilot_state.json"
    state.parent.mkdir()
    state.write_text('["a"]', encoding="utf-8")
    watcher = FolderWatcher(tmp_path / "absent", print)
    assert watcher.processed_files == set()
    [entry] = log_entries(watcher)
    assert entry.group("message").startswith("Erreur lors du chargement de l'état ")
    assert entry.group("cause") == f"Fichier ou dossier introuvable : {tmp_path / 'absent'}"
    assert entry.group("next_step").startswith("l'autopilot garde la liste des fichiers déjà traités")


def test_reload_forgets_unfinished_releases(arrivals):
    loose_done = make_file(arrivals / "Fini.mkv")
    for suffix in (".torrent", ".nfo"):
        (arrivals / f"Fini{suffix}").write_text("x")
    loose_half = make_file(arrivals / "Moitie.mkv")
    (arrivals / "Moitie.nfo").write_text("x")
    half = make_release(arrivals / "Pack.S01", nfo=False)
    inside = make_file(half / "Saison" / "e1.mkv")
    done = make_release(arrivals / "Rel")
    done_video = make_file(done / "v.mkv")
    # A finished folder whose sub-folder is not: sub-folders are never examined.
    deep = make_release(make_release(arrivals / "Dossier") / "Profond", nfo=False)
    deep_video = make_file(deep / "d.mkv")
    note = make_file(arrivals / "note.txt")
    every = {p.name for p in (loose_done, loose_half, half, inside, done_video, deep_video, note)}
    every |= {str(p.resolve()) for p in (loose_done, loose_half, half, inside, done_video, deep_video, note)}
    every |= {"Saison", str(half / "Saison")}
    watcher = new_watcher(arrivals)
    write_state(watcher, {"processed": sorted(every)})
    watcher._load_state()
    forgotten = {"Moitie.mkv", str(loose_half), "Pack.S01", str(half), "Saison", str(half / "Saison"),
                 "e1.mkv", str(inside)}
    assert watcher.processed_files == every - forgotten
    # Nothing is written back by a reload.
    assert json.loads(watcher.state_file.read_text())["processed"] == sorted(every)


def folder_in_the_way(watcher):
    """A folder in place of the state file: the rename over it fails."""
    watcher.state_file.unlink()
    watcher.state_file.mkdir()
    (watcher.state_file / "x").write_text("x")
    return contextlib.nullcontext()


@pytest.mark.parametrize("fault, error", [("full disk", "Fichier trop volumineux : "),
                                          ("rename", "Est un dossier : ")])
def test_a_failed_save_logs_once_and_leaves_no_temporary_file(arrivals, disk_full_after, fault, error):
    watcher = new_watcher(arrivals)
    watcher.mark_processed("ancien")
    before = watcher.state_file.read_bytes()
    context = disk_full_after(4096) if fault == "full disk" else folder_in_the_way(watcher)
    with context:
        watcher.mark_processed("nouveau" * 1000)
    assert sorted(p.name for p in watcher.state_file.parent.iterdir()) == ["autopilot_state.json"]
    if fault == "full disk":
        assert watcher.state_file.read_bytes() == before
    [entry] = log_entries(watcher)
    assert entry.group("message") == f"Erreur lors de la sauvegarde de l'état {watcher.state_file}"
    assert entry.group("cause").startswith(error + str(watcher.state_file))
    assert entry.group("next_step").startswith("le fichier d'état reste tel qu'il était")
    if fault == "rename":
        shutil.rmtree(watcher.state_file)
    watcher.mark_processed("encore")
    assert json.loads(watcher.state_file.read_text())["processed"] == ["ancien", "encore", "nouveau" * 1000]
    assert sorted(p.name for p in watcher.state_file.parent.iterdir()) == ["autopilot_state.json"]


@pytest.mark.parametrize("operation", ["mark_processed", "unmark_processed"])
def test_the_save_runs_without_the_watchers_lock(arrivals, operation):
    # Another marking never waits for the disk.
    watcher = new_watcher(arrivals)
    watcher.mark_processed("déjà")
    held = []
    watcher._save_state = lambda: held.append(watcher._lock.locked())
    getattr(watcher, operation)("déjà" if operation == "unmark_processed" else "nouveau")
    assert held == [False]


def test_saves_from_two_threads(arrivals):
    watcher = new_watcher(arrivals)
    names = [[f"t{t}-{i}" for i in range(20)] for t in range(3)]
    threads = [threading.Thread(target=lambda ns=ns: [watcher.mark_processed(n) for n in ns]) for ns in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    everything = sorted(n for ns in names for n in ns)
    assert json.loads(watcher.state_file.read_text())["processed"] == everything
    assert log_entries(watcher) == []


def test_log_entry_layout(arrivals):
    """An entry says in French what failed and why, then gives the full report
    of the exception being handled, as the host writes it, chain included."""
    watcher = new_watcher(arrivals)

    def fails():
        raise ValueError("échec é [/x]")

    def breaks():
        return {}["clé"]

    try:
        fails()
    except ValueError as error:
        watcher._log_error("Erreur de test é", error)
        first_report = traceback.format_exc()
    try:
        try:
            breaks()
        except KeyError as lost:
            raise TypeError("mauvais type") from lost
    except TypeError as error:
        watcher._log_error("Erreur interne", error)
        second_report = traceback.format_exc()
    watcher._log_error("Sans contexte", KeyError("clé"))
    first, second, third = log_entries(watcher)
    assert first.group("message", "cause", "next_step", "report") == (
        "Erreur de test é", "échec é [/x]", None, first_report)
    assert first_report.startswith("Traceback (most recent call last):\n")
    assert first_report.endswith("in fails\n    raise ValueError(\"échec é [/x]\")\nValueError: échec é [/x]\n")
    assert second.group("cause", "report") == ("erreur interne du programme : mauvais type", second_report)
    assert "in breaks\n" in second_report and "direct cause of the following exception" in second_report
    # Outside any handler, the exception given is reported.
    assert third.group("cause", "report") == ("erreur interne du programme : 'clé'", "KeyError: 'clé'\n")


def test_a_subclass_with_its_own_log_error_is_called_as_defined(arrivals):
    """_log_error(message, exc) is the one signature: a watcher that writes
    its log its own way is built, loads its state and runs a cycle."""
    class OwnLog(FolderWatcher):
        def __init__(self, *args, **kwargs):
            self.logged = []
            super().__init__(*args, **kwargs)

        def _log_error(self, message, exc):
            self.logged.append((message, type(exc)))

    state = arrivals.parent / "data" / "autopilot_state.json"
    state.parent.mkdir()
    state.write_text("{pas du json", encoding="utf-8")
    watcher = OwnLog(arrivals, lambda path: None)
    loading = f"Erreur lors du chargement de l'état {state}"
    assert watcher.logged == [(loading, json.JSONDecodeError)]
    watcher._load_state()
    watcher.start()
    # Once more by hand and once at the start of the cycle; nothing in the watcher's own log.
    assert watcher.logged == [(loading, json.JSONDecodeError)] * 3
    assert log_entries(watcher) == []


@pytest.mark.parametrize("name, written", [
    ("x\n* * * * * root touch PWNED\n.Film.2019.mkv", "x\\n* * * * * root touch PWNED\\n.Film.2019.mkv"),
    ("a\rb\tc\x00d\x7f", "a\\rb\\tc\\x00d\\x7f"),
    ("\x1b[31mrouge\x9b", "\\x1b[31mrouge\\x9b"),
    ("ligne\u2028suite\u2029fin\x85", "ligne\\u2028suite\\u2029fin\\x85"),
    ("dossier\\n", "dossier\\\\n"),
    (os.fsdecode(b"octet\xff\n"), "octet\\xff\\n"),
], ids=["line-feeds", "c0", "escape", "separators", "backslash", "undecodable"])
def test_outside_text_stays_on_the_line_of_its_entry(arrivals, name, written):
    """A file name cannot forge lines in the log, nor drive the terminal of
    whoever reads it, and the log stays UTF-8: in the entry's own lines and in
    the exception's text within the report."""
    watcher = new_watcher(arrivals)
    try:
        raise FileNotFoundError(2, "No such file or directory", name)
    except OSError as error:
        watcher._log_error(f"Erreur lors du traitement du fichier {name}", error)
    try:
        raise ValueError(f"Fichier Matroska tronqué : {name}")
    except ValueError as error:
        watcher._log_error("Erreur", error)
    system, own = log_entries(watcher)
    assert system.group("message", "cause") == (
        f"Erreur lors du traitement du fichier {written}", f"Fichier ou dossier introuvable : {written}")
    assert system.group("report").splitlines()[-1].startswith("FileNotFoundError: [Errno 2] No such file")
    report = own.group("report").splitlines()
    assert report[0] == "Traceback (most recent call last):"
    assert report[-1] == f"ValueError: Fichier Matroska tronqué : {written}"
    assert len(report) == 4  # the heading, the frame's two lines and the exception's one


def _victim(log):
    victim = log.parent.parent / "victime"
    victim.write_text("* intact\n", encoding="utf-8")
    return victim


def _log_linked(log):
    log.symlink_to(_victim(log))
    return log, "est un lien symbolique"


def _log_hard_linked(log):
    os.link(_victim(log), log)
    return log, "a d'autres noms (liens physiques)"


def _log_a_fifo(log):
    os.mkfifo(log)
    return log, "n'est pas un fichier ordinaire"


def _log_a_folder(log):
    log.mkdir()
    return log, "n'est pas un fichier ordinaire"


def _log_of_another_user(log):
    if os.geteuid() != 0:
        pytest.skip("giving a file away needs root")
    log.write_text("", encoding="utf-8")
    os.chown(log, 65534, 65534)
    return log, "appartient à un autre utilisateur"


def _log_folder_linked(log):
    elsewhere = log.parent.parent / "ailleurs"
    elsewhere.mkdir()
    log.parent.rmdir()
    log.parent.symlink_to(elsewhere)
    return log.parent, "est un lien symbolique"


def _log_folder_gone(log):
    log.parent.rmdir()
    return log.parent, "ne peut pas être écrit (Fichier ou dossier introuvable)"


def _log_folder_of_another_user(log):
    if os.geteuid() == 0:
        pytest.skip("root writes in any folder")
    log.parent.chmod(0o555)
    return log, "ne peut pas être écrit (Permission refusée)"


@pytest.mark.parametrize("plant", [
    _log_linked, _log_hard_linked, _log_a_fifo, _log_a_folder, _log_of_another_user, _log_folder_linked,
    _log_folder_gone, _log_folder_of_another_user,
], ids=lambda plant: plant.__name__[1:])
def test_a_log_put_in_its_place_is_refused_with_one_line(arrivals, screen, plant):
    """The log is opened as the state file is read: what a user beside the
    arrival folder put in its place receives nothing, and the run goes on.
    The refusal is said once, not at every entry lost."""
    watcher = new_watcher(arrivals)
    refused, reason = plant(watcher.log_file)
    before = {p: (p.lstat().st_mtime_ns, p.lstat().st_size) for p in arrivals.parent.rglob("*")}
    try:
        for _ in range(3):
            try:
                raise ValueError("nom\n* * * * * root touch PWNED")
            except ValueError as error:
                assert watcher._log_error("Erreur", error) is None
        assert {p: (p.lstat().st_mtime_ns, p.lstat().st_size) for p in arrivals.parent.rglob("*")} == before
    finally:
        watcher.log_file.parent.chmod(0o755) if watcher.log_file.parent.is_dir() else None
    # One line, which the console may wrap.
    assert " ".join(screen.getvalue().split()) == f"[!] Journal d'erreurs refusé, rien n'y est écrit : « {refused} » {reason}."
    assert watcher.log_entries == 0
    if (victim := arrivals.parent / "victime").exists():
        assert victim.read_text(encoding="utf-8") == "* intact\n"


@pytest.mark.parametrize("kind", ["linked", "unreadable"])
def test_a_refused_state_file_is_said_once(arrivals, screen, kind):
    """A state file that cannot be read is logged at every reload, and said on
    screen in one line when it is first met, not again at every reload; once
    read, a new fault is said anew."""
    watcher = new_watcher(arrivals)
    state = watcher.state_file
    state.parent.mkdir()
    if kind == "linked":
        elsewhere = arrivals.parent / "ailleurs.json"
        elsewhere.write_text('{"processed": []}', encoding="utf-8")
        state.symlink_to(elsewhere)
    else:
        state.write_text("{pas du JSON", encoding="utf-8")
    for _ in range(3):
        watcher._load_state()
    said = " ".join(screen.getvalue().split())
    assert said.startswith("[!] Fichier d'état refusé, la liste des fichiers traités n'est pas relue : ")
    assert said.count("[!]") == 1 and said.endswith(".") and not said.endswith("..")
    assert len(log_entries(watcher)) == 3
    state.unlink()
    write_state(watcher, {"processed": ["a"]})
    watcher._load_state()
    assert watcher.processed_files == {"a"}
    write_state(watcher, "[")
    watcher._load_state()
    assert screen.getvalue().count("[!] Fichier d'état refusé") == 2
    assert len(log_entries(watcher)) == 4


def test_a_state_that_cannot_be_saved_is_said_once(arrivals, screen):
    watcher = new_watcher(arrivals)
    watcher.state_file.parent.write_text("pas un dossier", encoding="utf-8")
    for item in ("a", "b", "c"):
        watcher.mark_processed(item)
    assert watcher.processed_files == {"a", "b", "c"}
    said = " ".join(screen.getvalue().split())
    assert said.startswith("[!] Fichier d'état refusé, la liste des fichiers traités n'est pas enregistrée : ")
    assert said.count("[!]") == 1
    assert [m.group("message") for m in log_entries(watcher)] == [
        f"Erreur lors de la sauvegarde de l'état {watcher.state_file}"] * 3


def test_log_entries_counts_what_reached_the_log(arrivals):
    watcher = new_watcher(arrivals)
    watcher._log_error("écrit", ValueError("x"))
    assert watcher.log_entries == 1
    watcher.log_file.unlink()
    watcher.log_file.mkdir()
    watcher._log_error("perdu", ValueError("y"))
    assert watcher.log_entries == 1


def test_a_missing_log_is_made_for_its_user_alone(arrivals):
    watcher = new_watcher(arrivals)
    watcher._log_error("Erreur", ValueError("x"))
    made = watcher.log_file.stat()
    assert (made.st_uid, made.st_mode & 0o777, made.st_nlink) == (os.geteuid(), 0o600, 1)


@pytest.mark.parametrize("message, exc", [(None, ValueError()), (b"x", ValueError()), ("x", "pas une erreur")])
def test_log_error_argument_kinds(arrivals, message, exc):
    watcher = new_watcher(arrivals)
    with pytest.raises(TypeError, match="has incorrect type"):
        watcher._log_error(message, exc)
    assert log_entries(watcher) == []


def test_an_unwritable_log_is_ignored(tmp_path, arrivals):
    watcher = new_watcher(arrivals)
    log_file = watcher.log_file
    # A folder where the log should be: nothing raised, nothing written inside it.
    log_file.mkdir()
    assert watcher._log_error("perdu", ValueError("x")) is None
    assert list(log_file.iterdir()) == []
    # A log folder that cannot be made.
    watcher.log_file = pathlib.Path("/proc/no/such/folder/x.log")
    assert watcher._log_error("perdu", ValueError("x")) is None
    assert not watcher.log_file.parent.exists()
    # A state that cannot be saved either: marking still raises nothing and keeps the item in memory.
    watcher.state_file = log_file / "etat.json" / "x"
    (log_file / "etat.json").write_text("pas un dossier")
    watcher.mark_processed("a")
    assert watcher.processed_files == {"a"}
    # Nothing was kept back: a writable log receives the next entry alone.
    watcher.log_file = tmp_path / "ailleurs" / "x.log"
    watcher._init_logging()
    watcher._log_error("écrit", ValueError("y"))
    assert [m.group("message") for m in log_entries(watcher)] == ["écrit"]
