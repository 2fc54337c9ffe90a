// Structural health of a Matroska file, read from its EBML header and the
// declared size of its segment: cheap enough to run before every header edit.
#pragma once

#include <string>

namespace core::analyzer {

struct Health {
    bool healthy = false;
    std::string message;  // French, names the file
};

// `fs_path` is the path in the file system's encoding; `shown_name` is the
// name used in the message.
Health check_mkv(const std::string &fs_path, const std::string &shown_name);

}  // namespace core::analyzer
