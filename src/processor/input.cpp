#include "processor/input.h"

#include "common/errors.h"
#include "common/videos.h"

#include <sys/stat.h>

#include <cerrno>

namespace core::processor {

void check_input_file(const std::filesystem::path &path, const std::string &shown) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            throw core::FileError(ENOENT, path.native(), "Fichier introuvable : " + shown);
        throw core::FileError(code, path.native(), shown + " : " + core::french_reason(code));
    }
    if (!S_ISREG(info.st_mode))
        throw core::FileError(S_ISDIR(info.st_mode) ? EISDIR : 0, path.native(),
                              "N'est pas un fichier ordinaire : " + shown);
    if (!core::videos::is_supported_video(path.filename().native()))
        throw core::ValueError("Le fichier '" + std::filesystem::path(shown).filename().string() +
                               "' n'est pas un conteneur vidéo pris en charge.");
}

}  // namespace core::processor
