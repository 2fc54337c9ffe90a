#include "processor/input.h"

#include "common/errors.h"
#include "common/videos.h"

#include <sys/stat.h>

#include <cerrno>

namespace core::processor {

namespace {

// The status of an input path; a missing one is refused as `missing` followed by the path.
struct stat status_of(const std::filesystem::path &path, const std::string &shown, const char *missing) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) throw core::FileError(ENOENT, path.native(), missing + shown);
        throw core::FileError(code, path.native(), shown + " : " + core::french_reason(code));
    }
    return info;
}

}  // namespace

void check_input_file(const std::filesystem::path &path, const std::string &shown) {
    const struct stat info = status_of(path, shown, "Fichier introuvable : ");
    if (!S_ISREG(info.st_mode))
        throw core::FileError(S_ISDIR(info.st_mode) ? EISDIR : 0, path.native(),
                              "N'est pas un fichier ordinaire : " + shown);
    if (!core::videos::is_supported_video(path.filename().native()))
        throw core::ValueError("Le fichier '" + std::filesystem::path(shown).filename().string() +
                               "' n'est pas un conteneur vidéo pris en charge.");
}

void check_input_folder(const std::filesystem::path &path, const std::string &shown) {
    const struct stat info = status_of(path, shown, "Dossier introuvable : ");
    if (!S_ISDIR(info.st_mode)) throw core::FileError(ENOTDIR, path.native(), "N'est pas un dossier : " + shown);
}

}  // namespace core::processor
