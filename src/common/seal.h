// The seal of files this installation writes and later trusts (undo
// journals, unfinished-release markers): a keyed digest under a secret that
// only this installation holds. A download can carry any file, hidden ones
// included; one it carried never bears a seal that verifies.
#pragma once

#include <string>
#include <string_view>

namespace core::seal {

// This installation's data folder: "data" beside the `core` package, taken
// as imported (links not resolved, so a folder holding a link named `core`
// is an installation of its own). Made with mode 0700 when missing.
std::string data_folder();

// The secret kept in `folder` ("secret.key", 32 random bytes, mode 0600),
// made there once when missing; refused when it is not ours as
// files::read_own_small says, or has another size.
std::string secret_in(const std::string &folder);

// The keyed digest (HMAC-SHA256, 64 lowercase hex characters) of `payload`
// for `purpose` ("journal", "unfinished", ...) under this installation's
// secret: a digest made for one purpose never verifies for another.
std::string tag(std::string_view purpose, std::string_view payload);
// Whether `tag` is that digest, compared in constant time.
bool verify(std::string_view purpose, std::string_view payload, std::string_view tag);

// The same under a given secret, for the two above and for tests.
std::string tag_with(std::string_view secret, std::string_view purpose, std::string_view payload);

}  // namespace core::seal
