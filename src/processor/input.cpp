#include "processor/input.h"

#include "common/beneath.h"
#include "common/errors.h"
#include "common/videos.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace core::processor {

namespace {

// An input path whose status cannot be read: a missing one is refused as
// `missing` followed by the path, any other failure with its reason.
[[noreturn]] void refuse_unreachable(int code, const std::filesystem::path &path, const std::string &shown,
                                     const char *missing) {
    if (code == ENOENT || code == ENOTDIR) throw core::FileError(ENOENT, path.native(), missing + shown);
    throw core::FileError(code, path.native(), shown + " : " + core::french_reason(code));
}

// The status of an input path, refused as above when it cannot be read.
struct stat status_of(const std::filesystem::path &path, const std::string &shown, const char *missing) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) refuse_unreachable(errno, path, shown, missing);
    return info;
}

// The rest of the check, on the status of the file itself.
void check_file_status(const std::filesystem::path &path, const std::string &shown, const struct stat &info) {
    if (!S_ISREG(info.st_mode))
        throw core::FileError(S_ISDIR(info.st_mode) ? EISDIR : 0, path.native(),
                              "N'est pas un fichier ordinaire : " + shown);
    if (!core::videos::is_supported_video(path.filename().native()))
        throw core::ValueError("Le fichier '" + std::filesystem::path(shown).filename().string() +
                               "' n'est pas un conteneur vidéo pris en charge.");
}

}  // namespace

void check_input_file(const std::filesystem::path &path, const std::string &shown) {
    check_file_status(path, shown, status_of(path, shown, "Fichier introuvable : "));
}

void check_input_file_beneath(const std::filesystem::path &folder, const std::filesystem::path &path,
                              const std::string &shown) {
    struct stat info {};
    try {
        const core::files::Descriptor root = core::files::open_folder(folder.native());
        const core::files::HeldEntry entry = core::files::hold_beneath(root.fd, folder.native(), path.native());
        if (::fstatat(entry.folder.fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw core::FileError(errno, path.native());
    } catch (const core::FileError &e) {
        // A link on the way keeps its own line; any other failure is worded as the plain check words it.
        if (!e.message.empty()) throw;
        refuse_unreachable(e.code, path, shown, "Fichier introuvable : ");
    }
    if (S_ISLNK(info.st_mode)) core::files::refuse_link_on_the_way(path.native());
    check_file_status(path, shown, info);
}

void check_input_folder(const std::filesystem::path &path, const std::string &shown) {
    const struct stat info = status_of(path, shown, "Dossier introuvable : ");
    if (!S_ISDIR(info.st_mode)) throw core::FileError(ENOTDIR, path.native(), "N'est pas un dossier : " + shown);
}

}  // namespace core::processor
