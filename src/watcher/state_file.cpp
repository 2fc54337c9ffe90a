#include "watcher/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace core::watcher {

namespace {

#ifdef _WIN32
constexpr std::string_view kLineSeparator = "\r\n";
#else
constexpr std::string_view kLineSeparator = "\n";
#endif

// First of the private-use code points that stand for U+D800..U+DFFF.
constexpr char32_t kCarrierBase = 0x10F800;

void append_escape(std::string &out, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
    out += buffer;
}

// Writes all of `data`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (c < 0x20) {
            append_escape(out, c);
            continue;
        }
        // F4 8F 80-BF 80-BF: U+10F800..U+10FFFF, a carried lone surrogate.
        if (c == 0xF4 && i + 3 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x8F &&
            static_cast<unsigned char>(text[i + 2]) >= 0xA0) {
            const char32_t cp = (char32_t(c & 0x07) << 18) |
                                (char32_t(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12) |
                                (char32_t(static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6) |
                                char32_t(static_cast<unsigned char>(text[i + 3]) & 0x3F);
            append_escape(out, static_cast<unsigned>(0xD800 + (cp - kCarrierBase)));
            i += 3;
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

std::string state_document(const std::vector<std::string> &items) {
    std::string out = "{";
    out += kLineSeparator;
    out += "  \"processed\": [";
    if (items.empty()) {
        out += "]";
    } else {
        for (size_t i = 0; i < items.size(); ++i) {
            out += kLineSeparator;
            out += "    ";
            out += items[i];
            if (i + 1 < items.size()) out += ",";
        }
        out += kLineSeparator;
        out += "  ]";
    }
    out += kLineSeparator;
    out += "}";
    return out;
}

std::string local_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

bool append_to_file(const std::string &path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, text);
    return ::close(fd) == 0 && written;
}

}  // namespace core::watcher
