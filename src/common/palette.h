// The one colour palette of the console screens: hex colours that rich
// accepts inside styles and markup tags. The menus, the release processor
// and the folder watcher each bind these values as module constants.
#pragma once

namespace core::palette {

inline constexpr const char *C_PRIMARY = "#3b82f6";
inline constexpr const char *C_BLUE = "#60a5fa";
inline constexpr const char *C_GREEN = "#10b981";
inline constexpr const char *C_YELLOW = "#f59e0b";
inline constexpr const char *C_MUTED = "#9ca3af";
inline constexpr const char *C_DARK = "#4b5563";
inline constexpr const char *C_BORDER = "#374151";
inline constexpr const char *C_BG_BLUE = "#1e3a8a";
inline constexpr const char *C_RED = "#ef4444";
inline constexpr const char *C_WHITE = "#f3f4f6";

}  // namespace core::palette
