// The marker of an unfinished release or pack folder, as bytes: the seal,
// the identity of the run that wrote it and what the folder's torrent was
// when that run began, on fixed lines ahead of the rest (JSON):
//
//     {"seal": "<64 hex>",
//      "run": "<32 hex>",
//      "torrent_before": "<identity, or empty>",
//       ...the record's members...}
//
// The seal (core::seal, "unfinished") covers the folder's name and every
// byte after its own line, as written. A run that has written its torrent
// is finished even while its marker is still there (killed before removing
// it, or the marker put back): the torrent is no longer the one the marker
// names. Undo journals name the run they belong to, and apply only while
// that run is unfinished. Plain C++ on file-system paths.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::runs {

// A new run's identity: 32 random hexadecimal digits.
std::string new_run_id();

// What the folder's torrent is now ("<folder>/<folder name>.torrent"), by
// its content: the SHA-256 of its bytes and its size ("sha256:<hex>:<size>"),
// or "" when there is none; a name that is no regular file or cannot be read
// gets an identity of its own that no torrent's equals.
std::string torrent_identity(const std::string &folder);
// Whether the folder's torrent is still the one `before` names: a value of
// torrent_identity, or of the device, inode, size and times that earlier
// versions kept (compared as they were).
bool torrent_unchanged(const std::string &folder, const std::string &before);

// The whole marker text: `members` are the record's JSON members as
// json.dumps(indent=2) writes them after its opening "{\n".
std::string marker_text(const std::string &folder_name, const std::string &run, const std::string &torrent_before,
                        std::string_view members);

struct SealedMarker {
    std::string run, torrent_before;
};
// The fixed lines of a marker of `folder_name` whose seal verifies; none for
// any other bytes (those of the earlier layout included).
std::optional<SealedMarker> open_marker(const std::string &folder_name, std::string_view data);
// Whether `data` begins as a marker of this layout does (sealed or not).
bool has_marker_layout(std::string_view data);

// The fixed lines of the marker file at `marker`, when it is one of ours
// (read as core::files::read_own_small reads) of this layout.
std::optional<SealedMarker> read_marker_head(const std::string &marker);

// Whether the run `run` whose marker lies at `marker` is unfinished: that
// marker is there, ours, of that run, and the folder's torrent is still
// the one it found.
bool run_unfinished(const std::string &marker, const std::string &run);

// The hidden marker of a release or pack folder: ".<folder name>.unfinished".
std::filesystem::path marker_of(const std::filesystem::path &folder);

// What a marker records: the kind ("pack" or "single") and each video's
// source and target, and whether it is cleaned already.
struct MarkedVideo {
    std::filesystem::path source, target;
    bool cleaned = false;
};
struct MarkerRecord {
    std::string kind;
    std::vector<MarkedVideo> videos;
};

// The first target of `record` that does not lie directly inside `folder`:
// a marker naming one is not used.
std::optional<std::filesystem::path> stray_target(const MarkerRecord &record, const std::filesystem::path &folder);

// A marker's bytes as the host's JSON reader reads them, converted.
struct MarkerFields {
    bool object = false;  // the bytes are a JSON object
    // Its kind, copy mode and videos, when they have the record's types.
    std::optional<MarkerRecord> record;
    std::string copy_mode;
    // The earlier layout: the text of its "seal" member, and the other
    // members in the canonical JSON form that seal covers.
    std::optional<std::string> legacy_seal;
    std::string legacy_canonical;
};
using MarkerReader = std::function<MarkerFields(std::string_view data)>;

// What the marker of a folder says, decided once for every reader.
struct MarkerReading {
    // The record to finish: a marker of this installation, of a run that has
    // not written its torrent, with every target directly inside its folder.
    std::optional<MarkerRecord> record;
    // The record of a marker of ours, even one not used for sending a video
    // out of its folder (as "rename_in_place" does).
    std::optional<MarkerRecord> ours;
    std::string copy_mode;
    std::string refusal;  // why a marker that is there is not used; empty otherwise
};
// The marker of `folder`: none there, or a finished run's, reads as nothing.
MarkerReading read_unfinished(const std::filesystem::path &folder, const MarkerReader &fields);

}  // namespace core::runs
