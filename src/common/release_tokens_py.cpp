/*
 * Copies C++ token sets into Python frozensets, snapshots taken once when a module is bound.
 */
#include "common/release_tokens_binding.h"

#include "common/release_tokens.h"

namespace py = pybind11;

namespace core::tokens {

py::frozenset to_frozenset(const TokenSet &set) {
    py::list members;
    // The size is passed since a view need not end in a NUL.
    for (std::string_view member : set.ordered()) members.append(py::str(member.data(), member.size()));
    return py::frozenset(members);
}

void bind_token_sets(py::module_ &m) {
    m.attr("_TECH_TAGS") = to_frozenset(tech_tags());
    m.attr("_VALID_EXTENSIONS") = to_frozenset(valid_extensions());
}

}  // namespace core::tokens
