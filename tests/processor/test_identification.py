"""resolve_cinezo_interactive against the loopback service: the searches,
the automatic choice, both menu flows (scripted here, on a real terminal in
test_identification_terminal.py) and the triple it returns."""
import io

import pytest

import core.processor as processor
from core import cinezo


def triple(result):
    media, title, year = result
    if media is None:
        return (None, title, year)
    return ((media.cinezo_id, media.is_tv, media.title_fr, media.year), title, year)


@pytest.fixture
def matrix(catalogue):
    catalogue.film("Matrix", (603, "Matrix", 1999), (604, "Matrix Reloaded", 2003))
    catalogue.record("movie", 603, "Matrix", 1999, imdb="tt0133093")
    catalogue.record("movie", 604, "Matrix Reloaded", 2003)
    return catalogue


def test_nothing_found_off_a_terminal(make_processor, catalogue, no_terminal, screen):
    proc = make_processor()
    assert proc.resolve_cinezo_interactive(query="Introuvable", year=2001) == \
        (None, "Introuvable", 2001)
    assert [s[0] for s in catalogue.searched()][:1] == ["movie"]
    assert "tv" in [s[0] for s in catalogue.searched()]
    assert screen.export_text() == ""


@pytest.mark.parametrize("interactive, on_terminal", [(False, True), (True, False)])
def test_best_candidate_taken_without_a_menu(make_processor, matrix, monkeypatch, screen,
                                             interactive, on_terminal, menus):
    scripted = menus()  # any menu shown would fail: no answer scripted
    if not on_terminal:
        monkeypatch.setattr("sys.stdin", None)
    result = make_processor().resolve_cinezo_interactive(query="Matrix", interactive=interactive)
    assert triple(result) == ((603, False, "Matrix", 1999), "Matrix", 1999)
    assert scripted.shown == [] and screen.export_text() == ""
    assert matrix.details_read() == ["movie/603"]


def test_other_media_type_answers(make_processor, catalogue, menus, screen):
    # Too far from the query and its year for the client's own cross-type pass.
    catalogue.series("Kaamelott", (1408, "Zzz", 2005))
    catalogue.record("tv", 1408, "Kaamelott", 2005)
    scripted = menus(lambda entries: entries[0].value)
    result = make_processor().resolve_cinezo_interactive(query="Kaamelott", year=1950)
    assert triple(result) == ((1408, True, "Kaamelott", 2005), "Kaamelott", 2005)
    assert "Type : SÉRIE TV" in screen.export_text()
    assert catalogue.details_read() == ["tv/1408"]
    assert len(scripted.shown) == 1


def test_candidate_of_the_other_type_is_read_under_its_own_type(make_processor, catalogue,
                                                                 no_terminal):
    # The film search finds the series through the client's own cross-type pass.
    catalogue.series("Dark", (70523, "Dark", 2017))
    catalogue.record("tv", 70523, "Dark", 2017)
    catalogue.record("movie", 70523, "Un autre film", 1990)
    result = make_processor().resolve_cinezo_interactive(query="Dark")
    assert triple(result) == ((70523, True, "Dark", 2017), "Dark", 2017)


@pytest.mark.parametrize("record_year, candidate_year, year, expected", [
    (1999, 2000, 2001, 1999),
    (None, 2000, 2001, 2000),
    (None, None, 2001, 2001),
    (None, None, None, None),
])
def test_year_of_an_identified_candidate(make_processor, catalogue, no_terminal, record_year,
                                         candidate_year, year, expected):
    catalogue.film("Zazie", (7, "Zazie", candidate_year))
    catalogue.searches[("movie", "Zazie")][0]["release_date"] = \
        f"{candidate_year}-01-01" if candidate_year else ""
    catalogue.record("movie", 7, "Zazie dans le métro", record_year)
    result = make_processor().resolve_cinezo_interactive(query="Zazie", year=year)
    assert result[1:] == ("Zazie dans le métro", expected)


def test_empty_record_title_keeps_the_query(make_processor, catalogue, no_terminal):
    catalogue.film("Zazie", (7, "Zazie", 1960))
    catalogue.record("movie", 7, "", 1960)
    assert make_processor().resolve_cinezo_interactive(query="Zazie")[1:] == ("Zazie", 1960)


def test_unknown_candidate_falls_back_to_its_title(make_processor, catalogue, no_terminal):
    catalogue.film("Zazie", (7, "Zazie", 1960))
    media, title, year = make_processor().resolve_cinezo_interactive(query="Zazie")
    assert (media.title_fr, title, year) == ("Zazie", "Zazie", 1960)


@pytest.mark.parametrize("year, sent", [(2021.9, "2021"), (True, "1")])
def test_year_is_converted(make_processor, catalogue, no_terminal, year, sent):
    make_processor().resolve_cinezo_interactive(query="Rien", year=year)
    assert catalogue.searched()[0] == ("movie", "Rien", sent)


@pytest.mark.parametrize("kwargs, argument", [
    ({"query": None}, "query"), ({"query": b"x"}, "query"), ({"query": "x", "year": "2001"}, "year"),
])
def test_arguments_of_another_kind_are_refused(make_processor, catalogue, kwargs, argument):
    with pytest.raises(TypeError, match=argument):
        make_processor().resolve_cinezo_interactive(**kwargs)
    assert catalogue.service.requests == []


def six_candidates(catalogue):
    catalogue.film("Alpha", (1, "Alpha", 2001), (2, "Alpha " + "x" * 40, None),
                   (3, "Alpha Trois", 2003), (4, "Alpha Quatre", 2004), (5, "Alpha Cinq", 2005),
                   (6, "Alpha Six", 2006))
    for i in range(1, 7):
        catalogue.record("movie", i, f"Fiche {i}", 2000 + i)


@pytest.mark.parametrize("count, digits", [(1, "Chiffre 1"), (2, "Chiffres 1-2")])
def test_candidate_menu_prompt_names_the_digits_it_takes(make_processor, catalogue, menus, count, digits):
    catalogue.film("Beta", *[(10 + i, f"Beta {i}", 2001) for i in range(count)])
    scripted = menus("RAW")
    make_processor().resolve_cinezo_interactive(query="Beta", year=2001)
    assert scripted.shown[0][1] == f"  >> Sélectionnez la correspondance exacte [Flèches Haut/Bas ou {digits}, M, 0] :\n\n"


def test_candidate_menu_lists_five_with_their_badges(make_processor, catalogue, menus, screen):
    six_candidates(catalogue)
    scripted = menus(lambda entries: entries[2].value)
    result = make_processor().resolve_cinezo_interactive(query="Alpha", year=2001)
    assert triple(result)[1:] == ("Fiche 2", 2002)
    [(kind, prompt, entries)] = scripted.shown
    assert prompt == ("  >> Sélectionnez la correspondance exacte "
                      "[Flèches Haut/Bas ou Chiffres 1-5, M, 0] :\n\n")
    assert len(entries) == 2 * 5 + 3
    labels = [title for title, _, separator in entries if not separator]
    assert labels[0] == "   [ 1 ]   " + "Alpha".ljust(36) + "     (2001)    ID: 1       " \
                        "   [ Recommandé ]"
    assert labels[1] == "   [ 2 ]   " + ("Alpha " + "x" * 30) + "   (Inconnue)   ID: 2       " \
                        "   [ Option 2 ]"
    assert labels[4].startswith("   [ 5 ]   ") and labels[4].endswith("   [ Option 5 ]")
    assert labels[5] == ("   [ M ]   RECHERCHE MANUELLE    Saisir manuellement un autre titre ou un "
                         "ID CINEZO numérique...")
    assert labels[6] == ("   [ 0 ]   IGNORER CINEZO          Conserver le nom brut du fichier "
                         "('Alpha')")
    assert [v for _, v, s in entries if not s][5:] == ["MANUAL", "RAW"]
    assert all(s for _, _, s in entries[1:10:2])
    text = screen.export_text()
    assert "VALIDATION DES MÉTADONNÉES CINEZO" in text
    assert "Titre analysé :  Alpha   |   Année cible : 2001   |   Type : FILM" in text
    assert "Validez la fiche officielle Vexa à associer ou lancez une recherche manuelle." in text


def test_panel_without_a_target_year(make_processor, matrix, menus, screen):
    menus(None)
    make_processor().resolve_cinezo_interactive(query="Matrix", year=0)
    assert "Titre analysé :  Matrix   |   Type : FILM" in screen.export_text()


@pytest.mark.parametrize("answers, expected, details", [
    (["RAW"], (None, "Matrix", 1999), []),
    ([None], (None, "Matrix", 1999), []),
    (["ailleurs"], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
    (["MANUAL", " 604 "], ((604, False, "Matrix Reloaded", 2003), "Matrix Reloaded", 2003),
     ["movie/604"]),
    (["MANUAL", "999", " 604"], ((604, False, "Matrix Reloaded", 2003), "Matrix Reloaded", 2003),
     ["movie/999", "movie/604"]),
    (["MANUAL", "999", ""], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/999", "movie/603"]),
    (["MANUAL", ""], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
    (["MANUAL", "   "], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
    (["MANUAL", None], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
    ([KeyboardInterrupt()], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
    ([EOFError()], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
    (["MANUAL", RuntimeError("boom")], ((603, False, "Matrix", 1999), "Matrix", 1999),
     ["movie/603"]),
    (["MANUAL", "²"], ((603, False, "Matrix", 1999), "Matrix", 1999), ["movie/603"]),
])
def test_candidate_menu_answers(make_processor, matrix, menus, answers, expected, details):
    menus(*answers)
    result = make_processor().resolve_cinezo_interactive(query="Matrix", year=1999)
    assert triple(result) == expected
    assert matrix.details_read() == details


def test_manual_title_starts_a_nested_search(make_processor, matrix, menus):
    matrix.film("Zazie", (7, "Zazie", 1960))
    matrix.record("movie", 7, "Zazie dans le métro", 1960)
    scripted = menus("MANUAL", "  Zazie ", lambda entries: entries[0].value)
    result = make_processor().resolve_cinezo_interactive(query="Matrix", year=1999)
    assert triple(result) == ((7, False, "Zazie dans le métro", 1960), "Zazie dans le métro", 1960)
    assert [s[0] for s in scripted.shown] == ["select", "text", "select"]
    assert ("movie", "Zazie", "1999") in matrix.searched()


@pytest.mark.parametrize("last", ["keep", None, KeyboardInterrupt()], ids=["keep", "escape", "ctrl-c"])
def test_nested_search_that_finds_nothing_keeps_the_name_from_the_file(make_processor, matrix, menus, last):
    # A typo that finds nothing is no title.
    menus("MANUAL", "zzzqqq", last)
    assert make_processor().resolve_cinezo_interactive(query="Matrix", year=1999) == (None, "Matrix", 1999)


def test_nested_candidate_menu_keeps_the_name_from_the_file(make_processor, matrix, menus):
    scripted = menus("manual", "Matrix", "RAW")
    assert make_processor().resolve_cinezo_interactive(query="Introuvable", year=1999) == \
        (None, "Introuvable", 1999)
    assert scripted.shown[2][2][-1][0].endswith("Conserver le nom brut du fichier ('Introuvable')")


@pytest.mark.parametrize("typed", ["999", "0", "12345678901234567890"])
def test_unknown_id_is_said_and_asked_again(make_processor, matrix, menus, screen, typed):
    scripted = menus("manual", typed, "")
    assert make_processor().resolve_cinezo_interactive(query="Introuvable", year=2001) == \
        (None, "Introuvable", 2001)
    assert [s[:2] for s in scripted.shown[1:]] == [("text", "Titre exact ou ID CINEZO numérique")] * 2
    assert f"[!] L'ID CINEZO {int(typed)} est inconnu du service de métadonnées." in screen.export_text()


def service_out(monkeypatch, state):
    """The service of the test taken away: placeholders only, or a port that refuses."""
    from loopback_service import closed_port, without_back_off

    if state == "absent":
        monkeypatch.setattr(cinezo, "base_url", "https://api.cinezo.invalid/3")
        monkeypatch.setattr(cinezo, "WEB_BASE_URL", "https://www.cinezo.invalid/")
    else:
        root = f"http://127.0.0.1:{closed_port()}"
        monkeypatch.setattr(cinezo, "base_url", root + "/3")
        monkeypatch.setattr(cinezo, "WEB_BASE_URL", root + "/")
    return without_back_off


@pytest.mark.parametrize("state, title, line", [
    ("absent", "CINEZO NON CONFIGURÉ", "Service de métadonnées non configuré (cinezo_api_url dans "
                                       "config.yaml) : le nom lu dans le fichier est conservé."),
    ("unreachable", "CINEZO INJOIGNABLE", "Service de métadonnées injoignable : la recherche n'a pas pu être "
                                          "faite."),
])
def test_no_hit_without_a_service_blames_no_spelling(make_processor, service, menus, screen, monkeypatch,
                                                     state, title, line):
    without_back_off = service_out(monkeypatch, state)
    proc = make_processor()
    without_back_off(proc.cinezo)
    scripted = menus("manual", "105", "", "keep")
    assert proc.resolve_cinezo_interactive(query="Introuvable", year=2019) == (None, "Introuvable", 2019)
    text = screen.export_text()
    lines = no_hit_panel_lines(text)
    assert title in lines[0] and lines[2] == line
    assert "orthographe" not in text
    if state == "absent":
        assert scripted.shown == []  # nothing can be searched: no menu
        return
    [(_, _, entries)] = [shown for shown in scripted.shown if shown[0] == "select"][:1]
    assert "ID" not in entries[0][0]
    assert scripted.shown[1][:2] == ("text", "Titre exact")
    assert "[!] Service de métadonnées injoignable : l'ID 105 ne peut pas être vérifié." in text


def no_hit_panel_lines(text):
    return [line.strip("│ ").rstrip() for line in text.splitlines() if line.strip("│ ")]


@pytest.mark.parametrize("answers, expected", [
    (["keep"], (None, "Introuvable", 2001)),
    ([None], (None, "Introuvable", 2001)),
    (["manual", ""], (None, "Introuvable", 2001)),
    (["manual", None], (None, "Introuvable", 2001)),
    (["manual", "603"], ((603, False, "Matrix", 1999), "Matrix", 1999)),
    (["manual", "604"], ((604, False, "Matrix Reloaded", 2003), "Matrix Reloaded", 2003)),
    ([KeyboardInterrupt()], (None, "Introuvable", 2001)),
    (["manual", RuntimeError("boom")], (None, "Introuvable", 2001)),
])
def test_no_hit_menu_answers(make_processor, matrix, menus, screen, answers, expected):
    scripted = menus(*answers)
    result = make_processor().resolve_cinezo_interactive(query="Introuvable", year=2001)
    assert triple(result) == expected
    kind, prompt, entries = scripted.shown[0]
    assert prompt == "  >> Action recommandée [Flèches Haut/Bas ou Chiffres 1, 2] :\n\n"
    assert entries == [
        ("   [ 1 ]   RECHERCHER     Saisir manuellement un autre titre ou un ID CINEZO", "manual",
         False),
        ("", "", True),
        ("   [ 2 ]   BRUT           Conserver le nom tel quel sans métadonnées CINEZO", "keep",
         False)]
    if answers[0] == "manual":
        assert scripted.shown[1][:2] == ("text", "Titre exact ou ID CINEZO numérique")
    lines = no_hit_panel_lines(screen.export_text())
    assert "CINEZO INTROUVABLE" in lines[0]
    assert lines[1] == "[X] Aucune fiche CINEZO trouvée pour : Introuvable"
    assert lines[2] == ("Vérifiez l'orthographe du titre ou saisissez directement son ID CINEZO "
                        "numérique.")


def test_no_hit_menu_nested_title(make_processor, matrix, menus):
    menus("manual", "Matrix", lambda entries: entries[2].value)
    result = make_processor().resolve_cinezo_interactive(query="Introuvable", year=1999)
    assert triple(result) == ((604, False, "Matrix Reloaded", 2003), "Matrix Reloaded", 2003)


def test_query_markup_is_shown_as_written(make_processor, catalogue, menus, screen):
    menus("keep")
    make_processor().resolve_cinezo_interactive(query="Film [bold]x[/bold]")
    assert "Film [bold]x[/bold]" in screen.export_text()


@pytest.mark.parametrize("found", [False, True], ids=["no hit", "candidates"])
def test_menus_that_answer_by_themselves_ask_for_no_typed_answer(make_processor, matrix, monkeypatch,
                                                                 screen, found):
    # On a terminal, under the test runner: the real menus answer at once.
    typed = []
    monkeypatch.setattr("sys.stdin", type("Terminal", (io.StringIO,), {"isatty": lambda self: True})())
    monkeypatch.setattr(processor, "cyber_text", lambda *a, **k: typed.append(a) or "Matrix")
    result = make_processor().resolve_cinezo_interactive(query="Matrix" if found else "Introuvable", year=1999)
    assert typed == []
    assert triple(result) == (((603, False, "Matrix", 1999), "Matrix", 1999) if found
                              else (None, "Introuvable", 1999))
