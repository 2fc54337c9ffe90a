/*
 * Reads the list of a show's seasons and uses it to turn an absolute episode number into a season
 * and an episode. The API is asked first when the client has a key, and the web page is read when
 * that yields no list. Both sources produce the same dictionaries, so the mapping need not know
 * which one answered. The mapping subtracts season counts in list order, so it relies on seasons
 * being listed in sequence.
 */
#include <map>
#include <optional>
#include <string>

#include "cinezo/http.h"
#include "common/binding.h"
#include "common/regex.h"

namespace core::cinezo::net {

namespace re = core::re;

namespace {

py::dict season_item(py::object number, py::object count) {
    py::dict item;
    item["season_number"] = number;
    item["episode_count"] = count;
    return item;
}

// API answer; None when the web page has to be read instead.
py::object seasons_from_api(py::object client, const std::string &id) {
    py::list params;
    params.append(py::make_tuple("api_key", client.attr("api_key")));
    params.append(py::make_tuple("language", "fr-FR"));
    std::string url = py::str(client.attr("base_url")).cast<std::string>() + "/tv/" + id;
    py::object response = get(client, url, params, "API_TIMEOUT");
    if (status_of(response) != 200) return py::none();
    py::object data = response.attr("json")();
    py::list items;
    for (py::handle season : data.attr("get")("seasons", py::list())) {
        py::object number = season.attr("get")("season_number", 0);
        // Season 0, negative numbers and entries without a number are left out, so their episodes
        // do not shift the absolute count.
        if (!(number > py::int_(0))) continue;
        items.append(season_item(number, season.attr("get")("episode_count", 0)));
    }
    return items;
}

py::list seasons_from_web(py::object client, const std::string &id) {
    std::string url = setting("WEB_BASE_URL") + "tv/" + id + "/seasons?language=fr-FR";
    py::object response = get(client, url, py::none(), "WEB_TIMEOUT");
    if (status_of(response) != 200) return py::list();
    py::object soup = parse_html(text_of_response(response));
    // Group 1 holds the number after the French word and group 2 the one after the English word;
    // only one of them matches at a time.
    static const re::Regex season_pattern(R"(Saison\s*(\d+)|Season\s*(\d+))", re::IGNORECASE);
    static const re::Regex count_pattern(R"((\d+)\s*(?:épisodes|episodes))", re::IGNORECASE);
    // An ordered map, so seasons come out ascending whatever their order on the page, as the
    // mapping's walk needs.
    std::map<long long, long long> counts;
    for (py::handle element : select(soup, "div.season_wrapper, div.season, div.card")) {
        // Children joined with a space: "<h2>Saison 1</h2><h4>8 épisodes</h4>"
        // must not read as "Saison 18 épisodes".
        const std::string text = element.attr("get_text")(" ").cast<std::string>();
        auto season = season_pattern.search(text);
        auto count = count_pattern.search(text);
        if (!season || !count) continue;
        const std::optional<long long> number = to_integer(season->group(season->matched(1) ? 1 : 2));
        const std::optional<long long> episodes = to_integer(count->group(1));
        if (!number || !episodes) continue;
        // The first count found for a season stays, so a later element that repeats the season
        // cannot replace it.
        if (*number > 0 && !counts.count(*number)) counts[*number] = *episodes;
    }
    py::list items;
    for (const auto &[number, count] : counts) items.append(season_item(py::int_(number), py::int_(count)));
    return items;
}

// A season's episode count; one that is not a number (null or text in the
// service's answer) counts as 0, so the walk never fails on it.
py::object episode_count(py::handle item) {
    py::object count = item["episode_count"];
    const bool number = (PyLong_Check(count.ptr()) || PyFloat_Check(count.ptr()));
    return number ? count : py::int_(0);
}

}  // namespace

py::list get_tv_seasons_info(py::object client, py::int_ cinezo_id) {
    const std::string id = py::str(cinezo_id).cast<std::string>();
    py::object items = py::none();
    if (core::truth(client.attr("api_key")))
        attempt([&] { items = seasons_from_api(client, id); });
    // An empty list from the API is still an answer and is returned; only None leads on to the web
    // page.
    if (!items.is_none()) return items;
    py::list from_web;
    attempt([&] { from_web = seasons_from_web(client, id); });
    return from_web;
}

py::tuple map_absolute_episode(py::object client, py::int_ cinezo_id, py::int_ absolute_ep) {
    // Without a usable id or number the answer is season 1 with the number raised to at least 1:
    // episode -3 gives (1, 1), and id 0 with episode 30 gives (1, 30).
    if (!(absolute_ep > py::int_(0)) || !(cinezo_id > py::int_(0)))
        return py::make_tuple(1, absolute_ep > py::int_(1) ? py::object(absolute_ep) : py::int_(1));
    py::list seasons(client.attr("get_tv_seasons_info")(cinezo_id));
    if (py::len(seasons) == 0) return py::make_tuple(1, absolute_ep);
    py::object remainder = absolute_ep;
    py::object last_season = py::none();
    py::object last_count = py::int_(0);
    for (py::handle item : seasons) {
        py::object count = episode_count(item);
        // Recorded before the count is tested, so a final season with no known count can still
        // receive the leftover episodes.
        last_season = item["season_number"];
        last_count = count;
        if (!(count > py::int_(0))) continue;
        // With seasons of 10 and 12 episodes, number 15 exceeds 10, leaves 5 and gives (2, 5).
        if (remainder <= count) return py::make_tuple(last_season, remainder);
        remainder = remainder - count;
    }
    // Past the last listed season: the extra episodes continue that season.
    if (last_count > py::int_(0)) remainder = remainder + last_count;
    return py::make_tuple(last_season, remainder);
}

}  // namespace core::cinezo::net
