// The seal of files this installation writes and later trusts (undo
// journals, unfinished-release markers): a keyed digest under a secret that
// only the user running the program holds. A download can carry any file,
// hidden ones included; one it carried never bears a seal that verifies.
//
// The secret is found once, when a module that seals starts
// (find_at_module_start), and kept for the life of the process; the seal
// itself is plain C++ and never takes the GIL.
#pragma once

#include <string>
#include <string_view>

namespace core::seal {

// The user's own data folder for this program: "vexa-release-core" in
// $XDG_DATA_HOME, else in ~/.local/share ($HOME, else the home of the
// effective user's account). XDG_DATA_HOME counts only when it is an
// absolute path. Empty when no home is known.
std::string user_data_folder();

// The secret kept in `folder` ("secret.key", 32 random bytes, mode 0600),
// made there once when missing, with the folder (mode 0700, missing parents
// too). Refused (core::FileError, one French line naming it) unless the
// folder and the secret are ours alone: not a link, owned by the effective
// user, no access for group or others; a folder that cannot be made or
// written names the folder.
std::string secret_in(const std::string &folder);

// The secret to use with `folder` as secret_in says, where an earlier
// version kept its own in `legacy` ("secret.key" there): while `folder`
// has none yet, that one is copied in when it is ours alone as above, so
// the journals and markers it sealed stay valid; when `folder` cannot be
// made or written, that one is read where it lies. A legacy secret that is
// not ours alone is left out.
std::string find_secret(const std::string &folder, const std::string &legacy);

// Finds this installation's secret (user_data_folder(), the earlier place
// "data" beside the `core` package as imported) and keeps it, or keeps why
// there is none. Called from the body of each module that seals, with the
// GIL held, before the module is used: it asks Python for the package's
// place, then calls keep_secret.
void find_at_module_start();
// The plain part of it: find_secret(user_data_folder(), legacy) kept.
void keep_secret(const std::string &legacy);

// Refuses (core::FileError, one French line naming the folder or the file)
// when no secret could be kept: a real run calls it before any change.
void require_secret();

// The keyed digest (HMAC-SHA256, 64 lowercase hex characters) of `payload`
// for `purpose` ("journal", "unfinished", ...) under this installation's
// secret: a digest made for one purpose never verifies for another. Both
// refuse as require_secret does when there is no secret.
std::string tag(std::string_view purpose, std::string_view payload);
// Whether `tag` is that digest, compared in constant time.
bool verify(std::string_view purpose, std::string_view payload, std::string_view tag);

// `count` bytes from the system's random source; a failure names `what`
// they were for ("la clé de l'installation").
std::string random_bytes(size_t count, std::string_view what);
// `bytes` as lowercase hexadecimal digits.
std::string hex(std::string_view bytes);

// The same under a given secret, for the two above and for tests.
std::string tag_with(std::string_view secret, std::string_view purpose, std::string_view payload);

}  // namespace core::seal
