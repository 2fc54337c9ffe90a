#include "processor/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/beneath.h"
#include "common/ebml.h"
#include "common/errors.h"
#include "processor/torrent_head.h"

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

using core::files::Descriptor;

// The bytes compared between a source and a copy of it: enough blocks to
// tell two releases apart, few enough that the test costs no more than a
// couple of MiB read whatever the size.
constexpr uint64_t kSampleBytes = uint64_t(64) << 10;
constexpr uint64_t kSamples = 16;

// A read that fails or falls short tells the two files apart.
bool same_bytes_at(int a, int b, uint64_t offset, uint64_t length) {
    try {
        return core::files::read_at(a, offset, length, {}) == core::files::read_at(b, offset, length, {});
    } catch (const core::FileError &) {
        return false;
    }
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Byte `at` of `ranges` laid end to end: its offset in the file, and the
// bytes left in its range from there.
std::pair<uint64_t, uint64_t> locate(const Ranges &ranges, uint64_t at) {
    for (auto [from, to] : ranges) {
        if (at < to - from) return {from + at, to - from - at};
        at -= to - from;
    }
    return {0, 0};
}

// Whether `target` is an earlier copy of `source`, its MKV header cleaned or
// not: the header clean-up rewrites only the elements around the clusters
// and attachments, or appends past them, so these keep their bytes and their
// offsets. Both files lay them out at the same offsets, the source reaches
// the end of its segment (a source cut short never stands for a whole copy),
// and kSamples blocks spread evenly over them, the first and the last
// included, hold the same bytes in both. A file with no Matroska layout is
// compared over its whole length, and the sizes must be equal.
bool is_copy_of(const fs::path &source, const fs::path &target) {
    struct stat at_source {}, at_target {};
    const Descriptor from{core::files::open_regular_fd(AT_FDCWD, source.c_str(), O_RDONLY, false, at_source)};
    const Descriptor to{core::files::open_regular_fd(AT_FDCWD, target.c_str(), O_RDONLY, false, at_target)};
    if (from.fd < 0 || to.fd < 0) return false;
    const uint64_t size = uint64_t(at_source.st_size), target_size = uint64_t(at_target.st_size);
    std::optional<core::ebml::Layout> layout = core::ebml::read_layout(from.fd, size);
    Ranges media;
    if (layout && !layout->media.empty()) {
        std::optional<core::ebml::Layout> target_layout = core::ebml::read_layout(to.fd, target_size);
        if (layout->clipped || !target_layout || target_layout->media != layout->media) return false;
        media = layout->media;
    } else {
        if (target_size != size) return false;
        media = {{0, size}};
    }
    uint64_t total = 0;
    for (auto [from_offset, to_offset] : media) total += to_offset - from_offset;
    // Sample k starts at k * (total - block) / (kSamples - 1) of the media bytes laid end to end.
    const uint64_t block = std::min(kSampleBytes, total);
    for (uint64_t k = 0; k < kSamples; ++k) {
        uint64_t start = total > block ? (total - block) / (kSamples - 1) * k : 0;
        if (k + 1 == kSamples) start = total - block;
        // A block may span two ranges: compared piece by piece.
        for (uint64_t left = block; left > 0;) {
            const auto [offset, room] = locate(media, start);
            const uint64_t length = std::min(left, room);
            if (length == 0 || !same_bytes_at(from.fd, to.fd, offset, length)) return false;
            start += length;
            left -= length;
        }
    }
    return true;
}

// What a placement may take the place of: the source itself, another name
// of its file, or in copy mode an earlier copy of it.
bool replaceable(const fs::path &source, const fs::path &target, PlaceMode mode) {
    struct stat at_source {}, at_target {};
    if (stat(source.c_str(), &at_source) == 0 && stat(target.c_str(), &at_target) == 0 &&
        at_source.st_dev == at_target.st_dev && at_source.st_ino == at_target.st_ino)
        return true;
    return mode == PlaceMode::Copy && is_copy_of(source, target);
}

bool entry_at(const fs::path &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

HeldFolders::HeldFolders(const fs::path &arrival) : arrival_path_(arrival) {
    // A missing arrival folder holds nothing to reach beneath it.
    if (!arrival.empty()) arrival_ = core::files::Descriptor{::open(arrival.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

void HeldFolders::hold_release(int folder, fs::path path) {
    release_ = folder;
    release_path_ = std::move(path);
}

bool HeldFolders::below_arrival(const fs::path &path) const {
    return arrival_.fd >= 0 && core::files::lies_beneath(path.native(), arrival_path_.native());
}

HeldFolders::Held HeldFolders::place_of(const fs::path &path) const {
    if (release_ >= 0 && path.parent_path() == release_path_)
        return {{}, {release_, path.filename().native(), path.native()}};
    if (!below_arrival(path)) return {{}, core::files::at_path(path.native())};
    core::files::HeldEntry entry = core::files::hold_beneath(arrival_.fd, arrival_path_.native(), path.native());
    Held held{std::move(entry.folder), {}};
    held.place = {held.owned.fd, std::move(entry.name), std::move(entry.path)};
    return held;
}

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
    if (core::files::resolved(source) == core::files::resolved(target)) return;  // nothing is placed
    struct stat at_target {};
    // Nothing there (or nothing we can see), or something this placement may replace.
    if (lstat(target.c_str(), &at_target) == 0 && !replaceable(source, target, mode)) refuse_taken(target);
    if (mode == PlaceMode::Move) core::files::require_removable(source.native());
}

void require_own_artefacts(const ReleasePlan &plan, const fs::path &video, bool resumed) {
    if (resumed) return;
    const fs::path &taken = entry_at(plan.torrent) ? plan.torrent : plan.nfo;
    if (plan.video.parent_path() != plan.folder) {
        // Renamed where it lies: the folder's own video, when it has one, is the one they describe.
        const fs::path beside = plan.folder / plan.video.filename();
        struct stat at_beside {}, at_video {};
        if (entry_at(taken) && stat(beside.c_str(), &at_beside) == 0 &&
            (stat(video.c_str(), &at_video) != 0 || at_beside.st_dev != at_video.st_dev ||
             at_beside.st_ino != at_video.st_ino))
            refuse_taken(taken);
        return;
    }
    // A video at the target is require_free_target's to judge.
    if (entry_at(plan.video)) return;
    if (entry_at(plan.torrent)) {
        if (!torrent_describes(plan.torrent, video)) refuse_taken(plan.torrent);
    } else if (entry_at(plan.nfo)) {
        refuse_taken(plan.nfo);
    }
}

void require_free_targets(const std::vector<EpisodePlan> &episodes, PlaceMode mode, const HeldFolders &held) {
    std::set<fs::path> targets;
    for (const EpisodePlan &episode : episodes) {
        held.place_of(episode.source);
        require_free_target(episode.source, episode.target, mode);
        if (!targets.insert(episode.target).second) refuse_taken(episode.target);
    }
}

void place_video(const fs::path &source, const fs::path &target, PlaceMode mode,
                 std::initializer_list<fs::path> kept_folders, const core::files::Checkpoint &between_chunks,
                 const HeldFolders &held) {
    const fs::path from = core::files::resolved(source);
    if (from == core::files::resolved(target)) return;
    // Both ends as they are found now: beneath the arrival folder, in the release folder.
    const HeldFolders::Held source_at = held.place_of(source), target_at = held.place_of(target);
    const core::files::Place &to = target_at.place;
    if (mode == PlaceMode::Copy) {
        // The earlier copy goes first: the workspace needs room for one copy only.
        struct stat at_target {};
        if (fstatat(to.folder, to.name.c_str(), &at_target, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!replaceable(source, target, mode)) refuse_taken(target);
            if (unlinkat(to.folder, to.name.c_str(), 0) != 0 && errno != ENOENT)
                throw core::FileError(errno, target.native());
        }
    }
    try {
        // A file that took the target's name since the check stays: the placement fails instead.
        if (mode == PlaceMode::Copy)
            core::files::copy_to_free_name(source_at.place, to, between_chunks);
        else
            core::files::move_to_free_name(source_at.place, to, between_chunks);
    } catch (const core::FileError &e) {
        if (e.code == EEXIST) refuse_taken(target);
        throw;
    }
    if (mode == PlaceMode::Copy) return;
    try {
        const fs::path folder = from.parent_path();
        for (const fs::path &kept : kept_folders)
            if (!kept.empty() && folder == core::files::resolved(kept)) return;
        if (held.below_arrival(source)) {
            // Removed where it lies beneath the arrival folder, only when it holds no entry at all.
            if (!held.below_arrival(source.parent_path())) return;
            const HeldFolders::Held emptied = held.place_of(source.parent_path());
            unlinkat(emptied.place.folder, emptied.place.name.c_str(), AT_REMOVEDIR);
            return;
        }
        std::error_code ec;
        // Removes the folder only when it holds no entry at all.
        if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
    } catch (const std::exception &) {
        // The folder only stays.
    }
}

void detach_from_other_links(const fs::path &video, const core::files::Checkpoint &between_chunks,
                             const HeldFolders &held) {
    const HeldFolders::Held at = held.place_of(video);
    struct stat st {};
    const int follow = at.place.folder == AT_FDCWD ? 0 : AT_SYMLINK_NOFOLLOW;
    if (fstatat(at.place.folder, at.place.name.c_str(), &st, follow) != 0) throw core::FileError(errno, video.native());
    if (st.st_nlink > 1) core::files::copy_over(at.place, at.place, between_chunks);
}

}  // namespace core::processor
