// What bounds an exchange with the service: one time limit for the whole of
// a request (connection, retries, waits, headers and body), one time budget
// per lookup, and a body read up to a size, decompressed or not.
#include "cinezo/http.h"

#include "common/binding.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/module_init.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>

namespace core::cinezo::net {

using namespace pybind11::literals;

namespace {

// The end of the request under way on this thread, and the time that the
// failed requests of the lookup holding it have spent; none outside them.
thread_local std::optional<double> exchange_end;
// Whether a server answered any attempt of the request under way (a retried
// status counts: the server is there).
thread_local bool exchange_heard = false;
// Whether the request under way makes one attempt only.
thread_local bool exchange_single = false;
thread_local std::optional<double> budget_spent;
thread_local LookupIdentity lookup;
unsigned long long lookups_opened = 0;  // under the GIL
thread_local bool budget_reported = false;

bool budget_is_spent() { return budget_spent && *budget_spent >= limit("IDENTIFICATION_BUDGET"); }

double remaining_time() { return exchange_end ? *exchange_end - steady_now() : 0.0; }

// ETIMEDOUT makes it the host's TimeoutError.
core::FileError time_up(const std::string &message) { return core::FileError(ETIMEDOUT, "", message); }

constexpr const char *kRequestTimeUp = "Délai de la requête au service de métadonnées écoulé.";

// Before each read or write on a socket of the session: the socket may wait
// only for what is left of the request's time, so a server that sends one
// byte at a time cannot stretch the request.
void arm(py::handle sock) {
    if (!exchange_end) return;
    const double remaining = remaining_time();
    if (remaining <= 0) throw time_up(kRequestTimeUp);
    sock.attr("settimeout")(remaining);
}

// A socket class with the same layout as its base and armed reads and writes;
// the session's connections take it once connected.
py::object armed_socket_class(py::module_ &m, const char *name, py::object base,
                              std::initializer_list<const char *> operations) {
    py::dict namespace_;
    namespace_["__slots__"] = py::tuple();
    namespace_["__module__"] = m.attr("__name__");
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type))(
        name, py::make_tuple(base), namespace_);
    core::PlainClass armed(type);
    for (const char *operation : operations) {
        py::object inherited = base.attr(operation);
        armed.method(operation, [inherited](py::object self, py::args args, py::kwargs kwargs) {
            arm(self);
            return inherited(self, *args, **kwargs);
        });
    }
    m.attr(name) = type;
    return type;
}

void bind_armed_connections(py::module_ &m) {
    py::module_ socket = py::module_::import("socket");
    py::module_ ssl = py::module_::import("ssl");
    py::object plain = armed_socket_class(m, "_ArmedSocket", socket.attr("socket"),
                                          {"recv", "recv_into", "send", "sendall"});
    py::object secure = armed_socket_class(m, "_ArmedSSLSocket", ssl.attr("SSLSocket"),
                                           {"recv", "recv_into", "read", "send", "sendall", "write"});
    py::object plain_base = socket.attr("socket");
    py::object secure_base = ssl.attr("SSLSocket");

    py::module_ connection = py::module_::import("urllib3.connection");
    py::module_ pools = py::module_::import("urllib3.connectionpool");
    py::dict pool_classes;
    for (const char *scheme : {"http", "https"}) {
        const bool tls = std::string(scheme) == "https";
        py::object conn_base = connection.attr(tls ? "HTTPSConnection" : "HTTPConnection");
        const std::string conn_name = tls ? "_ArmedHTTPSConnection" : "_ArmedHTTPConnection";
        core::PlainClass conn(m, conn_name.c_str(), "Connexion dont les lectures respectent le délai de la requête.",
                              py::make_tuple(conn_base));
        conn.method("connect", [conn_base, plain, secure, plain_base, secure_base](py::object self) {
            if (exchange_end) {
                const double remaining = remaining_time();
                if (remaining <= 0) throw time_up(kRequestTimeUp);
                py::object timeout = self.attr("timeout");
                const bool number = PyFloat_Check(timeout.ptr()) || PyLong_Check(timeout.ptr());
                if (timeout.is_none() || (number && timeout.cast<double>() > remaining))
                    self.attr("timeout") = remaining;
            }
            conn_base.attr("connect")(self);
            py::object sock = self.attr("sock");
            py::object kind = py::type::of(sock);
            if (kind.is(plain_base)) sock.attr("__class__") = plain;
            else if (kind.is(secure_base)) sock.attr("__class__") = secure;
        });
        py::object conn_type = conn.finish();
        py::object pool_base = pools.attr(tls ? "HTTPSConnectionPool" : "HTTPConnectionPool");
        const std::string pool_name = tls ? "_ArmedHTTPSConnectionPool" : "_ArmedHTTPConnectionPool";
        core::PlainClass pool(m, pool_name.c_str(), "Réserve de connexions armées.", py::make_tuple(pool_base));
        pool.attr("ConnectionCls") = conn_type;
        pool_classes[scheme] = pool.finish();
    }

    // The adapter hands every pool it makes (proxies included) the armed classes.
    py::object adapter_base = py::module_::import("requests.adapters").attr("HTTPAdapter");
    core::PlainClass adapter(m, "_ArmedAdapter", "Adaptateur HTTP aux connexions armées.",
                             py::make_tuple(adapter_base));
    adapter.method("init_poolmanager",
                   [adapter_base, pool_classes](py::object self, py::args args, py::kwargs kwargs) {
                       adapter_base.attr("init_poolmanager")(self, *args, **kwargs);
                       self.attr("poolmanager").attr("pool_classes_by_scheme") = pool_classes.attr("copy")();
                   });
    adapter.method("proxy_manager_for",
                   [adapter_base, pool_classes](py::object self, py::args args, py::kwargs kwargs) {
                       py::object manager = adapter_base.attr("proxy_manager_for")(self, *args, **kwargs);
                       manager.attr("pool_classes_by_scheme") = pool_classes.attr("copy")();
                       return manager;
                   });
    adapter.finish();
}

void report_budget_spent() {
    if (budget_reported) return;
    budget_reported = true;
    const py::object budget = core::module_attr("IDENTIFICATION_BUDGET");
    warn(py::str("[!] Service de métadonnées : le temps accordé à cette identification ({:g} s) est "
                 "écoulé, les sources restantes sont ignorées.")
             .format(budget)
             .cast<std::string>());
}

}  // namespace

double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void warn(const std::string &line) {
    static const auto &console = core::kept([] { return core::make_module_console(); });
    console.attr("print")(py::str(line), "markup"_a = false, "highlight"_a = false);
}

double limit(const char *name) { return py::float_(core::module_attr(name)).cast<double>(); }

LookupBudget::LookupBudget(const std::string &title) : owner_(!budget_spent) {
    if (!owner_) return;
    budget_spent = 0.0;
    budget_reported = false;
    lookup = {title, ++lookups_opened};
}

LookupBudget::~LookupBudget() {
    if (!owner_) return;
    budget_spent.reset();
    lookup.serial = 0;
}

const LookupIdentity &current_lookup() { return lookup; }

ExchangeLimit::ExchangeLimit(double timeout, bool single_attempt)
    : saved_(exchange_end), saved_heard_(exchange_heard), saved_single_(exchange_single), start_(steady_now()) {
    if (budget_is_spent()) {
        report_budget_spent();
        throw time_up("Temps accordé à l'identification écoulé.");
    }
    exchange_end = start_ + timeout;
    exchange_heard = false;
    exchange_single = single_attempt;
}

ExchangeLimit::~ExchangeLimit() {
    exchange_end = saved_;
    exchange_heard = saved_heard_;
    exchange_single = saved_single_;
}

bool ExchangeLimit::heard() const { return exchange_heard; }

double ExchangeLimit::remaining() const { return remaining_time(); }

void ExchangeLimit::failed() const {
    if (budget_spent) *budget_spent += steady_now() - start_;
}

void read_bounded_body(py::handle response) {
    const long long bound = py::int_(core::module_attr("MAX_RESPONSE_BYTES")).cast<long long>();
    py::list chunks;
    long long total = 0;
    try {
        for (py::handle chunk : response.attr("iter_content")("chunk_size"_a = 65536)) {
            total += static_cast<long long>(py::len(chunk));
            if (total > bound)
                throw core::ValueError("Réponse du service de métadonnées trop volumineuse.");
            if (remaining_time() <= 0) throw time_up(kRequestTimeUp);
            chunks.append(chunk);
        }
    } catch (...) {
        response.attr("close")();
        throw;
    }
    response.attr("_content") = py::bytes("").attr("join")(chunks);
    response.attr("close")();
}

void bind_exchange_limits(py::module_ &m) {
    py::object retry = py::module_::import("urllib3.util.retry").attr("Retry");
    py::object max_retry_error = py::module_::import("urllib3.exceptions").attr("MaxRetryError");
    py::object response_error = py::module_::import("urllib3.exceptions").attr("ResponseError");
    core::PlainClass policy(m, "_RetryPolicy",
                            "Politique de reprise qui n'attend jamais au-delà du délai de la requête.",
                            py::make_tuple(retry));
    // No wait (back-off or Retry-After) past the request's end: a
    // "Retry-After: 3600" would block the caller for an hour; the request
    // fails and the next source is tried.
    policy.method(
        "sleep",
        [retry](py::object self, py::object response) {
            py::object wait = py::none();
            if (!response.is_none() && core::truth(self.attr("respect_retry_after_header")))
                wait = self.attr("get_retry_after")(response);
            if (wait.is_none()) wait = self.attr("get_backoff_time")();
            if (exchange_end && wait.cast<double>() >= remaining_time()) {
                // A wait past the request's end and past what is left of the
                // lookup's budget spends it: the service is not available within it.
                if (budget_spent && limit("IDENTIFICATION_BUDGET") - *budget_spent <= remaining_time())
                    budget_spent = std::numeric_limits<double>::infinity();
                throw time_up(py::str("Le service demande d'attendre {:g} s avant de réessayer, au-delà du "
                                      "délai de la requête.")
                                  .format(wait)
                                  .cast<std::string>());
            }
            return retry.attr("sleep")(self, response);
        },
        py::arg("response") = py::none());
    // Once the request's time is up, or after the one attempt of a request
    // that makes one, no new attempt starts; a retried status then comes back
    // as the last answer, as when retries run out.
    policy.method(
        "increment",
        [retry, max_retry_error, response_error](py::object self, py::object method, py::object url,
                                                 py::object response, py::object error, py::object pool,
                                                 py::object stacktrace) {
            if (!response.is_none()) exchange_heard = true;
            py::object next = retry.attr("increment")(self, method, url, response, error, pool, stacktrace);
            if (exchange_end && (exchange_single || remaining_time() <= 0)) {
                py::object reason = error.is_none() ? response_error(kRequestTimeUp) : error;
                core::raise_exception_object(max_retry_error(pool, url, reason));
            }
            return next;
        },
        py::arg("method") = py::none(), py::arg("url") = py::none(), py::arg("response") = py::none(),
        py::arg("error") = py::none(), py::arg("_pool") = py::none(), py::arg("_stacktrace") = py::none());
    policy.finish();
    bind_armed_connections(m);
}

}  // namespace core::cinezo::net
