/*
 * Turns a title query into a list of scored candidates from the metadata service. One raw search
 * asks the JSON API first, then reads the web search page, as cards in the HTML tree and, if those
 * give nothing, as link patterns over the page text. The stages share one candidate list and one
 * set of seen ids, so an id enters the list once. The full search wraps this in passes of
 * decreasing strictness: title with year, without the year, shortened titles, the other media
 * type. After each looser pass the candidates are scored again against the whole query, so that
 * the thresholds compare like with like.
 */
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cinezo/http.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/regex.h"
#include "common/release_tokens.h"
#include "common/strings.h"
#include "common/unicode.h"

namespace core::cinezo::net {

using namespace pybind11::literals;
namespace re = core::re;

namespace {

// The word boundaries keep a year from being cut out of a longer number: "2021-10-22" gives 2021,
// while "12049" gives nothing. Years outside 1900 to 2099 do not match.
const re::Regex &year_pattern() {
    static const re::Regex pattern(R"(\b(19\d\d|20\d\d)\b)");
    return pattern;
}

// Group 1 is the id in each pattern. Both link patterns add the title as group 2, and ModernLinks
// alone has a group 3, the release date, so it must not be read from a match of the older layout.
enum class EndpointPattern {
    CardId,       // the id inside a card link
    ModernLinks,  // result links of the current page layout
    OlderLinks,   // result links of the older layout
};

// Patterns built around the endpoint, compiled once per endpoint.
const re::Regex &endpoint_pattern(EndpointPattern kind, const std::string &endpoint) {
    static std::map<std::pair<EndpointPattern, std::string>, std::unique_ptr<re::Regex>> cache;
    // A new key creates an empty slot, filled below. The map owns the pattern through a pointer,
    // so the returned reference stays valid when later endpoints are added.
    auto &slot = cache[{kind, endpoint}];
    if (!slot) {
        // Escaped so that the endpoint is matched as literal text inside the patterns.
        const std::string ep = re::escape(endpoint);
        switch (kind) {
            case EndpointPattern::CardId:
                slot = std::make_unique<re::Regex>("/" + ep + R"(/(\d+))");
                break;
            case EndpointPattern::ModernLinks:
                slot = std::make_unique<re::Regex>(
                    R"re(<a[^>]+href="/)re" + ep +
                        R"re(/(\d+)[^"]*"[^>]*>\s*<h2[^>]*>\s*<span>([^<]+)</span>.*?</h2>.*?</a>(?:.*?<span class="release_date[^"]*">([^<]*)</span>)?)re",
                    re::DOTALL);
                break;
            case EndpointPattern::OlderLinks:
                slot = std::make_unique<re::Regex>(R"re(<a class="result" href="/)re" + ep +
                                                   R"re(/(\d+)[^"]*"[^>]*title="([^"]+)")re");
                break;
        }
    }
    return *slot;
}

// First year in the text, or None. The dereference needs no check, because the pattern captures
// exactly four digits, which fit 64 bits.
py::object year_in(const std::string &text) {
    if (auto m = year_pattern().search(text)) return py::int_(*to_integer(m->group(1)));
    return py::none();
}

// The card's text outside its heading, as get_text joins it: a title may
// hold a number of its own ("Blade Runner 2049").
std::string text_outside(py::handle card, py::handle heading) {
    static const auto &element = core::kept([] { return py::module_::import("bs4.element"); });
    const py::object plain = element.attr("NavigableString"), cdata = element.attr("CData");
    std::string text;
    for (py::handle piece : card.attr("find_all")("string"_a = true)) {
        const py::handle kind = py::type::handle_of(piece);
        // The exact type is compared because bs4 derives comments and doctypes from
        // NavigableString; a subclass test would let a year inside an HTML comment through.
        if (!kind.is(plain) && !kind.is(cdata)) continue;
        bool in_heading = false;
        // Walks up the ancestors and compares by identity: bs4's own equality compares content, so
        // another heading with the same markup would count as this one.
        for (py::handle parent : piece.attr("parents"))
            if ((in_heading = parent.is(heading))) break;
        if (!in_heading) text += py::str(piece).cast<std::string>();
    }
    return text;
}

// The one place that fixes the keys of a candidate; rescore and the passes of search read and
// overwrite them by name.
py::dict candidate(py::object id, py::object title, py::object original_title, bool is_tv,
                   py::object release_date, py::object year, py::object score) {
    py::dict c;
    c["id"] = id;
    c["title"] = title;
    c["original_title"] = original_title;
    c["is_tv"] = py::bool_(is_tv);
    c["release_date"] = release_date;
    c["year"] = year;
    c["score"] = score;
    return c;
}

// Python's sort stays stable with reverse, so candidates of equal score keep the order in which
// they were found.
void sort_by_score(py::list &candidates) {
    candidates.attr("sort")("key"_a = py::module_::import("operator").attr("itemgetter")("score"),
                            "reverse"_a = true);
}

// An API item's id as the number it names: an integer as it stands, a text of
// digits read as its number; anything else (a float, a truth value, other
// text) names no title and drops the item.
py::object candidate_id(py::handle id) {
    // Python's bool is a subclass of int, so without the second test a JSON true would pass as id
    // 1.
    if (PyLong_Check(id.ptr()) && !PyBool_Check(id.ptr())) return py::reinterpret_borrow<py::object>(id);
    if (!PyUnicode_Check(id.ptr())) return py::none();
    const std::string digits = py::str(id).cast<std::string>();
    // Signs, spaces and decimal points are refused here: "603" passes, "-603" and "60.3" do not.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return py::none();
    return py::int_(py::str(id));
}

// API stage; returns true when it produced the answer.
bool api_stage(py::object client, const std::string &endpoint, py::str clean_q,
               py::object target_year, py::list &candidates, py::set &seen) {
    // Stays false on any early return or swallowed error, which sends the caller on to the web
    // stage. Candidates appended before an error remain in the shared list, and their ids in the
    // seen set.
    bool answered = false;
    attempt([&] {
        py::list params;
        params.append(py::make_tuple("api_key", client.attr("api_key")));
        params.append(py::make_tuple("query", clean_q));
        params.append(py::make_tuple("language", "fr-FR"));
        params.append(py::make_tuple("include_adult", false));
        // Only the movie search is filtered by year at the service; for tv the target year acts
        // through the score alone.
        if (!target_year.is_none() && endpoint != "tv")
            params.append(py::make_tuple("year", py::str(target_year)));
        // base_url is joined with a slash here, whereas WEB_BASE_URL in web_stages must already
        // end with one.
        std::string url = py::str(client.attr("base_url")).cast<std::string>() + "/search/" + endpoint;
        py::object response = get(client, url, params, "API_SEARCH_TIMEOUT");
        if (status_of(response) != 200) return;
        py::object data = response.attr("json")();
        py::object results = data.attr("get")("results", py::list());
        if (!core::truth(results)) return;
        py::object score_match = client.attr("_score_match");
        long long n = 0;
        for (py::handle item : results) {
            // Counted before the filters, so a dropped item still uses up its rank and the score
            // sees the service's own position.
            const long long rank = n++;
            py::object id = candidate_id(item.attr("get")("id"));
            // Zero is dropped as well as None. Ids given as text were turned into numbers, so
            // "603" and 603 count as the same title.
            if (id.is_none() || !core::truth(id) || seen.contains(id)) continue;
            seen.add(id);
            py::object title = first_present(
                item, {"title", "name", "original_title", "original_name"}, py::str(""));
            py::object alt = first_present(item, {"original_title", "original_name"}, py::str(""));
            py::object date = first_present(item, {"release_date", "first_air_date"}, py::str(""));
            py::object year = year_of_date(date);
            py::object score = score_match(clean_q, target_year, title, alt, year, rank);
            candidates.append(candidate(id, title, alt, endpoint == "tv", date, year, score));
        }
        if (py::len(candidates) != 0) {
            sort_by_score(candidates);
            answered = true;
        }
    });
    return answered;
}

// A substring test on each class name, so "movie-card" qualifies as well as "card". Nested divs
// may both match; when they lead to the same id, the seen set keeps the first.
bool has_card_class(py::handle div) {
    py::object classes = div.attr("get")("class");
    if (classes.is_none()) return false;
    if (py::isinstance<py::str>(classes))
        return classes.cast<std::string>().find("card") != std::string::npos;
    for (py::handle name : classes)
        if (py::str(name).cast<std::string>().find("card") != std::string::npos) return true;
    return false;
}

// Card stage then pattern stage on the web search page.
py::list web_stages(py::object client, const std::string &endpoint, py::str clean_q,
                    py::object target_year, py::list &candidates, py::set &seen) {
    // The query string is built by hand and no params are passed, so the title must be
    // percent-encoded here; a space becomes %20.
    py::object quote = py::module_::import("urllib.parse").attr("quote");
    std::string url = setting("WEB_BASE_URL") + "search/" + endpoint +
                      "?query=" + quote(clean_q).cast<std::string>();
    py::object response = get(client, url, py::none(), "WEB_TIMEOUT");
    if (status_of(response) != 200) return py::list();
    const std::string page = text_of_response(response);
    py::object soup = parse_html(page);
    const bool is_tv = endpoint == "tv";
    py::object score_match = client.attr("_score_match");
    py::object normalize = client.attr("_normalize");

    py::list cards;
    for (py::handle div : soup.attr("find_all")("div"))
        if (has_card_class(div)) cards.append(div);
    if (py::len(cards) == 0) cards = select(soup, "div.search_results div.details, div.item, div.result");

    // Removes one bracketed group at the end: "Dune (2021)" becomes "Dune". The raw title is kept
    // aside, since its brackets may be the last source of a year.
    static const re::Regex bracketed_tail(R"(\s*\([^)]*\)$)");
    static const re::Regex outer_brackets(R"(^[(\[]|[)\]]$)");
    const std::string link_selector = "a[href*=\"/" + endpoint + "/\"]";
    const re::Regex &id_in_link = endpoint_pattern(EndpointPattern::CardId, endpoint);
    // A target year of None or 0 turns the one-year tolerance off, and the query is then not
    // normalised.
    const bool tolerate = !target_year.is_none() && core::truth(target_year);
    py::object norm_query = tolerate ? normalize(clean_q) : py::object(py::none());
    long long rank = 0;
    for (py::handle card : cards) {
        py::object link = card.attr("select_one")(link_selector);
        if (link.is_none()) continue;
        const std::string href = attribute(link, "href").value_or("");
        // The selector only requires the endpoint in the link; a link without digits after it
        // fails here and the card is skipped.
        auto id_match = id_in_link.search(href);
        if (!id_match) continue;
        const std::optional<long long> card_id = to_integer(id_match->group(1));
        if (!card_id) continue;
        py::int_ id(*card_id);
        if (seen.contains(id)) continue;
        py::object heading = card.attr("find")("h2");
        if (heading.is_none()) continue;
        py::list spans(heading.attr("find_all")("span"));
        // The first span of the heading holds the title and the second, if present, the original
        // title. A heading without spans is taken whole.
        py::object title_element = py::len(spans) ? py::object(spans[0]) : heading;
        const std::string raw_title = stripped_text(title_element);
        const std::string raw_alt = py::len(spans) >= 2 ? stripped_text(spans[1]) : "";
        const std::string title = core::uni::strip(bracketed_tail.sub("", raw_title));
        const std::string alt = core::uni::strip(outer_brackets.sub("", raw_alt));
        py::object date_element = select_one(card, "span.release_date, span.date, div.release_date");
        const std::string date = date_element.is_none() ? "" : stripped_text(date_element);
        // A date element with text but no year in it leaves the year at None: the fallbacks below
        // run only when the date text is empty.
        py::object year = year_in(date);
        if (date.empty()) {
            // Without a date element: the card's other text, else the year in brackets after the title.
            year = year_in(text_outside(card, heading));
            if (year.is_none())
                if (auto tail = bracketed_tail.search(raw_title)) year = year_in(tail->group(0));
        }
        // A card one year off whose title or original title equals the query once normalised takes
        // the target year. With target 2020, a matching card of 2021 is scored and stored as 2020,
        // while release_date keeps the page's text.
        if (tolerate && !year.is_none() && core::truth(year)) {
            // The host's integers: a target year of any size is compared, not cast.
            const py::object gap = year - target_year;
            if (gap >= py::int_(-1) && gap <= py::int_(1) &&
                (norm_query.equal(normalize(py::str(title))) ||
                 norm_query.equal(normalize(py::str(alt)))))
                year = target_year;
        }
        py::object score = score_match(clean_q, target_year, py::str(title), py::str(alt), year, rank);
        seen.add(id);
        candidates.append(candidate(id, py::str(unescape(title)), py::str(unescape(alt)), is_tv,
                                    py::str(date), year, score));
        // Unlike the API stage, the rank advances only for cards that were kept, so skipped divs
        // do not push later titles down.
        ++rank;
    }
    if (py::len(candidates) != 0) {
        sort_by_score(candidates);
        return candidates;
    }

    // Reached only with an empty candidate list. These patterns run on the raw page text rather
    // than the tree, which is why the titles below need unescaping.
    std::vector<re::Match> found = endpoint_pattern(EndpointPattern::ModernLinks, endpoint).finditer(page);
    const bool modern = !found.empty();
    // The older layout is tried only when the modern pattern matches nothing; its links carry no
    // date, so those candidates have no year.
    if (!modern) found = endpoint_pattern(EndpointPattern::OlderLinks, endpoint).finditer(page);
    long long n = 0;
    for (const re::Match &m : found) {
        const long long position = n++;
        const std::optional<long long> link_id = to_integer(m.group(1));
        if (!link_id) continue;
        py::int_ id(*link_id);
        if (seen.contains(id)) continue;
        seen.add(id);
        py::str title(unescape(core::uni::strip(m.group(2))));
        const std::string date = modern ? core::uni::strip(m.group(3)) : "";
        py::object year = year_in(date);
        py::object score = score_match(clean_q, target_year, title, py::str(""), year, position);
        candidates.append(candidate(id, title, py::str(""), is_tv, py::str(date), year, score));
    }
    if (py::len(candidates) != 0) sort_by_score(candidates);
    return candidates;
}

// Replaces the scores in place, measured against the given query and year. Each candidate gets
// rank 0, so its position in the earlier result no longer counts.
void rescore(py::object client, py::list &candidates, py::str clean_q, py::object target_year) {
    py::object score_match = client.attr("_score_match");
    for (py::handle c : candidates)
        c["score"] = score_match(clean_q, target_year, c["title"],
                                 c.attr("get")("original_title", ""), c.attr("get")("year"), 0);
    sort_by_score(candidates);
}

// Requires a non-empty list already sorted by score, as execute_raw_search and rescore leave it;
// callers check the length first.
double best_score(const py::list &candidates) {
    return candidates[0]["score"].cast<double>();
}

bool is_tech_tag(const std::string &word) {
    return core::tokens::tech_tags().contains(core::uni::upper(word));
}

}  // namespace

py::list execute_raw_search(py::object client, const std::string &endpoint, py::str clean_q,
                            py::object target_year) {
    if (core::uni::strip(core::args::carried_text(clean_q, "clean_q").utf8).empty()) return py::list();
    py::list candidates;
    py::set seen;
    // Without an API key the web page is asked directly.
    if (core::truth(client.attr("api_key")) &&
        api_stage(client, endpoint, clean_q, target_year, candidates, seen))
        return candidates;
    py::list result;
    // A swallowable failure of the web stage gives an empty list, even if the API stage had left
    // candidates behind.
    if (!attempt([&] { result = web_stages(client, endpoint, clean_q, target_year, candidates, seen); }))
        return py::list();
    return result;
}

py::list search(py::object client, py::str query, py::object year, bool is_tv, bool all_passes) {
    py::tuple parsed(client.attr("extract_clean_title_and_year")(query));
    // A year given by the caller wins over the one read from the query.
    py::object target_year = year.is_none() ? py::object(parsed[1]) : year;
    const bool is_tv_target = is_tv || !parsed[2].is_none();

    static const re::Regex separators(R"([._\-+]+)");
    // A title with undecodable bytes keeps them; its requests then fail and find nothing.
    const core::args::CarriedText parsed_title = core::args::carried_text(parsed[0], "query");
    // A query that no year or marker ends is a title as written ("Dark Web"): only the
    // technical tokens no title holds go from its end.
    const bool ended = !parsed[1].is_none() || !parsed[2].is_none();
    const core::args::CarriedText written = core::args::carried_text(query, "query");
    const core::args::CarriedText title = ended ? parsed_title : written.derived(core::tokens::strip_ext(written.utf8));
    // A run of separators becomes one space: "Spider-Man" is searched as "Spider Man".
    std::string text = core::uni::strip(separators.sub(" ", title.utf8));
    std::vector<std::string> words = core::uni::split_ws(text);
    while (!words.empty() && core::tokens::is_technical(core::uni::upper(words.back()))) words.pop_back();
    // If each word was technical, the list is now empty and the text stays as it was, so such a
    // query is still searched rather than lost.
    if (!words.empty()) text = core::str::join(words, " ");
    if (text.empty()) return py::list();
    py::str clean_q = title.derived(text).str();
    const std::string endpoint = is_tv_target ? "tv" : "movie";
    py::object raw_search = client.attr("_execute_raw_search");

    py::list exact = raw_search(endpoint, clean_q, target_year);
    // Weaker results are not thrown away: they are returned at the very end if no later pass does
    // better than its own threshold.
    if (py::len(exact) != 0 && best_score(exact) >= 0.7) return exact;

    // Catches titles that the service files under another year. Without a target year this would
    // repeat the first search, so it is skipped. Rescoring brings the year back into the
    // judgement.
    if (!target_year.is_none()) {
        py::list found = raw_search(endpoint, clean_q, py::none());
        if (py::len(found) != 0) {
            rescore(client, found, clean_q, target_year);
            if (best_score(found) >= 0.65) return found;
        }
    }

    std::vector<std::string> query_words = core::uni::split_ws(text);
    if (all_passes && query_words.size() >= 2) {
        // Variants run from the title without its first word, through ever shorter prefixes, to
        // the long words alone. "Le Grand Bleu" gives "Grand Bleu", then "Le Grand"; "Le" is under
        // three characters, and the long words repeat "Grand Bleu", which add ignores.
        std::vector<std::string> variants{core::str::join(std::span(query_words).subspan(1), " ")};
        auto add = [&](const std::string &v) {
            for (const std::string &known : variants)
                if (known == v) return;
            variants.push_back(v);
        };
        // Stops at 1, so the unsigned counter does not wrap and no empty prefix is built.
        for (size_t i = query_words.size() - 1; i >= 1; --i) {
            std::string prefix = core::str::join(std::span(query_words).first(i), " ");
            if (core::uni::length(prefix) >= 3) add(prefix);
        }
        std::vector<std::string> long_words;
        for (const std::string &w : query_words)
            if (core::uni::length(w) >= 3 && !is_tech_tag(w)) long_words.push_back(w);
        if (!long_words.empty()) add(core::str::join(long_words, " "));

        for (const std::string &variant : variants) {
            // The first variant was added without a length test: "Rocky 2" yields "2", which is
            // skipped here.
            if (core::uni::length(variant) < 2) continue;
            py::str variant_q = title.derived(variant).str();
            py::list found = raw_search(endpoint, variant_q, target_year);
            if (py::len(found) == 0 && !target_year.is_none())
                found = raw_search(endpoint, variant_q, py::none());
            if (py::len(found) == 0) continue;
            // Scored against the full query, not the variant: a title that merely equals the
            // shortened text must still resemble what was asked.
            rescore(client, found, clean_q, target_year);
            // Candidates under 0.55 are dropped one by one, and the first variant that leaves any
            // ends the search. The sorted order is kept.
            py::list kept;
            for (py::handle c : found)
                if (c["score"].cast<double>() >= 0.55) kept.append(c);
            if (py::len(kept) != 0) return kept;
        }
    }

    // Last pass, with the media type swapped, for a film searched as a series or the reverse. Here
    // the best score decides for the whole list, so weaker candidates come along with it.
    if (all_passes) {
        const std::string other = is_tv_target ? "movie" : "tv";
        py::list found = raw_search(other, clean_q, target_year);
        if (py::len(found) == 0 && !target_year.is_none())
            found = raw_search(other, clean_q, py::none());
        if (py::len(found) != 0) {
            for (py::handle c : found) c["is_tv"] = py::bool_(!is_tv_target);
            rescore(client, found, clean_q, target_year);
            if (best_score(found) >= 0.55) return found;
        }
    }
    // The weak results of the first pass are preferred to nothing, so a caller must read the
    // scores before relying on the first candidate.
    return py::len(exact) != 0 ? exact : py::list();
}

}  // namespace core::cinezo::net
