// Which files of the arrival folder join a release: what a file's name alone
// says of it, the further members a widening takes, and the downloads in
// progress a release waits for. Plain C++ on native paths; the episode
// identity and the title normaliser are the caller's (Python neighbours).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "watcher/clustering.h"

namespace core::watcher {

// A path's stem and the name of its folder, as pathlib gives them (native bytes).
struct NamePieces {
    std::string stem;
    std::string folder_name;
};
NamePieces name_pieces(const std::string &path);

// A film is a release of its own, never a member of a season pack
// (titles::names_a_film): a dated name that no season folder below `root`
// holds, by the folders that give a silent name its season.
bool film_path(const std::string &path, const std::string &root = {});

// The normalised title of a UTF-8 text (carriers for undecodable bytes).
using Normalizer = std::function<std::string(const std::string &text)>;

// The profile of a file from the text that names its series (its identity
// title, else its stem, as carried text) and its identity's numbers.
FileProfile profile_from(const std::string &path, const std::string &series_text, long long season,
                         long long episode, const Normalizer &normalize, const std::string &root = {});

// What the file name alone says of a file, whatever its NFO and container
// titles say: the name rules on its stem, the stem cut before its tags
// (titles::stem_title) when they give no title.
FileProfile name_profile(const std::string &path, const Normalizer &normalize);

// Whether others may join the release of `targets`: not when one is a film,
// a release of its own.
bool takes_others(const std::vector<FileProfile> &targets);
// The candidates (in their order) that join the release of `targets`.
std::vector<size_t> widening_members(const std::vector<FileProfile> &targets,
                                     const std::vector<FileProfile> &candidates);

// The widening of a release: where it searches, and which candidates join.
// `Folder` is the caller's path type; each folder is asked for only when
// the ones before it give none. The workspace folder, else the search root
// (each given only when it exists as a folder), else the folder above the
// first target's folder.
template <class Folder>
Folder widening_root(const std::function<std::optional<Folder>()> &workspace,
                     const std::function<std::optional<Folder>()> &search_root,
                     const std::function<Folder()> &above_first_target) {
    if (std::optional<Folder> folder = workspace()) return *folder;
    if (std::optional<Folder> folder = search_root()) return *folder;
    return above_first_target();
}
// The candidates that join the release of the targets: none when the root
// does not exist (the targets stand alone, as given, and are not read);
// else the targets are read (`targets`), and the candidates (`candidates`)
// only when the targets take others.
std::optional<std::vector<size_t>> widening(bool root_exists, const std::function<std::vector<FileProfile>()> &targets,
                                            const std::function<std::vector<FileProfile>()> &candidates);

// The series match of one candidate against reference files: the season
// veto (a candidate of a known season that a non-empty `ref_seasons` does
// not list, `listed` asked only then), then matches_reference.
bool series_match(const FileProfile &candidate, bool no_ref_seasons, const std::function<bool()> &listed,
                  const std::vector<std::string> &ref_norm_titles);

// A file's profile by its episode identity.
using ProfileReader = std::function<FileProfile(const std::string &path)>;

// Whether a download in progress anywhere under the arrival folder `root`
// will, once finished, be a file of the release of `files` (by its identity
// or by its name alone: container titles may name the series otherwise than
// the file names do), so that the release waits for it. A pack waits, and so
// does a lone episode; a lone film or a lone file without a season or
// episode number waits for nothing.
bool waits_for_downloads(const std::vector<std::string> &files, const std::string &root,
                         const ProfileReader &by_identity, const Normalizer &normalize);

}  // namespace core::watcher
