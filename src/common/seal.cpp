/*
 * Finds or makes this user's secret key, then computes and checks keyed digests with it.
 * keep_secret runs first: it stores either the secret or the reason there is none in file-level
 * variables, which require_secret then reports to callers. tag and verify go through
 * installation_secret, so they throw until a secret is kept. find_secret prefers the user's data
 * folder, seeds it from the legacy secret when it holds none, and reads the legacy one in place
 * only when that folder cannot be made or written.
 */
#include "common/seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "common/files.h"

namespace core::seal {

namespace {

constexpr size_t kSecretBytes = 32;
constexpr const char kFolderName[] = "vexa-release-core";
constexpr const char kSecretName[] = "secret.key";

// What the module found at its start: the secret, or why there is none.
// Written once, with the GIL held, before any thread uses the module.
bool looked = false;
std::string kept_secret;
std::optional<core::FileError> kept_failure;

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// `folder` as lstat sees it, refused unless it is a folder of ours alone.
void require_private_folder(const std::string &folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) throw core::FileError(errno, folder);
    const std::string kept_out = " : la clé de l'installation n'y est pas gardée";
    // Tested ahead of the folder test, since lstat reports a link as itself and the next message
    // would call a link to a folder no folder.
    if (S_ISLNK(st.st_mode))
        throw core::FileError(ELOOP, folder, "« " + folder + " » est un lien symbolique" + kept_out + ".");
    if (!S_ISDIR(st.st_mode))
        throw core::FileError(ENOTDIR, folder, "« " + folder + " » n'est pas un dossier" + kept_out + ".");
    if (st.st_uid != geteuid())
        throw core::FileError(EPERM, folder, "« " + folder + " » appartient à un autre utilisateur" + kept_out + ".");
    // 0750 & 077 leaves 050 and is refused; 0700 leaves nothing.
    if (st.st_mode & 077)
        throw core::FileError(EPERM, folder,
                              "« " + folder + " » est ouvert à d'autres utilisateurs (mode " + mode_text(st.st_mode) +
                                  ")" + kept_out + " ; faites « chmod 700 » sur ce dossier.");
}

std::string checked_secret(const std::string &path) {
    struct stat st {};
    // Looked at here only for a message that gives the mode; a missing file or one of another kind
    // is left to read_own_small.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
        throw core::FileError(EPERM, path,
                              "La clé de l'installation « " + path + " » est lisible par d'autres utilisateurs (mode " +
                                  mode_text(st.st_mode) + ") : elle n'est pas utilisée ; retirez-la, une autre sera faite.");
    // The limit is 128 bytes, not 32, so that a file of 40 bytes is read whole and the size check
    // below calls it damaged.
    std::string secret = core::files::read_own_small(path, 4 * kSecretBytes);
    if (secret.size() != kSecretBytes)
        throw core::FileError(0, path, "La clé de l'installation « " + path + " » est abîmée : retirez-la, une autre sera faite.");
    return secret;
}

// The secret an earlier version kept in `legacy`, when it is ours alone.
std::optional<std::string> legacy_secret(const std::string &legacy) {
    if (legacy.empty()) return std::nullopt;
    try {
        require_private_folder(legacy);
        return checked_secret(legacy + "/" + kSecretName);
    } catch (const core::FileError &) {
        return std::nullopt;
    }
}

// `folder` made when missing, with its missing parents (mode 0700); false
// with errno set when it cannot be.
bool make_folder(const std::string &folder) {
    // "/a/b" makes "/a", then "/a/b"; the search starts at 1 to skip the leading slash. A name
    // that exists passes even when it is not a folder, so the caller still needs
    // require_private_folder.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// The secret written at `path` (the legacy one when there is one, else a new
// one), flushed to disk; 0 once `path` holds a secret (another process may
// have placed its own first: both then use that one), else the errno.
int place_secret(const std::string &path, const std::string &legacy) {
    const std::optional<std::string> old = legacy_secret(legacy);
    try {
        core::files::write_durably_to_free_name(path, old ? *old : random_bytes(kSecretBytes, "la clé de l'installation"), 0600);
    } catch (const core::FileError &e) {
        // 0 means success to the caller, so an error without a number becomes EIO.
        if (e.code != EEXIST) return e.code != 0 ? e.code : EIO;
    }
    return 0;
}

core::FileError cannot_keep(const std::string &folder, int code) {
    if (folder.empty())
        return core::FileError(ENOENT, folder,
                               "La clé de l'installation n'a pas de dossier : ni XDG_DATA_HOME ni HOME ne désignent un "
                               "dossier de données.");
    return core::FileError(code, folder,
                           "La clé de l'installation ne peut pas être gardée dans « " + folder + " » (" +
                               core::french_reason(code) +
                               ") : rendez ce dossier accessible en écriture, ou choisissez-en un autre avec "
                               "XDG_DATA_HOME.");
}

const std::string &installation_secret() {
    // Must come first: without it a failed search would have digests made under an empty key.
    require_secret();
    return kept_secret;
}

// An absolute path from the environment, else empty.
std::string absolute_from(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string account_home() {
    std::vector<char> buffer(16384);
    struct passwd entry {}, *found = nullptr;
    // getpwuid_r returns 0 with a null `found` when the user has no entry. pw_dir points into
    // `buffer`, so it is copied into the returned string before that goes away.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

}  // namespace

std::string random_bytes(size_t count, std::string_view what) {
    std::string bytes(count, '\0');
    for (size_t done = 0; done < count;) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `done`.
        ssize_t got = getrandom(bytes.data() + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw core::RuntimeError("Impossible d'obtenir des octets aléatoires pour " + std::string(what) + ".");
        done += size_t(got);
    }
    return bytes;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // char may be signed: without the cast a byte such as 0xAB would be negative and index
        // outside `digits`. With it the byte gives "ab".
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 15];
    }
    return text;
}

std::string user_data_folder() {
    std::string base = absolute_from("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = absolute_from("HOME");
        if (home.empty()) home = account_home();
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A base of "/" is dropped so the result starts with one slash, not two.
    return (base == "/" ? "" : base) + "/" + kFolderName;
}

std::string find_secret(const std::string &folder, const std::string &legacy) {
    const std::string path = folder + "/" + kSecretName;
    int failed = 0;
    if (folder.empty()) {
        failed = ENOENT;
    } else if (!make_folder(folder)) {
        failed = errno;
    } else {
        // Throws straight out, so a folder open to others is refused even when a usable legacy
        // secret exists.
        require_private_folder(folder);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) throw core::FileError(errno, path);
            failed = place_secret(path, legacy);
        }
    }
    if (failed != 0) {
        if (std::optional<std::string> old = legacy_secret(legacy)) return *old;
        throw cannot_keep(folder, failed);
    }
    // Read back from disk even after place_secret, so a process that lost the race takes the
    // secret the other one wrote.
    return checked_secret(path);
}

std::string secret_in(const std::string &folder) { return find_secret(folder, {}); }

void keep_secret(const std::string &legacy) {
    // Set before the search, so require_secret can tell a search that failed from one never made.
    looked = true;
    kept_secret.clear();
    kept_failure.reset();
    try {
        kept_secret = find_secret(user_data_folder(), legacy);
    } catch (const core::FileError &e) {
        kept_failure = e;
    } catch (const core::Error &e) {
        // Any other core::Error becomes a FileError with code 0, so require_secret has a single
        // stored type to throw.
        kept_failure = core::FileError(0, {}, e.what());
    }
}

void require_secret() {
    if (kept_failure) throw *kept_failure;
    if (!looked) throw core::RuntimeError("La clé de l'installation n'a pas été cherchée au démarrage du module.");
}

std::string tag_with(std::string_view secret, std::string_view purpose, std::string_view payload) {
    std::string message;
    message.reserve(purpose.size() + 1 + payload.size());
    // The NUL marks where the purpose ends: "ab" with "c" and "a" with "bc" would otherwise give
    // the same message and digest.
    message.append(purpose).push_back('\0');
    message.append(payload);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char *>(message.data()),
              message.size(), digest, &length))
        throw core::RuntimeError("Le sceau HMAC-SHA256 est indisponible (OpenSSL).");
    return hex(std::string_view(reinterpret_cast<const char *>(digest), length));
}

std::string tag(std::string_view purpose, std::string_view payload) {
    return tag_with(installation_secret(), purpose, payload);
}

bool verify(std::string_view purpose, std::string_view payload, std::string_view given) {
    const std::string expected = tag(purpose, payload);
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // sides.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace core::seal
