#include "common/unwritten.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#if defined(__linux__)
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace core::files {

namespace {

#if defined(__linux__) && defined(FS_IOC_FIEMAP)

// Extents asked for in one call: a download written in pieces in any order
// may have thousands; each call asks from where the last one ended.
constexpr uint32_t kExtentsPerCall = 256;

std::atomic<uint32_t> extents_per_call{kExtentsPerCall};
std::atomic<int> answering_queries{-1};

int query_extents(int fd, struct fiemap *map, int asked_before) {
    const int answering = answering_queries.load();
    if (answering >= 0 && asked_before >= answering) {
        errno = EIO;
        return -1;
    }
    return ::ioctl(fd, FS_IOC_FIEMAP, map);
}

// The first unwritten byte below `size` by the map of extents; none when the
// file system keeps no such map (the answer is then `answered` false).
std::optional<uint64_t> by_extents(int fd, uint64_t size, bool flush, bool &answered) {
    answered = false;
    const uint32_t per_call = extents_per_call.load();
    std::vector<unsigned char> buffer(sizeof(struct fiemap) + per_call * sizeof(struct fiemap_extent));
    auto *map = reinterpret_cast<struct fiemap *>(buffer.data());
    uint64_t written_to = 0;  // every byte below it is written
    for (int asked = 0; written_to < size; ++asked) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = written_to;
        map->fm_length = size - written_to;
        map->fm_flags = flush ? FIEMAP_FLAG_SYNC : 0;
        map->fm_extent_count = per_call;
        int status;
        do {
            status = query_extents(fd, map, asked);
        } while (status != 0 && errno == EINTR);
        // Not kept (tmpfs, NFS, FUSE): ask otherwise. A map that fails part of the
        // way is no answer either: what it did not say is not known to be written.
        if (status != 0) {
            answered = false;
            return std::nullopt;
        }
        answered = true;
        // No extent from here to the end: the rest was never written.
        if (map->fm_mapped_extents == 0) return written_to;
        bool last = false;
        for (uint32_t i = 0; i < map->fm_mapped_extents && !last; ++i) {
            const struct fiemap_extent &extent = map->fm_extents[i];
            last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
            const uint64_t end = extent.fe_logical + extent.fe_length;
            if (end <= written_to) continue;
            // A gap before the extent is a hole.
            if (extent.fe_logical > written_to) return written_to;
            // Allocated and never written. Every other kind holds data: in
            // memory, not yet placed on the disk (delayed allocation, unknown
            // place), compressed, inline, shared.
            if (extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) return written_to;
            written_to = end;
        }
        if (last) break;
        // Extents that end nowhere past where we were: a map we cannot follow.
        if (map->fm_mapped_extents < per_call && written_to < size) return written_to;
    }
    if (written_to < size) return written_to;  // past the last extent: a hole up to the end
    return std::nullopt;
}

#else

std::optional<uint64_t> by_extents(int, uint64_t, bool, bool &answered) {
    answered = false;
    return std::nullopt;
}

#endif

std::optional<uint64_t> by_seek(int fd, uint64_t size, bool &answered) {
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    answered = hole >= 0;
    if (hole >= 0 && static_cast<uint64_t>(hole) < size) return static_cast<uint64_t>(hole);
    return std::nullopt;
}

}  // namespace

#if defined(__linux__) && defined(FS_IOC_FIEMAP)
void limit_extent_queries(uint32_t per_call, int answering) {
    extents_per_call = per_call == 0 ? kExtentsPerCall : per_call;
    answering_queries = answering;
}
#else
void limit_extent_queries(uint32_t, int) {}
#endif

Unwritten first_unwritten(int fd, uint64_t size, bool settle) {
    Unwritten result;
    if (size == 0) {
        result.asked = BlockQuery::Extents;
        return result;
    }
    bool answered = false;
    result.first = by_extents(fd, size, false, answered);
    if (answered) {
        result.asked = BlockQuery::Extents;
        if (result.first && settle) {
            bool again = false;
            const std::optional<uint64_t> flushed = by_extents(fd, size, true, again);
            if (again) result.first = flushed;
        }
        return result;
    }
    result.first = by_seek(fd, size, answered);
    if (answered) result.asked = BlockQuery::Seek;
    return result;
}

}  // namespace core::files
