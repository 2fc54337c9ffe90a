import pytest

from core.classifier import MediaClassifier

FRENCH_CODES = frozenset({"fr", "fre", "fra"})


@pytest.fixture
def knowledge_file(tmp_path, monkeypatch):
    """Points the classifier at a knowledge file of the test's own."""
    path = tmp_path / "tag_knowledge.json"
    monkeypatch.setattr(MediaClassifier, "KNOWLEDGE_FILE", str(path))
    return path


@pytest.fixture
def lang_fr(monkeypatch):
    """A known French code set, read by the language detector at each call."""
    import core.analyzer

    monkeypatch.setattr(core.analyzer, "LANG_FR", FRENCH_CODES, raising=False)
    return FRENCH_CODES
