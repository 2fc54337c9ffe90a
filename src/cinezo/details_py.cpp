/*
 * Builds one media record from an identifier, trying sources in turn: the JSON API if the client
 * has a key, then the public web page, then a bare record made from the identifier and the
 * fallback title. get_details drives the order and moves on while `media` is still None. Both
 * network sources return None for any status but 200, and both fill the same record type, so
 * callers need not know which one answered.
 */
#include <string>

#include "cinezo/http.h"
#include "cinezo/text.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/module_init.h"
#include "common/regex.h"
#include "common/unicode.h"

namespace core::cinezo::net {

using namespace pybind11::literals;
namespace re = core::re;

namespace {

py::object media_type() { return core::module_attr("CinezoMedia"); }

// Going through Python's own str keeps every digit of an identifier too large for a C++ integer.
std::string id_text(const py::int_ &cinezo_id) { return py::str(cinezo_id).cast<std::string>(); }

py::object minimal_record(const py::int_ &cinezo_id, bool is_tv, const py::str &fallback_title) {
    // With identifier 42 and an empty fallback, the title becomes "Media_42".
    py::str title = core::truth(fallback_title) ? fallback_title : py::str("Media_" + id_text(cinezo_id));
    return media_type()("cinezo_id"_a = cinezo_id, "is_tv"_a = is_tv, "title_fr"_a = title,
                        "year"_a = py::none());
}

py::object from_api(py::object client, const py::int_ &cinezo_id, bool is_tv,
                    const py::str &fallback_title) {
    py::list params;
    params.append(py::make_tuple("api_key", client.attr("api_key")));
    params.append(py::make_tuple("language", "fr-FR"));
    // Asks for the external identifiers in the same answer, which spares a second request for the
    // IMDb one.
    params.append(py::make_tuple("append_to_response", "external_ids"));
    std::string url = py::str(client.attr("base_url")).cast<std::string>() + "/" +
                      (is_tv ? "tv" : "movie") + "/" + id_text(cinezo_id);
    py::object response = get(client, url, params, "API_TIMEOUT");
    if (status_of(response) != 200) return py::none();
    py::object data = response.attr("json")();
    // One list of keys serves films and series alike; `is_tv` only chooses the path of the URL.
    // The original title below falls back on the title found here.
    py::object title_fr =
        first_present(data, {"title", "name", "original_title", "original_name"}, fallback_title);
    py::object original = first_present(data, {"original_title", "original_name"}, title_fr);
    py::object date = first_present(data, {"release_date", "first_air_date"}, py::str(""));
    py::object year = core::truth(date) ? year_of_date(date) : py::object(py::none());
    py::object overview = first_present(data, {"overview"}, py::str(""));
    py::list genres;
    for (py::handle genre : first_present(data, {"genres"}, py::list()))
        genres.append(genre["name"]);
    py::object external = first_present(data, {"external_ids"}, py::dict());
    // The nested identifier comes first, then the top-level field, which gives None when it is
    // absent.
    py::object imdb_id = first_present(external, {"imdb_id"}, data.attr("get")("imdb_id"));
    return media_type()("cinezo_id"_a = cinezo_id, "is_tv"_a = is_tv, "imdb_id"_a = imdb_id,
                        "title_fr"_a = title_fr, "original_title"_a = original, "year"_a = year,
                        "overview"_a = overview, "genres"_a = genres);
}

// The IMDb domain (host less its first label) followed by "/title/".
std::string imdb_link_marker(const std::string &base) {
    std::string host = base;
    if (size_t scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
    if (size_t dot = host.find('.'); dot != std::string::npos && host.find('.', dot + 1) != std::string::npos)
        host = host.substr(dot + 1);
    return host + "/title/";
}

py::object from_web(py::object client, const py::int_ &cinezo_id, bool is_tv,
                    const py::str &fallback_title) {
    // The setting must end with "/", since nothing is put between it and "tv" or "movie".
    std::string url = setting("WEB_BASE_URL") + (is_tv ? "tv" : "movie") + "/" +
                      id_text(cinezo_id) + "?language=fr-FR";
    py::object response = get(client, url, py::none(), "WEB_TIMEOUT");
    if (status_of(response) != 200) return py::none();
    // The raw text is kept beside the parsed tree because the later fallbacks for title, year and
    // IMDb link search it directly.
    const std::string page = text_of_response(response);
    py::object soup = parse_html(page);
    const core::args::CarriedText carried_fallback = core::args::carried_text(fallback_title, "fallback_title");
    const std::string &fallback = carried_fallback.utf8;

    std::string title;
    py::object og_title = soup.attr("find")("meta", "attrs"_a = py::dict("property"_a = "og:title"));
    if (!og_title.is_none()) {
        py::object content = og_title.attr("get")("content");
        // Stripping makes a title of blanks count as empty, so the next source is tried.
        if (core::truth(content)) title = core::uni::strip(py::str(content).cast<std::string>());
    }
    if (title.empty()) {
        py::object heading = select_one(soup, "div.title h2 a, h2.title a, h2 a, h2");
        if (!heading.is_none()) title = stripped_text(heading);
    }
    if (title.empty()) {
        // The lazy group stops at the first year in brackets, long dash, or hyphen followed by the
        // site's name. "Dune (2021)" gives "Dune", while the hyphen in "Spider-Man" cuts nothing
        // unless the site's name comes right after it. The pattern is built at each use because it
        // contains a setting.
        const re::Regex page_title(
            R"(<title>(.*?)(?:\s*\((?:TV Series\s*)?\d{4}|\s*—|\s*-\s*)" +
                re::escape(setting("WEB_SITE_NAME")) + ")",
            re::IGNORECASE);
        auto m = page_title.search(page);
        title = m ? core::uni::strip(m->group(1)) : fallback;
    }
    std::string title_fr = unescape(title);
    if (title_fr.empty()) title_fr = fallback;
    // The fallback may carry undecodable file-name bytes: they go back as they came.
    const py::str title_text = carried_fallback.derived(title_fr).str();

    // The word boundaries accept 1999 in "12/03/1999" but refuse the first four digits of "20215".
    static const re::Regex year_pattern(R"(\b(19\d\d|20\d\d)\b)");
    py::object year = py::none();
    py::object year_element = select_one(soup, "span.tag.release_date, span.release_date");
    if (!year_element.is_none()) {
        const std::string year_text = element_text(year_element);
        // A match is always four digits, which is why the conversion is dereferenced without a
        // test.
        if (auto m = year_pattern.search(year_text)) year = py::int_(*to_integer(m->group(1)));
    }
    if (year.is_none()) {
        // The whole page is consulted only when the release date element is missing or holds no
        // year, as other years may appear in it.
        if (std::optional<int> found = core::cinezo::page_year(page)) year = py::int_(*found);
    }

    std::string overview;
    py::object overview_element = select_one(
        soup, "div.overview p, div.header_info div.overview, p.overview, meta[property='og:description']");
    if (!overview_element.is_none()) {
        // A meta element has its text in an attribute and none between tags, so it must be read
        // differently.
        if (py::str(overview_element.attr("name")).cast<std::string>() == "meta")
            overview = attribute(overview_element, "content").value_or("");
        else
            overview = stripped_text(overview_element);
    }

    py::list genres;
    // The set drops repeated genres while the list keeps page order: Drama, Comedy, Drama gives
    // Drama, Comedy.
    py::set kept;
    for (py::handle element : select(soup, "span.genres a, a[href*='/genre/'], div.genres a")) {
        py::str name(unescape(stripped_text(element)));
        if (!core::truth(name) || kept.contains(name)) continue;
        kept.add(name);
        genres.append(name);
    }

    py::object imdb_id = py::none();
    static const re::Regex imdb_title_id(R"((tt\d+))");
    const std::string imdb_base = setting("IMDB_TITLE_BASE_URL");
    const std::string marker = imdb_link_marker(imdb_base);
    for (py::handle link : soup.attr("find_all")("a")) {
        const std::string href = attribute(link, "href").value_or("");
        if (href.find(marker) == std::string::npos) continue;
        if (auto m = imdb_title_id.search(href)) imdb_id = py::str(m->group(1));
        // The first link to the IMDb domain ends the search even if it holds no identifier; the
        // raw page is then tried.
        break;
    }
    if (imdb_id.is_none()) {
        // This search is narrower than the marker: the configured base must open the href and the
        // identifier must follow it directly.
        const re::Regex imdb_link("href=\"" + re::escape(imdb_base) + R"((tt\d+))");
        if (auto m = imdb_link.search(page)) imdb_id = py::str(m->group(1));
    }

    // Only `title_fr` gets the "Media_" name when page and fallback both give nothing;
    // `original_title` takes the derived text as it is.
    return media_type()(
        "cinezo_id"_a = cinezo_id, "is_tv"_a = is_tv, "imdb_id"_a = imdb_id,
        "title_fr"_a = title_fr.empty() ? py::str("Media_" + id_text(cinezo_id)) : title_text,
        "original_title"_a = title_text, "year"_a = year,
        "overview"_a = py::str(unescape(overview)), "genres"_a = genres);
}

}  // namespace

py::object get_details(py::object client, py::int_ cinezo_id, bool is_tv, py::str fallback_title) {
    py::object media = py::none();
    if (core::truth(client.attr("api_key")))
        attempt([&] { media = from_api(client, cinezo_id, is_tv, fallback_title); });
    // `media` is assigned only once a source has returned, so it is still None here if the API was
    // skipped, gave another status or stopped midway.
    if (media.is_none())
        attempt([&] { media = from_web(client, cinezo_id, is_tv, fallback_title); });
    if (media.is_none()) media = minimal_record(cinezo_id, is_tv, fallback_title);
    return media;
}

}  // namespace core::cinezo::net
