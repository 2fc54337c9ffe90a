import pytest

from classifier_records import analysis, audio, subtitle
from core.classifier import MediaClassifier

KNOWLEDGE = {"languages": {
    "fr": {"tag": "FRENCH", "keywords": ["fre"], "vff_keywords": ["quebec"],
           "vfq_keywords": ["québec", "vfq"], "vfb_keywords": ["belg"]},
    "en": {"tag": "ENGLISH", "keywords": ["eng"]},
    "de": {"keywords": ["ger"]},
}}


def tag_of(audio_tracks=(), subtitle_tracks=(), tokens=(), knowledge=KNOWLEDGE):
    return MediaClassifier._detect_languages(list(tokens), analysis(audio_tracks, subtitle_tracks), knowledge)


@pytest.mark.parametrize("audio_tracks, subtitle_tracks, tokens, tag", [
    ([audio("fr")], [], [], "VFF"),
    ([audio(" FRE ")], [], [], "VFF"),
    ([audio("fr", "Français (Québec)")], [], [], "VFQ"),
    ([audio("fr", "VF Belgique")], [], [], "VFB"),
    ([audio("fr", "Québec belge")], [], [], "VFQ"),
    ([audio("fr", "QUEBEC")], [], [], "VFF"),               # a "vff_keywords" text makes nothing
    ([audio("fr"), audio("fr", "Québec")], [], [], "MULTI.VF2"),
    ([audio("fr"), audio("en")], [], [], "MULTI.VFF"),
    ([audio("fr"), audio("it")], [], [], "MULTI.VFF"),
    ([audio("fr")], [], ["MULTI"], "MULTI.VFF"),
    ([audio("en")], [], ["MULTI"], "ENGLISH"),
    ([audio("und", "VFF")], [], [], "VFF"),
    ([audio("Français")], [], [], "VFF"),
    ([audio("francais canadien")], [], [], "VFF"),
    ([audio("fr", "vfq")], [], [], "VFQ"),
    ([audio("en")], [subtitle("fr")], [], "VOSTFR"),
    ([audio("en")], [subtitle("Français")], [], "VOSTFR"),
    ([audio("en")], [subtitle("francais")], [], "ENGLISH"),  # only through the French codes for subtitles
    ([audio("en")], [subtitle("en", "French")], [], "ENGLISH"),
    ([audio("en")], [], ["VOSTFR"], "VOSTFR"),
    ([audio("fr")], [], ["VOSTFR"], "VFF"),
    ([audio("en"), audio("eng")], [], [], "ENGLISH"),
    ([audio("ger"), audio("en")], [], [], "DE"),
    ([audio("it")], [], ["VFQ"], "VFQ"),
    ([audio("it")], [], [], "VFF"),
    ([], [], [], "VFF"),
    ([audio("english")], [], [], "VFF"),                    # whole codes only
    ([audio("fr")], [], ["VF2"], "VF2"),
    ([audio("fr"), audio("en")], [], ["VFB"], "MULTI.VFB"),
    ([audio(None, None)], [], [], "VFF"),
])
def test_language_tag(lang_fr, audio_tracks, subtitle_tracks, tokens, tag):
    assert tag_of(audio_tracks, subtitle_tracks, tokens) == tag


def test_empty_languages_section(lang_fr):
    assert tag_of([audio("fr", "vfq québec")], knowledge={}) == "VFF"  # "vfq" only makes it French
    assert tag_of([audio("fr", "québec")], knowledge={}) == "VFF"
    assert tag_of([audio("en")], knowledge={"languages": {}}) == "VFF"


def test_french_codes_are_fetched_from_the_analyser_at_each_call(monkeypatch):
    import core.analyzer

    monkeypatch.setattr(core.analyzer, "LANG_FR", frozenset({"xx"}), raising=False)
    assert tag_of([audio("xx"), audio("en")]) == "MULTI.VFF"
    monkeypatch.setattr(core.analyzer, "LANG_FR", frozenset(), raising=False)
    assert tag_of([audio("xx"), audio("en")]) == "ENGLISH"


def test_real_french_codes():
    from core.analyzer import LANG_FR

    code = sorted(LANG_FR)[0]
    assert tag_of([audio(code.upper())]) == "VFF"


@pytest.mark.parametrize("knowledge, tracks", [
    ({"languages": []}, []),
    ({"languages": {"fr": {"vfq_keywords": [1]}}}, [audio("fr", "x")]),
    ({"languages": {"fr": {"vfq_keywords": None}}}, [audio("fr", "x")]),
    ({"languages": {"en": None}}, [audio("de")]),
    ({"languages": {"en": {"keywords": 5}}}, [audio("de")]),
    ({"languages": {"en": {"tag": 7}}}, [audio("en")]),
])
def test_malformed_language_knowledge_fails(lang_fr, knowledge, tracks):
    with pytest.raises((TypeError, AttributeError, ValueError)):
        tag_of(tracks, knowledge=knowledge)


def test_non_text_tag_passes_when_it_is_not_returned(lang_fr):
    knowledge = {"languages": {"en": {"tag": 7}}}
    assert tag_of([audio("fr"), audio("en")], knowledge=knowledge) == "MULTI.VFF"
    assert tag_of([audio("en")], knowledge={"languages": {"en": {"tag": ""}}}) == "VFF"


# Track texts and knowledge keys holding undecodable file-name bytes (lone surrogates).
SURROGATE_KNOWLEDGE = {"languages": {
    "fr": {"vfq_keywords": ["qu\udce9bec"], "vfb_keywords": []},
    "\udce9s": {"tag": "ESPA\udcd1OL", "keywords": ["sp\udce9"]},
}}


@pytest.mark.parametrize("audio_tracks, subtitle_tracks, tag", [
    ([audio("\udce9s")], [], "ESPA\udcd1OL"),
    ([audio("SP\udcc9")], [], "VFF"),                      # .lower() leaves the surrogate as it is
    ([audio("sp\udce9")], [], "ESPA\udcd1OL"),
    ([audio("fr", "Qu\udce9bec")], [], "VFQ"),
    ([audio("\udce9s", "titre \udcff")], [subtitle("fr \udcff")], "ESPA\udcd1OL"),
    ([audio("en \udcff")], [subtitle("\udcff fran\u00e7ais")], "VOSTFR"),
])
def test_undecodable_texts_and_keys(lang_fr, audio_tracks, subtitle_tracks, tag):
    assert tag_of(audio_tracks, subtitle_tracks, knowledge=SURROGATE_KNOWLEDGE) == tag
