/*
 * Lays out and stores the watcher's state and error log. Text is escaped first, by json_string for
 * the state and log_text for the log, then assembled by state_document or log_entry_text, and only
 * then written. Reading and writing both pass through open_side_folder, and the file is then
 * reached relative to that open descriptor, so the folder that was checked is the folder that is
 * used. State faults are thrown, whereas log faults are returned as a LogRefusal.
 */
#include "watcher/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/errors.h"
#include "common/files.h"
#include "common/folder_walk.h"
#include "common/strings.h"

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

// The lone surrogate that the four bytes at `at` carry, if they carry one:
// F4 8F A0-BF 80-BF, the code points U+10F800..U+10FFFF that stand for
// U+D800..U+DFFF.
std::optional<unsigned> carried_surrogate(std::string_view text, size_t at) {
    // A third byte below A0 would be a code point under kCarrierBase, which carries nothing and
    // stays ordinary text.
    if (at + 3 >= text.size() || static_cast<unsigned char>(text[at]) != 0xF4 ||
        static_cast<unsigned char>(text[at + 1]) != 0x8F || static_cast<unsigned char>(text[at + 2]) < 0xA0)
        return std::nullopt;
    // F4 8F B2 80 gives U+10FC80, which lies 0x480 above the base, hence U+DC80.
    const char32_t cp = 0x10F000 | (char32_t(static_cast<unsigned char>(text[at + 2]) & 0x3F) << 6) |
                        char32_t(static_cast<unsigned char>(text[at + 3]) & 0x3F);
    return static_cast<unsigned>(0xD800 + (cp - kCarrierBase));
}

// Writes all of `data`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
    // A short write leaves the rest for the next turn: 60 bytes taken out of 100 leave 40. On
    // failure errno is left as write set it, for append_log_entry to report.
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
        // Each `continue` here goes on with the for loop, so only characters without a short
        // escape reach the tests below.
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
        if (const std::optional<unsigned> surrogate = carried_surrogate(text, i)) {
            append_escape(out, *surrogate);
            // Three more bytes are skipped here and the loop's own step passes the fourth.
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
    // An empty list stays "[]" on one line, as json.dumps writes it even with an indent.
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
    // The _r form fills our own struct, where localtime would share a static one between threads.
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            // Doubled so that a backslash already in the text cannot be taken for the start of an
            // escape added here.
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // E2 80 A8 and E2 80 A9: U+2028 and U+2029, which some readers break lines at.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (const std::optional<unsigned> surrogate = carried_surrogate(text, i)) {
            char buffer[8];
            // An undecodable byte is its surrogateescape surrogate, U+DC80..U+DCFF.
            if (*surrogate >= 0xDC80 && *surrogate <= 0xDCFF)
                std::snprintf(buffer, sizeof buffer, "\\x%02x", *surrogate - 0xDC00);
            else
                std::snprintf(buffer, sizeof buffer, "\\u%04x", *surrogate);
            out += buffer;
            i += 3;
            continue;
        }
        out += static_cast<char>(c);
    }
    // Run last, on the escaped text: the backslashes it adds for the remaining control characters
    // are not doubled by the loop above.
    return str::visible_controls(out);
}

std::string log_entry_text(const LogEntry &entry, std::string_view timestamp) {
    std::string out = "[" + std::string(timestamp) + "] ERROR: " + log_text(entry.message) + "\n";
    const std::string cause = entry.cause.empty() ? "aucun détail donné" : log_text(entry.cause);
    out += entry.internal ? "Cause : erreur interne du programme : " + cause + "\n" : "Cause : " + cause + "\n";
    if (!entry.next_step.empty()) out += "Suite : " + log_text(entry.next_step) + "\n";
    // Escaped line by line, so the report keeps its own line breaks while one inside an entry
    // shows as \n.
    for (const std::string &line : entry.report) out += log_text(line) + "\n";
    out += "\n" + std::string(60, '-') + "\n";
    return out;
}

SideFolder open_side_folder(const std::string &folder) {
    SideFolder side{files::Descriptor{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)}, {}};
    if (side.dir.fd >= 0) return side;
    // lstat and the strings built below may change errno. It is put back before the return because
    // callers read it when there is neither a descriptor nor a refusal.
    const int code = errno;
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        side.refusal = LogRefusal{folder, "est un lien symbolique"};
    else if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        side.refusal = LogRefusal{folder, "n'est pas un dossier"};
    errno = code;
    return side;
}

namespace {

[[noreturn]] void refuse_state_folder(const LogRefusal &refusal, const char *what) {
    // ELOOP is the code for every refused folder, including one that is a plain file; the sentence
    // tells the two apart.
    throw core::FileError(ELOOP, refusal.path,
                          "« " + refusal.path + " » " + refusal.reason + " : l'état n'y est pas " + what + ".");
}

}  // namespace

void write_state_file(const std::string &path, std::string_view document) {
    const std::string folder = files::parent_of(path);
    if (folder != files::parent_of(folder)) core::folders::make_folders(files::parent_of(folder));
    // EEXIST is accepted whatever holds the name, a link included: open_side_folder judges it
    // next.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) throw core::FileError(errno, folder);
    const SideFolder side = open_side_folder(folder);
    if (side.refusal) refuse_state_folder(*side.refusal, "écrit");
    if (side.dir.fd < 0) throw core::FileError(errno, folder);
    files::write_durably(files::Place{side.dir.fd, std::string(files::name_of(path)), path}, document);
}

std::optional<std::string> read_state_file(const std::string &path) {
    const SideFolder side = open_side_folder(files::parent_of(path));
    if (side.refusal) refuse_state_folder(*side.refusal, "lu");
    // A missing folder means no state yet, but one that exists and cannot be opened throws below.
    if (side.dir.fd < 0 && errno == ENOENT) return std::nullopt;
    if (side.dir.fd < 0) throw core::FileError(errno, files::parent_of(path));
    const std::string name(files::name_of(path));
    struct stat st {};
    // Only a missing file ends here; any other failure is left for read_own_small to meet.
    if (fstatat(side.dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return std::nullopt;
    return files::read_own_small(files::Place{side.dir.fd, name, path}, kStateFileCap);
}

std::optional<LogRefusal> append_log_entry(const std::string &path, std::string_view entry) {
    const std::string folder = files::parent_of(path);
    const std::string name(files::name_of(path));
    const auto refused_by_system = [](std::string where, int code) {
        return LogRefusal{std::move(where), std::string("ne peut pas être écrit (") + french_reason(code) + ")"};
    };
    const SideFolder side = open_side_folder(folder);
    if (side.dir.fd < 0) return side.refusal ? side.refusal : refused_by_system(folder, errno);
    const files::Descriptor &dir = side.dir;
    // Without waiting on a FIFO: a FIFO without a reader fails at once (ENXIO).
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const files::Descriptor log{::openat(dir.fd, name.c_str(), flags, 0600)};
    // Saved at once, since fstat and fstatat below may overwrite it.
    const int open_error = errno;
    struct stat st {};
    const bool opened = log.fd >= 0 && fstat(log.fd, &st) == 0;
    // When the open failed, the name itself is examined without following it, so a link or a FIFO
    // gets its precise reason instead of the system's error. If that fails too, the open's error
    // is all there is to report.
    if (!opened && fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return refused_by_system(path, open_error);
    if (S_ISLNK(st.st_mode)) return LogRefusal{path, "est un lien symbolique"};
    if (!S_ISREG(st.st_mode)) return LogRefusal{path, "n'est pas un fichier ordinaire"};
    if (st.st_uid != geteuid()) return LogRefusal{path, "appartient à un autre utilisateur"};
    // Another name of the same file could be any file of ours (a hard link planted beside it).
    if (st.st_nlink != 1) return LogRefusal{path, "a d'autres noms (liens physiques)"};
    // Reached when the name is a regular file of ours that the system still would not open, for
    // instance for lack of write permission.
    if (!opened) return refused_by_system(path, open_error);
    // Comes after all the checks, so a refused file receives no byte; O_APPEND puts each write at
    // the current end of the log.
    if (!write_all(log.fd, entry)) return refused_by_system(path, errno);
    return std::nullopt;
}

}  // namespace core::watcher
