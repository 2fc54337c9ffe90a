// Rules on configured values that the processor checks before any work, in
// plain C++: each answers with the French reason of a refusal, or nothing.
// The reasons never quote the value (the announce URL holds the passkey).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core::processor {

// An announce URL a torrent client can use: absolute, scheme http, https or
// udp, a host, no blank or control character, not the example file's
// placeholder.
std::optional<std::string> announce_url_problem(std::string_view url);

// A release-team tag that can end a release name: no control character, no
// folder separator ("/", "\\"), and not only dots and hyphens once its
// surrounding blanks are stripped (".." would end a name in "x264-"). Other
// characters the name cannot hold become dots in it, as in a title. The
// empty tag is not refused: it stands for none.
std::optional<std::string> team_problem(std::string_view team);

}  // namespace core::processor
