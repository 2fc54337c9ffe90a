// The file-system and numbering rules of a season-pack run, in plain C++:
// which files make the episodes, which number each episode gets, which copy
// runs ahead, what an interrupted pack lacks, and when the emptied source
// folder goes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/season_folders.h"
#include "processor/placement.h"

namespace core::processor {

// Every supported video (a regular file) at any depth below `root` that is no
// sample (videos::is_sample: samples stay where they are, and go to
// `samples`), sorted by path (component by component) so that the same tree
// gives the same pack and the same numbers on every machine. Linked folders
// are not entered; a missing root and folders that cannot be read count as
// empty.
struct CollectedVideos {
    std::vector<std::filesystem::path> videos;
    std::vector<std::filesystem::path> samples;
};
CollectedVideos collect_videos_below(const std::filesystem::path &root);

// The listed files that are supported videos (regular files, links
// followed), resolved, each file once: one file given twice is one episode,
// and placing one copy must never remove the other. A file listed below
// the arrival folder `held` holds is reached beneath it instead, no link
// followed: one that a link leads to is refused (core::FileError, ELOOP).
std::vector<std::filesystem::path> given_videos(const std::vector<std::filesystem::path> &listed,
                                                const HeldFolders &held = {});

// The files of one season pack are one show: every file whose name gives a
// title and a season or episode marker is one series with every other such
// file (titles::same_series); a file whose name gives none takes the pack's
// show. Else a core::ValueError names two files of different shows.
void require_one_show(const std::vector<std::filesystem::path> &files);

// The numbers of one season's episodes (`files`, in collection order, and the
// episode number each claims; a file whose name gives several episodes
// claims each of them, see episodes_named). A file keeps the number it
// claims; a file without one (0) waits, and each in turn takes the smallest
// number left free below the highest taken, else the next one after it. Two
// files that claim one number are never renumbered: a core::ValueError names
// both.
struct SeasonNumbering {
    std::vector<long long> numbers;
    std::vector<bool> waited;  // the files that had no number of their own
};
SeasonNumbering number_season(long long season, const std::vector<long long> &claimed,
                              const std::vector<std::filesystem::path> &files);

// ---- The plan of a pack -------------------------------------------------
// From the collected files and what the episode reader says of each: the
// season groups, the claims and the one-show check, the numbering, the tags
// and the targets. The binding gives the reader and the names (the name
// builder is the namer's), and the release sequence carries the plan out.

// What the reader says of one file: its season and its episode (0 when none).
struct EpisodeReading {
    long long season = 0;
    long long episode = 0;
};
using EpisodeReader = std::function<EpisodeReading(const std::filesystem::path &)>;
using FileTest = std::function<bool(const std::filesystem::path &)>;

// One pack: a season of one show, its files in collection order.
struct SeasonGroup {
    long long season = 0;
    std::vector<std::filesystem::path> files;
    // The show its folders give, when no name of its files holds a title
    // (titles::folder_fill); empty otherwise.
    std::string show;
};

// The files of a call: the listed ones (given_videos, reached beneath the
// arrival folder), else, with none listed, every supported video below
// `folder` (resolved; checked by `check_folder` when it exists: a file
// given as the season is refused there), its samples given to
// `sample_left`. Neither: a core::ValueError.
std::vector<std::filesystem::path> collect_pack_files(
    const std::vector<std::filesystem::path> &listed, const std::optional<std::filesystem::path> &folder,
    const std::filesystem::path &arrival, const std::function<void(const std::filesystem::path &)> &check_folder,
    const std::function<void(const std::filesystem::path &sample)> &sample_left);

// A pack that a killed run began is described whole: the episodes it placed
// (`placed`, asked only when files were collected) join `collected`, each
// resolved; gives those, which bear the pack's name, not names of their own.
std::set<std::filesystem::path> join_placed(
    std::vector<std::filesystem::path> &collected,
    const std::function<std::vector<std::filesystem::path>()> &placed);

// Every folder rule of a pack reads only the folders below `root`
// (titles::folder_fill): the arrival folder of the autopilot, the folder
// above a folder given.

// A pack holds episodes: no file at all is a core::FileError (ENOENT), files
// that are all films (titles::names_a_film) a core::ValueError naming one,
// both before any change.
void require_episodes(const std::vector<std::filesystem::path> &files);

// The files grouped by the season the reader gives each (read once, in
// collection order), the seasons in ascending order. Within a season, the
// files whose names hold no title go with the show their folders give
// (titles::folder_fill): with the files whose names give that show, else
// in a pack of that show, one per show (two show folders are two packs);
// the others make one pack. Before anything moves, each pack is checked
// whole: its files whose names give two shows (require_one_show; a file a
// killed run already placed, `placed_before`, bears the pack's name and is
// left out of that check) or one episode claimed by two files
// (number_season) stop the call with a core::ValueError.
std::vector<SeasonGroup> group_seasons(const std::vector<std::filesystem::path> &files, const EpisodeReader &read,
                                       const FileTest &placed_before, const std::filesystem::path &root);

struct NumberedEpisode {
    std::filesystem::path file;
    long long number = 0;
};
// The numbers of one season, each file read again just before its season is
// assembled: the earlier seasons of a move have left the folder, and
// siblings no longer there fill no gap. `episodes` in ascending number (a
// stable order); `assigned`, in collection order, the files that had no
// number of their own and the number each was given.
struct NumberedSeason {
    std::vector<NumberedEpisode> episodes;
    std::vector<NumberedEpisode> assigned;
};
NumberedSeason number_group(const SeasonGroup &group, const EpisodeReader &read);

// The show a pack is looked up by, when its names do not give it: the show
// of its folders, else that of its first episode's folders when that
// episode's name holds no title; empty when the names give it.
std::string pack_show(const SeasonGroup &group, const NumberedSeason &numbered, const std::filesystem::path &root);
// The root of the folder rules of a pack: the arrival folder when there is
// one, else the folder above the folder given, resolved (empty: neither).
std::filesystem::path folder_rules_root(const std::filesystem::path &arrival,
                                        const std::optional<std::filesystem::path> &folder);

// The tag of a pack: "S02" (an episode's is core::titles::episode_tag).
std::string season_tag(long long season);

// The TV tag a single release takes from its folders, when a season folder
// gives the season its name does not state (titles::folder_fill): "S02E01",
// or "S02" when `episode` (asked only then) gives none.
std::optional<std::string> folder_tv_tag(const core::titles::FolderFill &folders,
                                         const std::function<long long()> &episode);

// The pack folder and its files for the pack's name (file-system bytes),
// the name refused first when it cannot be a file name.
PackPlan plan_pack_folder(std::string_view name, const std::filesystem::path &workspace, CopyMode mode);
// One episode's target under its name, the name refused first when it
// cannot be a file name with `suffix` (the source's, lower-cased).
EpisodePlan plan_pack_episode(const PackPlan &pack, std::string_view name, std::string_view suffix,
                              const std::filesystem::path &source);
// The sources a real run only reads: those of a copy.
std::vector<std::filesystem::path> read_only_sources(const PackPlan &pack, const std::vector<EpisodePlan> &episodes);

// The source root whose emptied folders go after the call: only after a
// real run in "move" mode, the given folder, else the workspace.
std::optional<std::filesystem::path> emptied_source_root(bool dry_run, CopyMode mode,
                                                         const std::optional<std::filesystem::path> &folder,
                                                         const std::filesystem::path &workspace);

// After a real "move" run: `root` goes, with its empty sub-folders, when no
// entry other than a folder is left anywhere below it. It stays when it is
// the workspace or a pack folder, or holds one, when anything below it
// cannot be read, and on any failure (nothing is ever removed but empty
// folders).
void remove_emptied_source_root(const std::filesystem::path &root, const std::filesystem::path &workspace,
                                const std::vector<std::filesystem::path> &pack_folders);

// Whether the copy of the `next` episode runs while `current` is cleaned (the
// disk copies while mkvpropedit works): in a copy only, and never onto the
// file being cleaned.
bool copies_next_ahead(PlaceMode place, const EpisodePlan &current, const EpisodePlan &next);

// What a pack folder lacks when its run stops after placing `placed` of
// `count` episodes, in French: "1 épisode(s), le NFO et le torrent".
std::string missing_from_pack(size_t placed, size_t count, bool nfo_written);

// What a pack folder holds as the batch recap counts it: the supported videos and the bytes of every file, at any depth
// (linked folders not entered). Listing and size errors throw.
struct FolderContents {
    long long videos = 0;
    unsigned long long bytes = 0;
};
FolderContents measure_folder(const std::filesystem::path &root);

}  // namespace core::processor
