#include "common/ebml.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace core::ebml {

namespace {

// A variable-length integer at `at` of `bytes`: an ID keeps its length
// marker, a size drops it.
bool vint(const unsigned char *bytes, size_t count, size_t &at, bool keep_marker, uint64_t &value,
          bool &all_ones) {
    if (at >= count || bytes[at] == 0) return false;
    const unsigned char first = bytes[at];
    size_t length = 1;
    while (!(first & (0x80 >> (length - 1)))) ++length;
    if ((keep_marker && length > 4) || at + length > count) return false;
    uint64_t v = keep_marker ? first : (first & (0xFF >> length));
    bool ones = v == static_cast<uint64_t>(0xFF >> length);
    for (size_t i = 1; i < length; ++i) {
        v = (v << 8) | bytes[at + i];
        ones = ones && bytes[at + i] == 0xFF;
    }
    at += length;
    value = v;
    all_ones = !keep_marker && ones;
    return true;
}

}  // namespace

std::optional<Element> read_element(const ReadAt &read, uint64_t offset) {
    unsigned char bytes[12];
    const ssize_t got = read(bytes, sizeof bytes, offset);
    if (got <= 0) return std::nullopt;
    size_t at = 0;
    uint64_t id, size;
    bool unused, unknown;
    if (!vint(bytes, size_t(got), at, true, id, unused)) return std::nullopt;
    if (!vint(bytes, size_t(got), at, false, size, unknown)) return std::nullopt;
    Element element;
    element.id = static_cast<uint32_t>(id);
    element.start = offset;
    element.data = offset + at;
    if (!unknown) element.size = size;
    return element;
}

namespace {

ReadAt reading(int fd) {
    return [fd](unsigned char *into, size_t count, uint64_t offset) {
        ssize_t got;
        do {
            got = pread(fd, into, count, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        return got;
    };
}

}  // namespace

std::optional<Element> read_element(int fd, uint64_t offset) { return read_element(reading(fd), offset); }

bool is_top_level(uint32_t id) {
    switch (id) {
        case kSeekHead:
        case kInfo:
        case kTracks:
        case kCluster:
        case kCues:
        case kAttachments:
        case kChapters:
        case kTags:
            return true;
        default:
            return false;
    }
}

namespace {

// Where a cluster of unknown size ends: at the next top-level element. Past
// `limit` when its last child runs past it.
std::optional<uint64_t> end_of_unsized(const ReadAt &read, uint64_t offset, uint64_t limit) {
    while (offset < limit) {
        std::optional<Element> child = read_element(read, offset);
        if (!child) return std::nullopt;
        if (is_top_level(child->id) || child->id == kSegment || child->id == kEbmlHeader) return offset;
        if (!child->size) return std::nullopt;
        offset = *child->end();
    }
    return offset;
}

}  // namespace

std::optional<Layout> read_layout(const ReadAt &read, uint64_t file_size) {
    std::optional<Element> e = read_element(read, 0);
    if (!e || e->id != kEbmlHeader || !e->size) return std::nullopt;
    uint64_t offset = *e->end();
    while (true) {
        e = read_element(read, offset);
        if (!e || offset >= file_size) return std::nullopt;
        if (e->id == kSegment) break;
        if ((e->id != kVoid && e->id != kCrc32) || !e->size) return std::nullopt;
        offset = *e->end();
    }
    Layout layout;
    layout.segment_end = e->size ? std::min(*e->end(), file_size) : file_size;
    layout.clipped = e->size && *e->end() > file_size;
    offset = e->data;
    while (offset < layout.segment_end) {
        std::optional<Element> child = read_element(read, offset);
        if (!child) return std::nullopt;
        const bool media = child->id == kCluster || child->id == kAttachments;
        std::optional<uint64_t> end;
        if (child->size)
            end = child->end();
        else if (child->id == kCluster)
            end = end_of_unsized(read, child->data, layout.segment_end);
        if (!end) return std::nullopt;
        if (*end > layout.segment_end) {
            end = layout.segment_end;
            layout.clipped = true;
        }
        if (media && !layout.media.empty() && layout.media.back().second == offset)
            layout.media.back().second = *end;
        else if (media)
            layout.media.emplace_back(offset, *end);
        offset = *end;
    }
    return layout;
}

std::optional<Layout> read_layout(int fd, uint64_t file_size) { return read_layout(reading(fd), file_size); }

}  // namespace core::ebml
