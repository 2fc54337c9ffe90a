// Where a release's files go and how the video gets there, in plain C++ on
// file-system paths (bytes): the plan of a release or a season pack, the
// refusals made before any change, and the placement itself. Nothing is ever
// half-placed, and the folder a moved video came from goes when it is left
// empty.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace core::processor {

// The copy mode, compared exactly (case counts); any other word is Other.
enum class CopyMode { RenameInPlace, Copy, Move, Other };
CopyMode parse_copy_mode(std::string_view word);
inline constexpr const char *kReleaseCopyModeDefault = "rename_in_place";  // process
inline constexpr const char *kPackCopyModeDefault = "move";                // process_season_pack

enum class PlaceMode { Copy, Move };

// One release. `name` and `suffix` (the input's, lower-cased, with its dot)
// are file-system bytes; `input` is resolved. "copy" and "move" place the
// video in the release folder, "rename_in_place" renames it in its own
// folder, any other word leaves it where it is and cleans nothing.
struct ReleasePlan {
    std::filesystem::path folder;  // <workspace>/<name>
    std::filesystem::path video;   // where the video is once placed
    std::filesystem::path nfo, torrent;
    bool placed = false;
    PlaceMode place = PlaceMode::Move;
    bool cleaned = false;  // its MKV header is cleaned
};
ReleasePlan plan_release(std::string_view name, std::string_view suffix, const std::filesystem::path &input,
                         const std::filesystem::path &workspace, CopyMode mode);

// One season pack: "copy" copies the episodes, every other word moves them;
// only "move" lets the emptied source root go afterwards.
struct PackPlan {
    std::filesystem::path folder, nfo, torrent;
    PlaceMode place = PlaceMode::Move;
    bool removes_source_root = false;
};
PackPlan plan_pack(std::string_view name, const std::filesystem::path &workspace, CopyMode mode);

struct EpisodePlan {
    std::filesystem::path source, target;
    bool cleaned = false;
};
EpisodePlan plan_episode(const PackPlan &pack, std::string_view name, std::string_view suffix,
                         const std::filesystem::path &source);

// The folders a real run acts in, held open. A video below the arrival
// folder that another user may write (the autopilot's) is reached beneath
// it at the moment of use, no link on the way followed; a video in the
// release folder this run made is a name in that folder's descriptor.
// Anything else is acted on by its path.
class HeldFolders {
public:
    HeldFolders() = default;
    // `arrival` (empty: none) is opened now.
    explicit HeldFolders(const std::filesystem::path &arrival);
    // The release folder, held open by the run (its descriptor outlives this).
    void hold_release(int folder, std::filesystem::path path);

    // Where `path` is acted on. A link on the way below the arrival folder is
    // refused (core::FileError, ELOOP, one French line).
    struct Held {
        core::files::Descriptor owned;  // the folder reached beneath the arrival folder
        core::files::Place place;
    };
    Held place_of(const std::filesystem::path &path) const;
    bool below_arrival(const std::filesystem::path &path) const;

private:
    core::files::Descriptor arrival_;
    std::filesystem::path arrival_path_;
    int release_ = -1;
    std::filesystem::path release_path_;
};

// A release name that cannot be a file name once `longest_suffix` is added
// is refused (core::ValueError) with its length, before any change.
void require_name_fits(std::string_view name, std::string_view longest_suffix);

// A placement onto an existing file that is not the source itself (nor
// another name of its file) is refused (core::FileError, EEXIST) before any
// change: its bytes would be lost. A copy may replace an earlier copy of its
// source, its MKV header cleaned or not (same clusters at the same offsets,
// compared over a few sampled blocks), never with a source cut short. A
// move whose source cannot leave its folder is refused too
// (core::files::require_removable).
void require_free_target(const std::filesystem::path &source, const std::filesystem::path &target, PlaceMode mode);
// A copy or a move into a release folder that holds the torrent or the NFO
// of another video (one left where it lies, as "rename_in_place" does) is
// refused (core::FileError, EEXIST) before any change: this release would
// replace them. With no video at the target, the torrent is this release's
// only when it describes `video`, the source (one file of its size whose
// first piece has that piece's hash: the same video renamed in place
// before, cleaned then and never cleaned twice); an NFO without its torrent
// belongs to an unfinished run. A video renamed in place is refused the
// same way when the folder holds a video of another file under its name,
// the one they describe. `resumed`: the folder's unfinished run lists this
// video, and what it holds is this release's.
void require_own_artefacts(const ReleasePlan &plan, const std::filesystem::path &video, bool resumed);
// The same for every episode of a pack, before the first one is placed; two
// episodes bound for one name are refused as well.
// Each source is reached through `held` first: a link on the way below
// the arrival folder is refused here, before any change.
void require_free_targets(const std::vector<EpisodePlan> &episodes, PlaceMode mode, const HeldFolders &held = {});

// `source` copied or moved to `target` (a copy through a temporary name; a
// move across file systems removes the source only after a complete copy,
// and undoes the copy when the source cannot go). A copy first removes an
// earlier copy of its source standing at the target, so that the disk needs
// room for one copy, and refuses any other file there as require_free_target
// does. A file that takes the target's name meanwhile is never replaced: the
// placement is refused as that check refuses it. Nothing happens when both
// resolve to the same file. After a move, the source's folder is removed when it is
// empty and is none of `kept_folders` (an empty path stands for none); that tidying never fails the
// placement. Placement errors throw (core::FileError); `between_chunks`
// may stop a copy.
// The source and the target, and the emptied folder, are acted on where
// `held` says.
void place_video(const std::filesystem::path &source, const std::filesystem::path &target, PlaceMode mode,
                 std::initializer_list<std::filesystem::path> kept_folders,
                 const core::files::Checkpoint &between_chunks = {}, const HeldFolders &held = {});

// A video about to be edited in place that has other names (hard links,
// a download client seeding through one) gets a file of its own first, so
// that the other names keep their bytes.
void detach_from_other_links(const std::filesystem::path &video, const core::files::Checkpoint &between_chunks = {},
                             const HeldFolders &held = {});

}  // namespace core::processor
