// What an address of the service says before any request is made.
#pragma once

#include <string_view>

namespace core::cinezo {

// Whether the URL's host lies under the reserved top-level domain "invalid"
// (RFC 6761), which never resolves: the built-in placeholder addresses.
bool on_invalid_domain(std::string_view url);

}  // namespace core::cinezo
