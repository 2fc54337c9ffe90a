// The one family of errors of the package, in plain C++ (no Python): logic
// code throws them, and the module start-up helper (CORE_MODULE) turns each
// into the matching Python exception, so no binding translates errors by hand.
// Their messages reach the user: write them in French.
//
//   throw core::ValueError("Aucune URL d'annonce : ...");     // ValueError
//   throw core::TypeError("Analyse : 'title' doit être ...");  // TypeError
//   throw core::RuntimeError("SHA-1 indisponible ...");        // RuntimeError
//   throw core::OverflowError("Durée trop grande ...");         // OverflowError
//   throw core::FileError(errno, path);
//       // the OSError subclass of the errno (FileNotFoundError, ...), with
//       // errno, a French reason and the path (bytes, shown as os.fsdecode would)
//   throw core::FileError(ENOENT, path, "Fichier introuvable : " + shown);
//       // the same subclass, carrying only the given message (and errno)
//   throw core::FileError(0, path, "« x » n'est ni un fichier ni un dossier.");
//       // a plain OSError carrying the message
//
// std::filesystem::filesystem_error is translated as FileError(code, path1).
// A message made from a Python text (a file name in it) keeps its
// undecodable bytes: core::args::error_from (common/args.h).
#pragma once

#include <stdexcept>
#include <string>

namespace core {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
    // A message that quotes a file name may hold its undecodable bytes, as
    // the carriers of core::args::CarriedText: the Python exception then
    // gives them back as the host's lone surrogates.
    Error(const std::string &message, bool carries_surrogates_)
        : std::runtime_error(message), carries_surrogates(carries_surrogates_) {}
    bool carries_surrogates = false;
};

struct ValueError : Error {
    using Error::Error;
};

struct TypeError : Error {
    using Error::Error;
};

struct RuntimeError : Error {
    using Error::Error;
};

struct OverflowError : Error {
    using Error::Error;
};

// A file-system failure: an errno (0 when the failure has none) and the path
// it concerns. When `message` is set it is what the user reads.
struct FileError : Error {
    FileError(int code, std::string path, std::string message = {}, bool carries_surrogates = false);
    int code;
    std::string path;
    std::string message;
};

// The French wording of an errno value, as an OSError shows it.
const char *french_reason(int code);

}  // namespace core
