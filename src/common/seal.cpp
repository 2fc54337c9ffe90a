#include "common/seal.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/errors.h"
#include "common/files.h"

namespace core::seal {

namespace {

constexpr size_t kSecretBytes = 32;

std::string random_bytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t done = 0; done < count;) {
        ssize_t got = getrandom(bytes.data() + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw core::RuntimeError("Impossible d'obtenir des octets aléatoires pour la clé de l'installation.");
        done += size_t(got);
    }
    return bytes;
}

std::string checked_secret(const std::string &path) {
    std::string secret = core::files::read_own_small(path, 4 * kSecretBytes);
    if (secret.size() != kSecretBytes)
        throw core::FileError(0, path, "La clé de l'installation « " + path + " » est abîmée : retirez-la, une autre sera faite.");
    return secret;
}

// Written under a temporary name, then linked to its own name: two processes
// that make it at once end up with the same secret, never half a file.
void make_secret(const std::string &path) {
    core::files::Temporary temp = core::files::create_beside(path);
    try {
        const std::string secret = random_bytes(kSecretBytes);
        if (fchmod(temp.file.fd, 0600) != 0 || write(temp.file.fd, secret.data(), secret.size()) != ssize_t(secret.size()) ||
            fsync(temp.file.fd) != 0)
            throw core::FileError(errno, path);
        if (link(temp.path.c_str(), path.c_str()) != 0 && errno != EEXIST) throw core::FileError(errno, path);
    } catch (...) {
        unlink(temp.path.c_str());
        throw;
    }
    unlink(temp.path.c_str());
}

std::string hex(const unsigned char *bytes, size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

const std::string &installation_secret() {
    static std::once_flag once;
    static std::string secret;
    std::call_once(once, [] { secret = secret_in(data_folder()); });
    return secret;
}

}  // namespace

std::string secret_in(const std::string &folder) {
    const std::string path = folder + "/secret.key";
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw core::FileError(errno, path);
        make_secret(path);
    }
    return checked_secret(path);
}

std::string tag_with(std::string_view secret, std::string_view purpose, std::string_view payload) {
    std::string message;
    message.reserve(purpose.size() + 1 + payload.size());
    message.append(purpose).push_back('\0');
    message.append(payload);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char *>(message.data()),
              message.size(), digest, &length))
        throw core::RuntimeError("Le sceau HMAC-SHA256 est indisponible (OpenSSL).");
    return hex(digest, length);
}

std::string tag(std::string_view purpose, std::string_view payload) {
    return tag_with(installation_secret(), purpose, payload);
}

bool verify(std::string_view purpose, std::string_view payload, std::string_view given) {
    const std::string expected = tag(purpose, payload);
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace core::seal
