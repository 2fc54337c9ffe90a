#include "cinezo/http.h"

#include "cinezo/addresses.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"
#include "common/regex.h"
#include "common/unicode.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace core::cinezo::net {

using namespace pybind11::literals;

std::string setting(const char *name) {
    return py::str(core::module_attr(name)).cast<std::string>();
}

namespace {

// urllib3 writes request URLs into its log records (retries, debug lines);
// the API key travels in the query string, so its value is masked there.
void hide_api_key_in_logs() {
    static bool installed = false;
    if (installed) return;
    py::cpp_function mask([](py::object record) {
        static const core::re::Regex key_value(R"((api_key=)[^&\s'"]*)");
        const std::string message = py::str(record.attr("getMessage")()).cast<std::string>();
        if (key_value.contains(message)) {
            record.attr("msg") = py::str(key_value.sub("\\g<1>***", message));
            record.attr("args") = py::tuple();
        }
        return true;
    });
    py::object get_logger = py::module_::import("logging").attr("getLogger");
    for (const char *name : {"urllib3.connectionpool", "urllib3.util.retry"})
        get_logger(name).attr("addFilter")(mask);
    installed = true;
}

}  // namespace

constexpr long long kRetriedStatuses[] = {429, 500, 502, 503, 504};

bool retried_status(long long status) {
    return std::find(std::begin(kRetriedStatuses), std::end(kRetriedStatuses), status) !=
           std::end(kRetriedStatuses);
}

py::object new_session() {
    hide_api_key_in_logs();
    py::tuple retried(std::size(kRetriedStatuses));
    for (size_t i = 0; i < std::size(kRetriedStatuses); ++i) retried[i] = py::int_(kRetriedStatuses[i]);
    py::object retry = core::module_attr("_RetryPolicy")(
        "total"_a = 3, "backoff_factor"_a = 0.3,
        "status_forcelist"_a = retried,
        "raise_on_status"_a = false);
    py::object adapter = core::module_attr("_ArmedAdapter")(
        "max_retries"_a = retry, "pool_connections"_a = 10, "pool_maxsize"_a = 10);
    py::object session = py::module_::import("requests").attr("Session")();
    // requests puts the session's own headers first on the wire; without its
    // User-Agent and Accept, the browser headers of each request go out in order.
    for (const char *name : {"User-Agent", "Accept"}) session.attr("headers").attr("pop")(name, py::none());
    session.attr("mount")("https://", adapter);
    session.attr("mount")("http://", adapter);
    return session;
}

py::dict request_headers() {
    py::dict headers;
    headers["User-Agent"] =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36";
    headers["Accept-Language"] = "fr-FR,fr;q=0.9,en-US;q=0.8,en;q=0.7";
    headers["Accept"] =
        "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";
    headers["Referer"] = setting("WEB_BASE_URL");
    headers["Sec-Ch-Ua"] = R"("Chromium";v="124", "Google Chrome";v="124", "Not-A.Brand";v="99")";
    headers["Sec-Ch-Ua-Mobile"] = "?0";
    headers["Sec-Ch-Ua-Platform"] = R"("Windows")";
    headers["Sec-Fetch-Dest"] = "document";
    headers["Sec-Fetch-Mode"] = "navigate";
    headers["Sec-Fetch-Site"] = "same-origin";
    headers["Sec-Fetch-User"] = "?1";
    return headers;
}

py::object get(py::handle client, const std::string &url, py::object params, const char *timeout_setting) {
    // The placeholder addresses never resolve: fail at once, not after every retry and back-off.
    if (on_invalid_domain(url))
        throw core::RuntimeError("Adresse du service non configurée (domaine .invalid) : aucune requête envoyée.");
    const std::optional<Address> address = address_of(url);
    const bool asked_again = address && ask_unreachable(*address);
    ExchangeLimit exchange(limit(timeout_setting), asked_again);
    bool answered = false;
    try {
        const double remaining = std::max(exchange.remaining(), 0.001);
        // An address that failed lately gets a short time to connect; a service that answers, however slowly, is waited for.
        py::object timeout = asked_again
                                  ? py::object(py::make_tuple(std::min(limit("UNREACHABLE_CONNECT_TIMEOUT"), remaining), remaining))
                                  : py::object(py::float_(remaining));
        // Streamed, so that the body is read within the bounds.
        py::object response = client.attr("session").attr("get")(
            url, "params"_a = params, "headers"_a = client.attr("headers"),
            "timeout"_a = timeout, "stream"_a = true);
        answered = true;
        count_answer();
        read_bounded_body(response);
        if (retried_status(status_of(response))) exchange.failed();
        if (address) forget_unreachable(*address);
        return response;
    } catch (...) {
        exchange.failed();
        py::error_already_set error = core::current_error();
        // A connection that a server closes once is absorbed by the retries:
        // only a request that got no answer at all, or whose whole time ran
        // out, marks the address.
        const bool unreachable =
            exchange.remaining() <= 0 || (!answered && !exchange.heard() && went_unanswered(error));
        if (address && core::is_ordinary(error) && unreachable)
            remember_unreachable(*address, client, std::string_view(timeout_setting).starts_with("API"));
        throw error;
    }
}

long long status_of(py::handle response) {
    return response.attr("status_code").cast<long long>();
}

std::string text_of_response(py::handle response) {
    return response.attr("text").cast<std::string>();
}

bool swallowable(const py::error_already_set &error) {
    return error.matches(PyExc_Exception);
}

py::object parse_html(const std::string &page) {
    // bs4 warns about markup that looks like a URL or a file name; the
    // client prints nothing, so those warnings are silenced here.
    py::module_ warnings = py::module_::import("warnings");
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    py::object soup;
    try {
        warnings.attr("simplefilter")("ignore");
        soup = py::module_::import("bs4").attr("BeautifulSoup")(py::str(page), "html.parser");
    } catch (...) {
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    return soup;
}

std::string element_text(py::handle element) {
    return element.attr("get_text")().cast<std::string>();
}

std::string stripped_text(py::handle element) {
    return core::uni::strip(element_text(element));
}

std::string unescape(const std::string &text) {
    return py::module_::import("html").attr("unescape")(py::str(text)).cast<std::string>();
}

py::object select_one(py::handle node, const char *selector) {
    return node.attr("select_one")(selector);
}

py::list select(py::handle node, const char *selector) {
    return py::list(node.attr("select")(selector));
}

std::optional<std::string> attribute(py::handle element, const char *name) {
    py::object value = element.attr("get")(name);
    if (value.is_none()) return std::nullopt;
    if (py::isinstance<py::list>(value))  // multi-valued attributes come as lists
        return py::str(" ").attr("join")(value).cast<std::string>();
    return py::str(value).cast<std::string>();
}

py::object first_present(py::handle mapping, std::initializer_list<const char *> keys,
                         py::object fallback) {
    py::object getter = mapping.attr("get");
    for (const char *key : keys) {
        py::object value = getter(key);
        if (core::truth(value)) return value;
    }
    return fallback;
}

py::object year_of_date(py::handle date) {
    if (py::len(date) < 4) return py::none();
    py::object head = date[py::slice(0, 4, 1)];
    if (!core::truth(head.attr("isdigit")())) return py::none();
    return py::int_(head);
}

std::optional<long long> to_integer(const std::string &digits) {
    const py::int_ value{py::str(digits)};
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return number;
}

}  // namespace core::cinezo::net
