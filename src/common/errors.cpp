/*
 * Builds the text of file-system errors and words errno values in French. A FileError shows the
 * message it was given or, when that is empty, the path followed by french_reason of its code.
 */
#include "common/errors.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace core {

// The base class is initialised before the members, so path_ and message_ are still whole when the
// text is made. ENOENT on "/a" reads "/a : Fichier ou dossier introuvable".
FileError::FileError(int code_, std::string path_, std::string message_, bool carries_surrogates_)
    : Error(message_.empty() ? path_ + " : " + french_reason(code_) : message_, carries_surrogates_),
      code(code_),
      path(std::move(path_)),
      message(std::move(message_)) {}

const char *french_reason(int code) {
    switch (code) {
        case ENOENT: return "Fichier ou dossier introuvable";
        case EACCES:
        case EPERM: return "Permission refusée";
        case EISDIR: return "Est un dossier";
        case ENOTDIR: return "N'est pas un dossier";
        case EEXIST: return "Le fichier existe déjà";
        case ENOSPC: return "Plus de place sur le disque";
        case EDQUOT: return "Quota de disque dépassé";
        case EROFS: return "Système de fichiers en lecture seule";
        case EIO: return "Erreur d'entrée/sortie";
        case ENAMETOOLONG: return "Nom de fichier trop long";
        case ELOOP: return "Trop de niveaux de liens symboliques";
        case EMFILE:
        case ENFILE: return "Trop de fichiers ouverts";
        case EXDEV: return "Lien entre systèmes de fichiers différents";
        case ENOTEMPTY: return "Dossier non vide";
        case EBUSY: return "Ressource occupée";
        case ETXTBSY: return "Fichier texte occupé";
        case EFBIG: return "Fichier trop volumineux";
        case EINVAL: return "Argument invalide";
        // The system's own wording, in the locale's language; a later strerror call may overwrite
        // it, so copy it at once.
        default: return std::strerror(code);
    }
}

}  // namespace core
