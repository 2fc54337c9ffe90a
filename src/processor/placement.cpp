#include "processor/placement.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "common/errors.h"

namespace core::processor {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path &folder, std::string_view name, std::string_view suffix) {
    std::string file(name);
    file += suffix;
    return folder / file;
}

constexpr std::string_view kNfoSuffix = ".nfo", kTorrentSuffix = ".torrent";
constexpr size_t kLongestFileName = 255;  // bytes, on every file system we write to

[[noreturn]] void refuse_taken(const fs::path &target) {
    throw core::FileError(EEXIST, target.native(), "Une release du même nom existe déjà : " + target.native());
}

}  // namespace

CopyMode parse_copy_mode(std::string_view word) {
    if (word == "rename_in_place") return CopyMode::RenameInPlace;
    if (word == "copy") return CopyMode::Copy;
    if (word == "move") return CopyMode::Move;
    return CopyMode::Other;
}

ReleasePlan plan_release(std::string_view name, std::string_view suffix, const fs::path &input,
                         const fs::path &workspace, CopyMode mode) {
    ReleasePlan plan;
    plan.folder = workspace / std::string(name);
    plan.nfo = with_suffix(plan.folder, name, kNfoSuffix);
    plan.torrent = with_suffix(plan.folder, name, kTorrentSuffix);
    plan.placed = mode != CopyMode::Other;
    plan.place = mode == CopyMode::Copy ? PlaceMode::Copy : PlaceMode::Move;
    if (mode == CopyMode::Copy || mode == CopyMode::Move)
        plan.video = with_suffix(plan.folder, name, suffix);
    else if (mode == CopyMode::RenameInPlace)
        plan.video = with_suffix(input.parent_path(), name, suffix);
    else
        plan.video = input;
    plan.cleaned = plan.placed && suffix == ".mkv";
    return plan;
}

PackPlan plan_pack(std::string_view name, const fs::path &workspace, CopyMode mode) {
    PackPlan plan;
    plan.folder = workspace / std::string(name);
    plan.nfo = with_suffix(plan.folder, name, kNfoSuffix);
    plan.torrent = with_suffix(plan.folder, name, kTorrentSuffix);
    plan.place = mode == CopyMode::Copy ? PlaceMode::Copy : PlaceMode::Move;
    plan.removes_source_root = mode == CopyMode::Move;
    return plan;
}

EpisodePlan plan_episode(const PackPlan &pack, std::string_view name, std::string_view suffix,
                         const fs::path &source) {
    return {source, with_suffix(pack.folder, name, suffix), suffix == ".mkv"};
}

void require_name_fits(std::string_view name, std::string_view longest_suffix) {
    const size_t length = name.size() + std::max({longest_suffix.size(), kNfoSuffix.size(), kTorrentSuffix.size()});
    if (length <= kLongestFileName) return;
    throw core::ValueError("Nom de release trop long : " + std::to_string(length) +
                           " octets avec son extension, " + std::to_string(kLongestFileName) +
                           " au plus pour un nom de fichier.");
}

void require_free_target(const fs::path &source, const fs::path &target, PlaceMode mode) {
    if (mode == PlaceMode::Copy) return;
    struct stat at_target {};
    if (lstat(target.c_str(), &at_target) != 0) return;  // nothing there (or nothing we can see)
    if (core::files::resolved(source) == core::files::resolved(target)) return;
    struct stat at_source {};
    // Another name of the source's own file holds no other bytes.
    if (stat(source.c_str(), &at_source) == 0 && at_source.st_dev == at_target.st_dev &&
        at_source.st_ino == at_target.st_ino)
        return;
    refuse_taken(target);
}

void require_free_targets(const std::vector<EpisodePlan> &episodes, PlaceMode mode) {
    std::set<fs::path> targets;
    for (const EpisodePlan &episode : episodes) {
        require_free_target(episode.source, episode.target, mode);
        if (!targets.insert(episode.target).second) refuse_taken(episode.target);
    }
}

void place_video(const fs::path &source, const fs::path &target, PlaceMode mode,
                 std::initializer_list<fs::path> kept_folders, const core::files::Checkpoint &between_chunks) {
    const fs::path from = core::files::resolved(source);
    if (from == core::files::resolved(target)) return;
    if (mode == PlaceMode::Copy) {
        core::files::copy_over(source.native(), target.native(), between_chunks);
        return;
    }
    core::files::move_over(source.native(), target.native(), between_chunks);
    try {
        const fs::path folder = from.parent_path();
        for (const fs::path &kept : kept_folders)
            if (folder == core::files::resolved(kept)) return;
        std::error_code ec;
        // Removes the folder only when it holds no entry at all.
        if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
    } catch (const std::exception &) {
        // The folder only stays.
    }
}

void detach_from_other_links(const fs::path &video, const core::files::Checkpoint &between_chunks) {
    if (core::files::link_count(video.native()) > 1)
        core::files::copy_over(video.native(), video.native(), between_chunks);
}

}  // namespace core::processor
