#include "cinezo/addresses.h"
#include "cinezo/client.h"
#include "common/args.h"
#include "common/module_init.h"

namespace py = pybind11;

namespace {

// CinezoClient's operations in the order the module defines them.
constexpr const char *kOperationOrder[] = {
    "__init__", "_strip_ext", "_normalize", "_phonetic_key", "_score_match",
    "extract_clean_title_and_year", "_execute_raw_search", "search", "search_movie",
    "get_details", "get_movie_details", "get_tv_seasons_info", "map_absolute_episode",
};

// The two halves bind their operations separately; re-setting them in the
// documented order makes the class namespace list them in that order.
void order_operations(py::object cls) {
    py::dict namespace_ = py::reinterpret_borrow<py::dict>(cls.attr("__dict__").attr("copy")());
    for (const char *name : kOperationOrder) {
        if (!namespace_.contains(name)) continue;
        py::object operation = namespace_[name];
        py::delattr(cls, name);
        py::setattr(cls, name, operation);
    }
}

}  // namespace

CORE_MODULE(cinezo, m) {
    // Host facilities, then the outside packages; a missing one fails the load.
    for (const char *name : {"html", "urllib.parse", "operator", "warnings", "dataclasses"})
        py::module_::import(name);
    for (const char *name : {"requests", "requests.adapters", "urllib3.util.retry", "bs4"})
        py::module_::import(name);

    // Service addresses, read when used: the launcher (or a test) may
    // point them at the real service by setting these attributes.
    m.attr("base_url") = "https://api.cinezo.invalid/3";
    m.attr("WEB_BASE_URL") = "https://www.cinezo.invalid/";
    m.attr("IMDB_TITLE_BASE_URL") = "https://www.imdb.com/title/";
    m.attr("WEB_SITE_NAME") = "Cinezo";
    // Tells the launcher that the addresses are still the placeholders.
    m.def(
        "on_invalid_domain",
        [](py::object url) { return core::cinezo::on_invalid_domain(core::args::text(url, "url")); },
        py::arg("url"));

    // Bounds of every exchange with the service, read when used: the time of
    // one request in seconds (whole exchange, retries included), the time of
    // one lookup (a search, a details or a seasons reading, all its sources
    // and retries), and the size of an answer's body once decompressed.
    m.attr("API_SEARCH_TIMEOUT") = 4.0;
    m.attr("API_TIMEOUT") = 5.0;
    m.attr("WEB_TIMEOUT") = 6.0;
    m.attr("IDENTIFICATION_BUDGET") = 30.0;
    // How long an address that could not be reached is not asked again by
    // lookups of the title that found it, and how long another title's ask
    // may take to connect to it.
    m.attr("UNREACHABLE_COOLDOWN") = 10.0;
    m.attr("UNREACHABLE_CONNECT_TIMEOUT") = 2.0;
    m.attr("MAX_RESPONSE_BYTES") = 8 * 1024 * 1024;

    // The class is published after the record type, as the module's last binding.
    CinezoClass cls(m, "CinezoClient", py::dynamic_attr());
    py::delattr(m, "CinezoClient");
    bind_cinezo_text(m, cls);
    bind_cinezo_media(m);
    bind_cinezo_network(m, cls);
    order_operations(cls);
    m.attr("CinezoClient") = cls;
}
