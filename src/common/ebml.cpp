/*
 * Walks the element headers of a Matroska file without loading its media. vint decodes the two
 * variable-length numbers of a header, read_element makes an Element of them, and the layout,
 * lookup and completeness walks hop from one element's end to the next. The walks over a file
 * spend one Budget unit per header, so a long run of tiny elements cannot keep them busy without
 * bound. The walk over bytes in memory has no budget: the buffer's length bounds it.
 */
#include "common/ebml.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/errors.h"
#include "common/files.h"

namespace core::ebml {

namespace {

// A variable-length integer at `at` of `bytes`: an ID keeps its length
// marker, a size drops it.
bool vint(const unsigned char *bytes, size_t count, size_t &at, bool keep_marker, uint64_t &value,
          bool &all_ones) {
    // The position of the first set bit gives the length, so a zero byte would leave the loop
    // below nothing to stop at. Other bytes give a length of 1 to 8.
    if (at >= count || bytes[at] == 0) return false;
    const unsigned char first = bytes[at];
    size_t length = 1;
    while (!(first & (0x80 >> (length - 1)))) ++length;
    if ((keep_marker && length > 4) || at + length > count) return false;
    // As a size, 0x82 has length 1 and value 0x82 & 0x7F = 2, and 0x40 0x02 has length 2 and the
    // same value 2. As an ID, 0x42 0x82 stays 0x4282.
    uint64_t v = keep_marker ? first : (first & (0xFF >> length));
    // At length 8 the first byte holds no value bits: both sides are 0 and the seven bytes after
    // it decide.
    bool ones = v == static_cast<uint64_t>(0xFF >> length);
    for (size_t i = 1; i < length; ++i) {
        v = (v << 8) | bytes[at + i];
        ones = ones && bytes[at + i] == 0xFF;
    }
    // The outputs are written only on success; a failed call leaves `at` where it was.
    at += length;
    value = v;
    all_ones = !keep_marker && ones;
    return true;
}

}  // namespace

std::optional<Element> read_element(const ReadAt &read, uint64_t offset) {
    unsigned char bytes[12];
    // Fewer than 12 bytes may come back near the end of the file. vint is given the count actually
    // read, so a 2-byte header in the last two bytes still decodes.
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
    // A size holds at most 56 bits, so adding it to a real file offset does not wrap. An unknown
    // one stays unset, and end() then gives none.
    if (!unknown) element.size = size;
    return element;
}

ReadAt reading(int fd) {
    // Only the descriptor's number is captured, not its ownership: fd must stay open for as long
    // as the returned function is used.
    return [fd](unsigned char *into, size_t count, uint64_t offset) {
        ssize_t got;
        do {
            got = pread(fd, into, count, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        return got;
    };
}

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
        // Void and CRC-32 land here too: they may also lie inside a cluster, so they must not end
        // one of unknown size.
        default:
            return false;
    }
}

namespace {

// The element at `offset`, counted against the walk's bound: none once a
// stream of padding elements planted to keep the walk going has used it up.
std::optional<Element> counted_element(const ReadAt &read, uint64_t offset, Budget &units) {
    if (!units.spend()) return std::nullopt;
    return read_element(read, offset);
}

// Where a cluster of unknown size ends: at the next top-level element. Past
// `limit` when its last child runs past it.
std::optional<uint64_t> end_of_unsized(const ReadAt &read, uint64_t offset, uint64_t limit, Budget &units) {
    while (offset < limit) {
        std::optional<Element> child = counted_element(read, offset, units);
        if (!child) return std::nullopt;
        // Returns the start of the element found, not its end: the caller reads that header again
        // as the next top-level element, at the cost of a second unit.
        if (is_top_level(child->id) || child->id == kSegment || child->id == kEbmlHeader) return offset;
        if (!child->size) return std::nullopt;
        offset = *child->end();
    }
    return offset;
}

// The first segment, after the EBML header and any padding.
std::optional<Element> first_segment(const ReadAt &read, uint64_t file_size, Budget &units) {
    std::optional<Element> e = counted_element(read, 0, units);
    if (!e || e->id != kEbmlHeader || !e->size) return std::nullopt;
    uint64_t offset = *e->end();
    while (true) {
        e = counted_element(read, offset, units);
        if (!e || offset >= file_size) return std::nullopt;
        if (e->id == kSegment) return e;
        if ((e->id != kVoid && e->id != kCrc32) || !e->size) return std::nullopt;
        offset = *e->end();
    }
}

}  // namespace

std::optional<Layout> read_layout(const ReadAt &read, uint64_t file_size) {
    // One budget serves the whole walk, children of unsized clusters included.
    Budget units(file_size);
    std::optional<Element> e = first_segment(read, file_size, units);
    if (!e) return std::nullopt;
    Layout layout;
    // With data at 50, a size of 1000 and a file of 600 bytes, the end would be 1050: segment_end
    // becomes 600 and the layout is marked clipped.
    layout.segment_end = e->size ? std::min(*e->end(), file_size) : file_size;
    layout.clipped = e->size && *e->end() > file_size;
    uint64_t offset = e->data;
    while (offset < layout.segment_end) {
        std::optional<Element> child = counted_element(read, offset, units);
        if (!child) return std::nullopt;
        const bool media = child->id == kCluster || child->id == kAttachments;
        std::optional<uint64_t> end;
        if (child->size)
            end = child->end();
        else if (child->id == kCluster)
            end = end_of_unsized(read, child->data, layout.segment_end, units);
        // Only a cluster may lack a size, since its end can be found from its children.
        if (!end) return std::nullopt;
        if (*end > layout.segment_end) {
            end = layout.segment_end;
            layout.clipped = true;
        }
        // Clusters at [100, 200) and [200, 300) become one range [100, 300); another element
        // between them keeps two ranges.
        if (media && !layout.media.empty() && layout.media.back().second == offset)
            layout.media.back().second = *end;
        else if (media)
            layout.media.emplace_back(offset, *end);
        offset = *end;
    }
    return layout;
}

std::optional<Layout> read_layout(int fd, uint64_t file_size) { return read_layout(reading(fd), file_size); }

std::optional<std::string> first_top_level(int fd, uint64_t file_size, uint32_t id, uint64_t cap) {
    const ReadAt read = reading(fd);
    Budget units(file_size);
    std::optional<Element> segment = first_segment(read, file_size, units);
    if (!segment) return std::nullopt;
    const uint64_t end = segment->size ? std::min(*segment->end(), file_size) : file_size;
    for (uint64_t offset = segment->data; offset < end;) {
        std::optional<Element> child = counted_element(read, offset, units);
        // An element that passes the end stops the search, where read_layout would clip it: its
        // data could not be read whole.
        if (!child || !child->size || *child->end() > end) return std::nullopt;
        if (child->id == id) {
            // Checked before reading, because read_at allocates the full length up front. A first
            // match that is too large ends the search; later ones are not tried.
            if (*child->size > cap) return std::nullopt;
            try {
                return core::files::read_at(fd, child->data, *child->size, {});
            } catch (const core::FileError &) {
                return std::nullopt;
            }
        }
        offset = *child->end();
    }
    return std::nullopt;
}

std::optional<std::vector<Child>> children(std::string_view data) {
    const ReadAt read = [data](unsigned char *into, size_t count, uint64_t offset) -> ssize_t {
        // Without this test the subtraction below would wrap for an offset past the end.
        if (offset >= data.size()) return 0;
        count = std::min<size_t>(count, data.size() - size_t(offset));
        std::copy_n(data.data() + offset, count, into);
        return ssize_t(count);
    };
    std::vector<Child> found;
    for (uint64_t offset = 0; offset < data.size();) {
        std::optional<Element> e = read_element(read, offset);
        if (!e || !e->size || *e->end() > data.size()) return std::nullopt;
        // The child's data is a view into the caller's buffer, which must outlive the result.
        // Empty input gives an empty list, not none.
        found.push_back({e->id, data.substr(size_t(e->data), size_t(*e->size))});
        offset = *e->end();
    }
    return found;
}

uint64_t unsigned_value(std::string_view data) {
    uint64_t value = 0;
    // 0x01 0x00 gives 256 and empty data gives 0. The cast keeps a byte of 0x80 or more from being
    // sign-extended over the bits already gathered.
    for (size_t i = 0; i < data.size() && i < 8; ++i) value = (value << 8) | uint8_t(data[i]);
    return value;
}

namespace {

// The longest element header: a 4-byte ID and an 8-byte size.
constexpr uint64_t kLongestHeader = 12;

Reach fault_at(Reach::Fault fault, uint64_t at, uint64_t expected = 0) { return {fault, at, expected}; }

}  // namespace

uint64_t most_units(uint64_t file_size) {
    constexpr uint64_t kFewUnits = 4096;  // a small file's headers
    constexpr uint64_t kMostUnits = uint64_t(1) << 24;
    // A file of 1,000,000 bytes gets 4096 + 15625 = 19721 units; the upper bound takes over just
    // under 1 GiB.
    return std::min(kMostUnits, kFewUnits + file_size / 64);
}

Reach read_to_end(int fd, uint64_t file_size) {
    // Filled by `element` whenever it returns none, so the walk below can return it as it is.
    Reach fault;
    Budget units(file_size);
    // The element at `offset`, whose data must end by `limit`: when it does
    // not, `fault` says why. Past the end of the file, the rest has not
    // arrived; short of it, the sizes do not fit together.
    const auto element = [&](uint64_t offset, uint64_t limit) -> std::optional<Element> {
        if (!units.spend()) {
            fault = fault_at(Reach::Fault::Unreadable, offset);
            return std::nullopt;
        }
        std::optional<Element> e = read_element(fd, offset);
        if (!e) {
            // With under 12 bytes left the header itself may be cut: in a file of 1000 bytes, a
            // failure at 995 is CutShort, one at 900 Unreadable. Testing the offset first keeps
            // the subtraction from wrapping.
            const bool ends_within = file_size <= offset || file_size - offset < kLongestHeader;
            fault = fault_at(ends_within ? Reach::Fault::CutShort : Reach::Fault::Unreadable, offset);
        } else if (e->size && *e->end() > limit) {
            // In a file of 1000 bytes, an element ending at 1200 gives CutShort with expected 1200
            // when the limit is 1000, but Unreadable when its segment ends at 800.
            fault = limit == file_size ? fault_at(Reach::Fault::CutShort, offset, *e->end())
                                       : fault_at(Reach::Fault::Unreadable, offset);
            e.reset();
        }
        return e;
    };
    std::optional<Element> e = element(0, file_size);
    if (!e) return fault;
    if (e->id != kEbmlHeader || !e->size) return fault_at(Reach::Fault::Unreadable, 0);
    uint64_t offset = *e->end();
    while (true) {
        if (offset >= file_size) return fault_at(Reach::Fault::CutShort, offset);
        // A sized segment that runs past the file already fails here, with its own end as the
        // expected size. Past this loop, a sized segment therefore ends within the file.
        e = element(offset, file_size);
        if (!e) return fault;
        if (e->id == kSegment) break;
        if ((e->id != kVoid && e->id != kCrc32) || !e->size) return fault_at(Reach::Fault::Unreadable, offset);
        offset = *e->end();
    }
    const bool sized = e->size.has_value();
    Reach open_ended;
    open_ended.open_ended = true;
    const uint64_t end = sized ? *e->end() : file_size;
    // The first segment ends where the next one (or the next file) starts.
    const auto next_file = [](uint32_t id) { return id == kSegment || id == kEbmlHeader; };
    offset = e->data;
    while (offset < end) {
        std::optional<Element> child = element(offset, end);
        if (!child) return fault;
        if (!sized && next_file(child->id)) return open_ended;
        if (child->size) {
            offset = *child->end();
            continue;
        }
        if (child->id != kCluster) return fault_at(Reach::Fault::Unreadable, offset);
        // A cluster of unknown size, as a live recording writes it: its
        // children up to the next top-level element.
        uint64_t inner = child->data;
        while (inner < end) {
            std::optional<Element> block = element(inner, end);
            if (!block) return fault;
            if (is_top_level(block->id) || next_file(block->id)) break;
            if (!block->size) return fault_at(Reach::Fault::Unreadable, inner);
            inner = *block->end();
        }
        // `inner` stands at the element that ended the cluster, or at `end`. The outer loop reads
        // that element's header again and judges it as a top-level one.
        offset = inner;
    }
    return sized ? Reach{} : open_ended;
}

}  // namespace core::ebml
