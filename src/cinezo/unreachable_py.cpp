// The addresses of the service that could not be reached, remembered for the
// whole process: during their cool-down every request to them fails at once,
// so an outage costs the time of one failed request, not of every source of
// every lookup.
#include "cinezo/http.h"

#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"

#include <cerrno>
#include <map>

namespace core::cinezo::net {

using namespace pybind11::literals;

namespace {

// Address key -> when it was found unreachable. Read and written with the
// GIL held, as every request runs under it.
std::map<std::string, double> &unreachable_since() {
    static std::map<std::string, double> addresses;
    return addresses;
}

long long &answers() {
    static long long count = 0;
    return count;
}

bool cooling_down(double since) { return steady_now() < since + limit("UNREACHABLE_COOLDOWN"); }

}  // namespace

std::optional<Address> address_of(const std::string &url) {
    std::optional<Address> address;
    attempt([&] {
        py::object parts = py::module_::import("urllib.parse").attr("urlsplit")(url);
        py::object host = parts.attr("hostname");
        if (host.is_none()) return;
        const std::string scheme = py::str(parts.attr("scheme")).cast<std::string>();
        std::string name = py::str(host).cast<std::string>();
        if (name.find(':') != std::string::npos) name = "[" + name + "]";
        py::object port = parts.attr("port");  // ValueError for a port out of range
        const std::string default_port = scheme == "https" ? "443" : "80";
        const std::string port_text = port.is_none() ? default_port : py::str(port).cast<std::string>();
        address = Address{scheme + "://" + name + ":" + port_text,
                          port.is_none() ? name : name + ":" + port_text};
    });
    return address;
}

void refuse_if_unreachable(const Address &address) {
    auto &addresses = unreachable_since();
    auto found = addresses.find(address.key);
    if (found == addresses.end() || !cooling_down(found->second)) return;
    throw core::FileError(EHOSTUNREACH, "",
                          "Service de métadonnées injoignable (" + address.shown + ") : requête non envoyée.");
}

namespace {

// What the outage line names: the face of the service whose request got no
// answer, and the other one too when the client uses it at the same address.
std::string unreachable_faces(const Address &address, py::handle client, bool api_request) {
    bool shared = false;
    // The line is written while a request fails: nothing here may replace that failure.
    core::ordinary_error_of([&] {
        const bool api_in_use = api_request || core::truth(client.attr("api_key"));
        const std::string other_url =
            api_request ? setting("WEB_BASE_URL") : py::str(client.attr("base_url")).cast<std::string>();
        const std::optional<Address> other = address_of(other_url);
        shared = api_in_use && other && other->key == address.key;
    });
    if (shared)
        return "API et site web du service de métadonnées injoignables";
    return api_request ? "API du service de métadonnées injoignable" : "Site web du service de métadonnées injoignable";
}

}  // namespace

void remember_unreachable(const Address &address, py::handle client, bool api_request) {
    auto &addresses = unreachable_since();
    auto found = addresses.find(address.key);
    // Within a cool-down (a request that was already under way) the line is not repeated.
    const bool new_cool_down = found == addresses.end() || !cooling_down(found->second);
    addresses[address.key] = steady_now();
    if (new_cool_down) warn("[!] " + unreachable_faces(address, client, api_request) + " (" + address.shown + ").");
}

void forget_unreachable(const Address &address) { unreachable_since().erase(address.key); }

void count_answer() { ++answers(); }

bool went_unanswered(const py::error_already_set &error) {
    // Refused, unresolved, reset or closed before any answer: what requests
    // calls a connection error once the retries are spent. A TLS failure
    // reaches a server that answers, so it is not one.
    static const auto &exceptions = core::kept([] { return py::module_::import("requests.exceptions"); });
    return error.matches(exceptions.attr("ConnectionError")) && !error.matches(exceptions.attr("SSLError"));
}

void bind_unreachable(py::module_ &m) {
    // Tests start from a clean slate.
    m.def("_forget_unreachable", [] { unreachable_since().clear(); });
    // The requests that got an answer so far: a lookup after which the
    // number is unchanged never heard the service.
    m.def("_answered_requests", [] { return answers(); });
}

}  // namespace core::cinezo::net
