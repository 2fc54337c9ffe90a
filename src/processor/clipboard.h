// The clipboard command of the platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::processor {

struct ClipboardCommand {
    std::vector<std::string> argv;  // run directly, or as one line through the shell
    bool through_shell = false;
    bool utf16le = false;  // else UTF-8
};

// Windows: clip through the shell, UTF-16LE; macOS: pbcopy; elsewhere the
// first of wl-copy, xclip and xsel that `found` reports. None when none is found.
std::optional<ClipboardCommand> clipboard_command(
    const std::function<bool(std::string_view)> &found);

// An executable regular file of that name in one of the PATH folders.
bool on_path(std::string_view name);

}  // namespace core::processor
