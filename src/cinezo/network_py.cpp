/*
 * Gives the client class its constructor, its stored settings and its Python operations. Each
 * operation first converts its arguments, then hands them to the scoring or the network code.
 * Operations that start a lookup themselves open a LookupBudget around it, while search_movie,
 * get_movie_details and map_absolute_episode reach another operation through the Python object and
 * leave the budget to that one. Integers stay Python objects until a score needs a real number.
 */
#include <optional>
#include <string>

#include "cinezo/client.h"
#include "cinezo/http.h"
#include "cinezo/score.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/similarity.h"

namespace py = pybind11;
namespace args = core::args;
namespace net = core::cinezo::net;
using namespace pybind11::literals;

namespace {

py::object optional_integer_object(py::handle value, const char *param) {
    if (value.is_none()) return py::none();
    return args::integer_object(value, param);
}

// Years and ranks are compared and counted as the host's integers, whatever
// their size: no machine integer can overflow on the way.
core::cinezo::YearAgreement year_agreement(const py::object &target_year, const py::object &candidate_year) {
    const py::int_ zero(0);
    if (target_year.is_none() || candidate_year.is_none() || target_year.equal(zero) ||
        candidate_year.equal(zero))
        return core::cinezo::YearAgreement::unknown;
    // 2020 against 2021 gives -1 and 2021 against 2020 gives 1; both are one_apart, so the
    // direction of the gap carries no weight.
    const py::object gap = target_year - candidate_year;
    if (gap.equal(zero)) return core::cinezo::YearAgreement::same;
    if (gap.equal(py::int_(1)) || gap.equal(py::int_(-1))) return core::cinezo::YearAgreement::one_apart;
    return core::cinezo::YearAgreement::apart;
}

// max(0, 20 - rank) as the host turns it into a real number (OverflowError
// when it is too large for one).
double rank_places(const py::int_ &rank) {
    // Rank 3 gives 17, rank 20 and beyond give 0, and a negative rank gives more than 20.
    const py::object places = py::int_(20) - rank;
    if (places <= py::int_(0)) return 0.0;
    const double value = PyLong_AsDouble(places.ptr());
    // The value is above 0 at this point, so -1.0 can only be PyLong_AsDouble's error mark; the
    // pending Python error is passed on as it stands.
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// The title of a lookup by id: no query text can take this form.
std::string lookup_of_id(const char *kind, const py::int_ &id) {
    // Id 42 gives a line break followed by "details 42" or "seasons 42": the kind keeps the two
    // lookups of one id apart.
    return std::string("\n") + kind + " " + py::str(id).cast<std::string>();
}

}  // namespace

void bind_cinezo_network(py::module_ &m, CinezoClass &cls) {
    net::bind_exchange_limits(m);
    net::bind_unreachable(m);
    cls.def(py::init([](py::object api_key) {
                std::optional<std::string> key = args::optional_text(api_key, "api_key");
                CinezoClient client;
                client.api_key = py::str(key.value_or(""));
                // Copied at construction: a later change of the module's base_url reaches new
                // clients only, and an existing client keeps its own until that attribute is set.
                client.base_url = py::str(net::setting("base_url"));
                client.session = net::new_session();
                client.headers = net::request_headers();
                return client;
            }),
            py::arg("api_key") = py::none());
    // Writable, and the seasons reading takes api_key and base_url from the Python object at each
    // call, so an assignment counts from the next reading.
    cls.def_readwrite("api_key", &CinezoClient::api_key);
    cls.def_readwrite("base_url", &CinezoClient::base_url);
    cls.def_readwrite("session", &CinezoClient::session);
    cls.def_readwrite("headers", &CinezoClient::headers);

    cls.def(
        "_score_match",
        [](py::object, py::object query, py::object target_year, py::object candidate_title,
           py::object alt_title, py::object candidate_year, py::object rank) {
            // Undecodable file-name bytes (lone surrogates) score as the host scores them.
            const std::string q = args::carried_text(query, "query").utf8;
            // All arguments are converted before any scoring, so a value the converters reject
            // raises even where the query would have scored 0.
            const py::object ty = optional_integer_object(target_year, "target_year");
            const std::string title = args::carried_text(candidate_title, "candidate_title").utf8;
            const std::string alt = args::carried_text(alt_title, "alt_title").utf8;
            const py::object cy = optional_integer_object(candidate_year, "candidate_year");
            const py::int_ r = args::integer_object(rank, "rank");
            const std::optional<double> similarity = core::cinezo::title_similarity(q, title, alt);
            // Returns before rank_places runs, so a rank too far below zero for a double raises
            // only when the query has text left to compare.
            if (!similarity) return 0.0;
            return core::cinezo::score_match(*similarity, year_agreement(ty, cy), rank_places(r));
        },
        py::arg("query"), py::arg("target_year"), py::arg("candidate_title"), py::arg("alt_title"),
        py::arg("candidate_year"), py::arg("rank") = 0);

    cls.def(
        "_execute_raw_search",
        [](py::object self, py::object endpoint, py::object clean_q, py::object target_year) {
            const std::string ep = args::text(endpoint, "endpoint");
            py::str query = args::text_object(clean_q, "clean_q");
            py::object year = optional_integer_object(target_year, "target_year");
            // The budget is not passed to the call. It has to be a named local, because a
            // temporary would be gone before the search starts.
            net::LookupBudget budget(args::display_text(query));
            return net::execute_raw_search(self, ep, query, year);
        },
        py::arg("endpoint"), py::arg("clean_q"), py::arg("target_year") = py::none());

    cls.def(
        "search",
        [](py::object self, py::object query, py::object year, py::object is_tv, py::object depth) {
            py::str q = args::text_object(query, "query");
            py::object y = optional_integer_object(year, "year");
            const bool tv = core::truth(is_tv);
            // Only a depth of 0 runs the shortening and cross-type passes.
            const bool all_passes = args::integer_object(depth, "_depth").equal(py::int_(0));
            // Declared after the conversions, so a rejected argument opens no budget.
            net::LookupBudget budget(args::display_text(q));
            return net::search(self, q, y, tv, all_passes);
        },
        py::arg("query"), py::arg("year") = py::none(), py::arg("is_tv") = false,
        py::arg("_depth") = 0);

    cls.def(
        "search_movie",
        [](py::object self, py::object query, py::object year) {
            py::str q = args::text_object(query, "query");
            py::object y = optional_integer_object(year, "year");
            // Goes through the attribute, so a subclass's own search is honoured. _depth keeps its
            // default of 0, which runs all passes, and search opens the budget.
            return self.attr("search")(q, "year"_a = y, "is_tv"_a = false);
        },
        py::arg("query"), py::arg("year") = py::none());

    cls.def(
        "get_details",
        [](py::object self, py::object cinezo_id, py::object is_tv, py::object fallback_title) {
            py::int_ id = args::integer_object(cinezo_id, "cinezo_id");
            const bool tv = core::truth(is_tv);
            py::str fallback = args::text_object(fallback_title, "fallback_title");
            net::LookupBudget budget(lookup_of_id("details", id));
            return net::get_details(self, id, tv, fallback);
        },
        py::arg("cinezo_id"), py::arg("is_tv") = false, py::arg("fallback_title") = "");

    cls.def(
        "get_movie_details",
        [](py::object self, py::object cinezo_id, py::object fallback_title) {
            py::int_ id = args::integer_object(cinezo_id, "cinezo_id");
            py::str fallback = args::text_object(fallback_title, "fallback_title");
            // The id and the fallback are already converted here, so an error names this method's
            // own parameter; get_details then opens the budget under the id.
            return self.attr("get_details")(id, "is_tv"_a = false, "fallback_title"_a = fallback);
        },
        py::arg("cinezo_id"), py::arg("fallback_title") = "");

    cls.def(
        "get_tv_seasons_info",
        [](py::object self, py::object cinezo_id) {
            py::int_ id = args::integer_object(cinezo_id, "cinezo_id");
            net::LookupBudget budget(lookup_of_id("seasons", id));
            return net::get_tv_seasons_info(self, id);
        },
        py::arg("cinezo_id"));

    cls.def(
        "map_absolute_episode",
        [](py::object self, py::object cinezo_id, py::object absolute_ep) {
            py::int_ id = args::integer_object(cinezo_id, "cinezo_id");
            py::int_ number = args::integer_object(absolute_ep, "absolute_ep");
            // No budget is opened here: the seasons come from the object's get_tv_seasons_info,
            // which opens one, and an id or episode number of 0 or less makes no such call.
            return net::map_absolute_episode(self, id, number);
        },
        py::arg("cinezo_id"), py::arg("absolute_ep"));

    // difflib's ratio as the scoring sees it; tests compare it with the host's.
    m.def(
        "_sequence_ratio",
        [](py::object a, py::object b) {
            return core::sim::sequence_ratio(args::text(a, "a"), args::text(b, "b"));
        },
        py::arg("a"), py::arg("b"));
}
