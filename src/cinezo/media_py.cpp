/*
 * Builds the record type for one title, with two link functions that work from a record's own
 * fields. Both start from a base address held as a module attribute and read at each call, so a
 * changed address also shows on records that already exist. A record without a usable identifier
 * gives None instead of a link.
 */
#include <string>

#include "cinezo/client.h"
#include "cinezo/http.h"
#include "common/binding.h"
#include "common/dataclass.h"
#include "common/module_init.h"

namespace py = pybind11;
namespace dc = core::dc;

namespace {

py::object cinezo_url(py::object media) {
    py::object id = media.attr("cinezo_id");
    // The comparison is Python's, so an id of any size works; 0 and negative ids have no page.
    if (!(id > py::int_(0))) return py::none();
    const char *kind = core::truth(media.attr("is_tv")) ? "tv" : "movie";
    // With is_tv true and id 42 the base is followed by "tv/42", so the base has to end with a
    // slash.
    return py::str(core::cinezo::net::setting("WEB_BASE_URL") + kind + "/" +
                   py::str(id).cast<std::string>());
}

py::object imdb_url(py::object media) {
    py::object imdb_id = media.attr("imdb_id");
    if (imdb_id.is_none() || !core::truth(imdb_id)) return py::none();
    py::object base = core::module_attr("IMDB_TITLE_BASE_URL");
    return base + imdb_id;
}

}  // namespace

void bind_cinezo_media(py::module_ &m) {
    py::object media = dc::make(
        m, "CinezoMedia",
        {
            dc::required("cinezo_id", "int"),
            dc::with_default("is_tv", "bool", py::bool_(false)),
            dc::with_default("season", "Optional[int]", py::none()),
            dc::with_default("episode", "Optional[int]", py::none()),
            dc::with_default("imdb_id", "Optional[str]", py::none()),
            dc::with_default("title_fr", "str", py::str("")),
            dc::with_default("original_title", "str", py::str("")),
            dc::with_default("year", "Optional[int]", py::none()),
            dc::with_default("overview", "str", py::str("")),
            dc::fresh_list("genres", "List[str]"),
            dc::with_default("director", "Optional[str]", py::none()),
            dc::fresh_list("cast", "List[str]"),
        },
        {
            {"cinezo_url", py::cpp_function(&cinezo_url),
             "Page of the title on the service's web site, or None."},
            {"imdb_url", py::cpp_function(&imdb_url), "IMDb title page, or None."},
        });
    // A second name for the same class object, so isinstance holds through either one.
    m.attr("CinezoMovie") = media;
}
