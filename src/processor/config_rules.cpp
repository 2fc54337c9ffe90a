/*
 * Judges two configured strings and gives the first reason to refuse each, or nullopt when it
 * passes. The announce URL is taken from the outside in: forbidden characters, scheme, then the
 * authority, which host_of splits into host and port. The team tag is stripped, then put through
 * the release name's own letter rules to see whether anything but separators would be left.
 */
#include "processor/config_rules.h"

#include "common/strings.h"
#include "common/unicode.h"
#include "common/vexa_names.h"

#include <algorithm>

namespace core::processor {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The host of "//authority": user information and port removed, IPv6
// brackets kept; nothing when the port is not a number a socket can take.
std::optional<std::string> host_of(std::string_view authority) {
    // User information goes first, up to the last "@", so that its own colon is not taken for the
    // port's: "me:pw@host:80" leaves "host:80".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    // Colons inside brackets belong to the address: "[::1]:6969" gives host "[::1]" and port
    // "6969", while "[::1]x" is refused.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // The digit and length tests come before std::stoi, which would throw on no digits or on a
    // number too big for an int. "65536" passes them and falls to the next test; an empty port, as
    // in "host:", is accepted.
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit) || port.size() > 5) return std::nullopt;
    if (!port.empty() && std::stoi(std::string(port)) > 65535) return std::nullopt;
    return std::string(host);
}

}  // namespace

std::optional<std::string> announce_url_problem(std::string_view url) {
    if (core::str::has_control_character(url) ||
        std::any_of(url.begin(), url.end(), [](char c) { return c == ' '; }))
        return "elle contient un blanc ou un caractère de contrôle";
    size_t colon = url.find(':');
    // The colon > 0 test also guarantees that url[0] exists.
    bool has_scheme = colon != std::string_view::npos && colon > 0 && is_ascii_alpha(url[0]) &&
                      std::all_of(url.begin(), url.begin() + colon, [](char c) {
                          return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
                      });
    if (!has_scheme || url.substr(colon + 1, 2) != "//")
        return "ce n'est pas une URL complète (elle doit commencer par http://, https:// ou udp://)";
    std::string scheme = core::str::ascii_lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "udp")
        return "son protocole doit être http, https ou udp";
    std::string_view rest = url.substr(colon + 3);
    std::optional<std::string> host = host_of(rest.substr(0, rest.find_first_of("/?#")));
    if (!host) return "son port n'est pas un numéro de port valide";
    if (host->empty() || *host == "[]") return "le nom du tracker (hôte) manque";
    if (core::str::ascii_lower(*host) == "tracker.example.invalid" || url.find("YOUR_PASSKEY") != std::string_view::npos)
        return "c'est encore l'exemple de config.example.yaml : mettez l'URL d'annonce de votre compte Vexa";
    return std::nullopt;
}

std::optional<std::string> team_problem(std::string_view team) {
    // Tested before stripping, so that a control character at either end is refused and not
    // quietly trimmed away.
    if (core::str::has_control_character(team)) return "il contient un caractère de contrôle";
    std::string trimmed = core::uni::strip(team);
    if (trimmed.empty()) return std::nullopt;
    // The name writes any other character as a dot; a folder separator is refused outright.
    for (char c : {'/', '\\'})
        if (trimmed.find(c) != std::string::npos)
            return std::string("il contient « ") + c + " », un séparateur de dossiers";
    const auto separator = [](char32_t c) { return c == U'.' || c == U'-'; };
    std::u32string rest = core::uni::to_u32(trimmed);
    std::erase_if(rest, separator);
    if (rest.empty()) return "il ne contient que des points ou des tirets";
    // What the name keeps of it, by the name's own rule: "___" or an emoji would leave no team.
    std::u32string kept = core::vexa::admitted_only(core::vexa::latin_ascii(core::vexa::latin_letters(rest)));
    // Separators are removed a second time because the characters a name cannot hold may have come
    // back as dots.
    std::erase_if(kept, separator);
    if (kept.empty()) return "un nom de release n'en garderait que des points";
    return std::nullopt;
}

}  // namespace core::processor
