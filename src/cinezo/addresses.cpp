/*
 * Cuts the host out of a URL by text operations alone and tests its last label, without any name
 * lookup.
 */
#include "cinezo/addresses.h"

#include "common/strings.h"

#include <string>

namespace core::cinezo {

bool on_invalid_domain(std::string_view url) {
    const size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user information, so "a@b@host" leaves "host".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return false;  // an IP literal
    std::string host = core::str::ascii_lower(authority.substr(0, authority.find(':')));
    while (host.ends_with('.')) host.pop_back();
    // The leading dot keeps a name such as "notinvalid" from matching.
    return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace core::cinezo
