// What the network half of the metadata client shares: the module settings,
// the session with its retry policy, GET through the client's session, the
// HTML helpers, and the rule that turns any failure into a silent fallback.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace core::cinezo::net {

namespace py = pybind11;

// A module setting of core.cinezo (base_url, WEB_BASE_URL, ...), read at
// each use so that the launcher and tests can point them elsewhere.
std::string setting(const char *name);

// The classes that bound an exchange, made by the module body: the retry
// policy (_RetryPolicy, a urllib3 Retry that never waits past the request's
// end) and the pooling adapter whose sockets wait only for what is left of
// it (_ArmedAdapter).
void bind_exchange_limits(py::module_ &m);

// A time limit of the module settings (API_SEARCH_TIMEOUT, ...), in seconds.
double limit(const char *name);

// Seconds of a steady clock.
double steady_now();

// One line of the client on the module's console, as written (no markup).
void warn(const std::string &line);

// Where a request goes: `key` is scheme://host:port, `shown` the host (and
// port when the URL gives one) for the user; nullopt for a URL without host.
struct Address {
    std::string key;
    std::string shown;
};
std::optional<Address> address_of(const std::string &url);

// The addresses that could not be reached, for the whole process. A request
// to one of them fails at once within the lookup that found it, and within
// lookups of the same title (the other media type, the next pass) for
// UNREACHABLE_COOLDOWN seconds after its last failure. Any other lookup asks
// it again with one attempt whose connection may take at most
// UNREACHABLE_CONNECT_TIMEOUT seconds: a service back a second later is
// used by the next title, one still down costs that title one quick
// failure. Remembering an address starts an outage with one French line
// that names what cannot be reached there (the API, the web site, or both);
// an answer from it forgets it.
// True when the request is such a second ask; raises when it is not to be sent.
bool ask_unreachable(const Address &address);
void remember_unreachable(const Address &address, py::handle client, bool api_request);
void forget_unreachable(const Address &address);
// A request got an answer (any status): counted for the whole process, so
// that a caller tells a service that answered nothing from one never heard.
void count_answer();
// The request got no answer at all: refused, unresolved, closed or reset.
bool went_unanswered(const py::error_already_set &error);
void bind_unreachable(py::module_ &m);

// One lookup's time budget (IDENTIFICATION_BUDGET), opened by each entry
// point of the client for the title it looks up (a query, an id); an inner
// entry point runs within the outer one's. Only the time of failed requests
// counts: a service that answers, however slowly, is never cut short. Once it
// is spent, every further request of the lookup fails at once and one French
// line says so.
class LookupBudget {
public:
    explicit LookupBudget(const std::string &title);
    ~LookupBudget();
    LookupBudget(const LookupBudget &) = delete;
    LookupBudget &operator=(const LookupBudget &) = delete;

private:
    bool owner_;
};

// The lookup under way on this thread: its title and a number of its own
// (0 outside any lookup).
struct LookupIdentity {
    std::string title;
    unsigned long long serial = 0;
};
const LookupIdentity &current_lookup();

// The time of one request, connection, retries, waits and body included;
// refuses to start when the lookup's budget is spent. A single attempt
// makes no retry: its first failure ends the request.
class ExchangeLimit {
public:
    ExchangeLimit(double timeout, bool single_attempt = false);
    ~ExchangeLimit();
    ExchangeLimit(const ExchangeLimit &) = delete;
    ExchangeLimit &operator=(const ExchangeLimit &) = delete;
    double remaining() const;
    // The request failed: its time counts against the lookup's budget.
    void failed() const;
    // A server answered one of its attempts, if only with a retried status.
    bool heard() const;

private:
    std::optional<double> saved_;
    bool saved_heard_;
    bool saved_single_;
    double start_;
};

// Reads a streamed response's body, decoded, up to MAX_RESPONSE_BYTES and
// within the request's time; past either, closes it and raises.
void read_bounded_body(py::handle response);

// The statuses that are retried, and that still mean failure once the
// retries are spent.
bool retried_status(long long status);

// A requests session: retry policy (3 retries, back-off 0.3 s, statuses
// 429/500/502/503/504, last answer handed back) on a pooling adapter
// mounted for https:// then http://.
py::object new_session();

// The browser-like request headers, in order.
py::dict request_headers();

// GET through `client.session` with `client.headers`, within the time limit
// named by `timeout_setting` and the body bound; params is None or a list of
// (name, value) pairs. Raises on network trouble, and at once for an address
// under the reserved .invalid domain (core::RuntimeError) or one that could
// not be reached lately (OSError). A request that got no answer or used up
// its time limit makes its address unreachable.
py::object get(py::handle client, const std::string &url, py::object params, const char *timeout_setting);

// Status code of a response.
long long status_of(py::handle response);
// The response body as text (requests' decoding).
std::string text_of_response(py::handle response);

// True for the failures that a fallback swallows (any Exception); a user
// interrupt and SystemExit go through.
bool swallowable(const py::error_already_set &error);

// Runs `body`; returns false when it failed with a swallowable error.
template <typename F>
bool attempt(F &&body) {
    try {
        body();
        return true;
    } catch (py::error_already_set &error) {
        if (!swallowable(error)) throw;
        return false;
    } catch (const std::exception &) {
        return false;
    }
}

// The HTML side: html.parser tree, element text, stripping, unescaping.
py::object parse_html(const std::string &page);
std::string element_text(py::handle element);          // all text inside, document order
std::string stripped_text(py::handle element);         // the same, stripped
std::string unescape(const std::string &text);         // html.unescape
py::object select_one(py::handle node, const char *selector);
py::list select(py::handle node, const char *selector);
// Attribute value as text; nullopt when the attribute is missing or None.
std::optional<std::string> attribute(py::handle element, const char *name);

// JSON reading with the host's truth rules: the first of `keys` whose value
// is present (not missing, None or empty) in the mapping, else `fallback`.
py::object first_present(py::handle mapping, std::initializer_list<const char *> keys,
                         py::object fallback);
// int(date[:4]) when the date has at least four characters and those are
// digits; None otherwise.
py::object year_of_date(py::handle date);

// Python's int() of a run of Unicode decimal digits; nullopt when it does not
// fit 64 bits (a page item carrying such a number is dropped).
std::optional<long long> to_integer(const std::string &digits);

// The network operations of CinezoClient, arguments already checked; each
// calls the client's other operations through the object.
py::list execute_raw_search(py::object client, const std::string &endpoint, py::str clean_q,
                            py::object target_year);
py::list search(py::object client, py::str query, py::object year, bool is_tv, bool all_passes);
py::object get_details(py::object client, py::int_ cinezo_id, bool is_tv, py::str fallback_title);
py::list get_tv_seasons_info(py::object client, py::int_ cinezo_id);
py::tuple map_absolute_episode(py::object client, py::int_ cinezo_id, py::int_ absolute_ep);

}  // namespace core::cinezo::net
