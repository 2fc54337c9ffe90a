// The file-system and numbering rules of a season-pack run, in plain C++:
// which files make the episodes, which number each episode gets, and when
// the emptied source folder goes.
#pragma once

#include <filesystem>
#include <vector>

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

// The numbers of one season's episodes, in collection order. A file keeps the
// number it claims when that number is above 0 and not taken by an earlier
// file; the others wait, and each in turn takes the smallest number left free
// below the highest taken, else the next one after it.
struct SeasonNumbering {
    std::vector<long long> numbers;
    std::vector<bool> waited;  // the files that did not keep their claim
};
SeasonNumbering number_season(const std::vector<long long> &claimed);

// After a real "move" run: `root` goes, with its empty sub-folders, when no
// entry other than a folder is left anywhere below it. It stays when it is
// the workspace or a pack folder, or holds one, when anything below it
// cannot be read, and on any failure (nothing is ever removed but empty
// folders).
void remove_emptied_source_root(const std::filesystem::path &root, const std::filesystem::path &workspace,
                                const std::vector<std::filesystem::path> &pack_folders);

// What a pack folder holds as the batch recap counts it: the supported videos and the bytes of every file, at any depth
// (linked folders not entered). Listing and size errors throw.
struct FolderContents {
    long long videos = 0;
    unsigned long long bytes = 0;
};
FolderContents measure_folder(const std::filesystem::path &root);

}  // namespace core::processor
