// The addresses of the service that could not be reached, remembered for the
// whole process: the lookup that found one, and the lookups of the same title
// right after it, send it nothing more; the next title asks it again once,
// so an outage costs each title at most one failed request per address and a
// service that is back is used at once.
#include "cinezo/http.h"

#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"

#include <cerrno>
#include <map>

namespace core::cinezo::net {

using namespace pybind11::literals;

namespace {

// When and in which lookup an address last failed.
struct Outage {
    double since = 0;
    LookupIdentity lookup;
};

// Address key -> its outage. Read and written with the GIL held, as every
// request runs under it.
std::map<std::string, Outage> &unreachable() {
    static std::map<std::string, Outage> addresses;
    return addresses;
}

// Whether a request to an address in this outage is not to be sent: it failed
// in this very lookup, or lately in one of the same title.
bool still_refused(const Outage &outage) {
    const LookupIdentity &now = current_lookup();
    if (now.serial == 0) return false;
    if (outage.lookup.serial == now.serial) return true;
    return outage.lookup.title == now.title && steady_now() < outage.since + limit("UNREACHABLE_COOLDOWN");
}

long long &answers() {
    static long long count = 0;
    return count;
}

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

bool ask_unreachable(const Address &address) {
    auto &addresses = unreachable();
    auto found = addresses.find(address.key);
    if (found == addresses.end()) return false;
    if (still_refused(found->second))
        throw core::FileError(EHOSTUNREACH, "",
                              "Service de métadonnées injoignable (" + address.shown + ") : requête non envoyée.");
    // Asked again by this lookup: if that fails too, the rest of it sends nothing more.
    found->second.lookup = current_lookup();
    return true;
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
    auto &addresses = unreachable();
    // Within an outage (a second ask, or a request that was already under way) the line is not repeated.
    const bool new_outage = addresses.find(address.key) == addresses.end();
    addresses[address.key] = Outage{steady_now(), current_lookup()};
    if (new_outage) warn("[!] " + unreachable_faces(address, client, api_request) + " (" + address.shown + ").");
}

void forget_unreachable(const Address &address) { unreachable().erase(address.key); }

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
    m.def("_forget_unreachable", [] { unreachable().clear(); });
    // The requests that got an answer so far: a lookup after which the
    // number is unchanged never heard the service.
    m.def("_answered_requests", [] { return answers(); });
}

}  // namespace core::cinezo::net
