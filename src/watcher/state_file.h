// The watcher's two files beside the arrival folder, in plain C++: the
// processed-files state (a JSON object laid out as the host's json.dumps
// with an indent of 2 lays it out; common/files.h writes it whole or not at
// all), and the error log, appended to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace core::watcher {

// A JSON string of UTF-8 text whose undecodable file-name bytes are carried
// as private-use characters (args::carried_text): the host's escapes for
// quotes, backslashes and control characters, everything else as it is,
// and each carried byte as the escape of its lone surrogate (\udcXX), so the
// file stays UTF-8 and reads back to the same names.
std::string json_string(std::string_view carried_utf8);

// {"processed": [items]} over lines of the platform's separator, without a
// final one; `items` are JSON texts already.
std::string state_document(const std::vector<std::string> &items);

// The most bytes of a state file read back (files::read_own_small): room
// for some hundred thousand processed videos, far less than a planted file.
constexpr size_t kStateFileCap = size_t(64) << 20;

// "%Y-%m-%d %H:%M:%S" in local time, now.
std::string local_timestamp();

// Outside text (a file name, a path, an error's message that quotes them)
// as the error log writes it: on one line, whatever it holds. Backslashes,
// line breaks and other control characters, the line and paragraph
// separators and undecodable file-name bytes (carried as args::carried_text
// carries them) appear as the escapes \\, \n, \x1b, \u2028 or \xff, so
// no entry makes a line of its own and the log stays UTF-8.
std::string log_text(std::string_view carried_utf8);

// One failure as the log tells it; the texts are carried UTF-8, written
// through log_text.
struct LogEntry {
    std::string message;              // the failure, with what it concerns
    std::string cause;                // what happened: the error's own text
    bool internal = false;            // a fault of the program, not of the files
    std::string next_step;            // what the autopilot does about it; may be empty
    std::vector<std::string> report;  // the traceback report, one line each
};

// "[<timestamp>] ERROR: <message>", then a line for the cause, one for the
// next step, the lines of the report, an empty line and a rule of 60 "-".
// Every text is escaped: a line feed inside one can forge no line.
std::string log_entry_text(const LogEntry &entry, std::string_view timestamp);

// Why the log was not written to: `path` (the log or its folder) is not
// what the program makes there, or the system refused it (a missing folder,
// no permission, a full disk).
struct LogRefusal {
    std::string path;
    std::string reason;  // "est un lien symbolique", "ne peut pas être écrit (Permission refusée)", ...
};

// The folder beside the arrival folder that holds the log or the state
// (`logs/`, `data/`), opened without following a link: a link or anything
// but a folder there is refused with its reason; a folder that cannot be
// opened for another reason (missing, no permission) gives no descriptor
// and no refusal.
struct SideFolder {
    core::files::Descriptor dir;
    std::optional<LogRefusal> refusal;
};
SideFolder open_side_folder(const std::string &folder);

// The state written whole at `path`, through its folder opened as
// open_side_folder opens it (made first when missing, with the folders
// above it). A refused folder throws core::FileError with one French line.
void write_state_file(const std::string &path, std::string_view document);
// The state read back from `path` (files::read_own_small, through its
// folder opened the same way); nothing when the folder or the file is
// missing. A refused folder throws as above.
std::optional<std::string> read_state_file(const std::string &path);

// Appends `entry` to the log at `path` in one write: its folder and the
// log are opened without following a link, and the log must be a regular
// file of the effective user with this one name (made with mode 0600 when
// missing). Anything else is refused, and nothing is written anywhere; so
// is an entry that the system does not take.
std::optional<LogRefusal> append_log_entry(const std::string &path, std::string_view entry);

}  // namespace core::watcher
