// Python copies of the shared release-token sets, bound by each module that
// offers them.
#pragma once

#include <pybind11/pybind11.h>

namespace core::tokens {

class TokenSet;

pybind11::frozenset to_frozenset(const TokenSet &set);

// Binds `_TECH_TAGS` and `_VALID_EXTENSIONS` as frozensets on the module.
void bind_token_sets(pybind11::module_ &m);

}  // namespace core::tokens
