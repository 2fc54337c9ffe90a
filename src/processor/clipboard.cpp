/*
 * Chooses the command that writes to the clipboard, without running it. The platform is settled at
 * build time, and only outside Windows and macOS is the `found` callback asked; on_path has the
 * shape it expects.
 */
#include "processor/clipboard.h"

#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core::processor {

std::optional<ClipboardCommand> clipboard_command(
    const std::function<bool(std::string_view)> &found) {
#if defined(_WIN32)
    (void)found;
    // The two flags follow the struct's field order: through_shell, then utf16le.
    return ClipboardCommand{{"clip"}, true, true};
#elif defined(__APPLE__)
    (void)found;
    return ClipboardCommand{{"pbcopy"}, false, false};
#else
    if (found("wl-copy")) return ClipboardCommand{{"wl-copy"}, false, false};
    if (found("xclip")) return ClipboardCommand{{"xclip", "-selection", "clipboard"}, false, false};
    if (found("xsel")) return ClipboardCommand{{"xsel", "-b", "-i"}, false, false};
    return std::nullopt;
#endif
}

bool on_path(std::string_view name) {
#ifdef _WIN32
    (void)name;
    return false;
#else
    const char *path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view folders(path);
    while (true) {
        // PATH "/usr/bin::/bin" tries /usr/bin, then ".", then /bin; without a colon left, substr
        // takes the whole rest and the loop ends after it.
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        // An empty entry is the current folder, as the shell takes it.
        std::string candidate = folder.empty() ? std::string(".") : std::string(folder);
        candidate += '/';
        candidate += name;
        struct stat st {};
        // A folder can carry the execute bit too, hence the regular-file test.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        folders.remove_prefix(colon + 1);
    }
#endif
}

}  // namespace core::processor
