// Element headers of an EBML (Matroska) file, read straight from an open
// descriptor: enough to find where each top-level element lies without
// reading its data.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::ebml {

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kCrc32 = 0xBF;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kAttachments = 0x1941A469;
constexpr uint32_t kChapters = 0x1043A770;
constexpr uint32_t kTags = 0x1254C367;

struct Element {
    uint32_t id = 0;       // with its length marker, as the format writes it
    uint64_t start = 0;    // offset of the ID
    uint64_t data = 0;     // offset of the data
    std::optional<uint64_t> size;  // none when the size is "unknown" (all value bits set)

    std::optional<uint64_t> end() const {
        return size ? std::optional<uint64_t>(data + *size) : std::nullopt;
    }
};

// Up to `count` bytes at `offset` into `into`, as pread gives them: how many
// were read, 0 at the end, -1 on a failure. Lets a layout be read from bytes
// that are not all on disk yet (a file as an undo would leave it).
using ReadAt = std::function<ssize_t(unsigned char *into, size_t count, uint64_t offset)>;
// Reads of the file open on `fd`, with pread.
ReadAt reading(int fd);

// The element header at `offset` (one read); none when the bytes there are
// not one: end of file, a zero first byte, an ID longer than 4 bytes.
std::optional<Element> read_element(int fd, uint64_t offset);
std::optional<Element> read_element(const ReadAt &read, uint64_t offset);

// True for the IDs that only appear as children of a Segment.
bool is_top_level(uint32_t id);

// Where the media of a file lies: the first segment's clusters and
// attachments, which a header edit (mkvpropedit) never rewrites; it rewrites
// the other elements in place or appends past them.
struct Layout {
    uint64_t segment_end = 0;  // end of the first segment, within the file
    std::vector<std::pair<uint64_t, uint64_t>> media;  // [from, to), in file order, adjacent ones joined
    // The segment, or an element in it, runs past the end of the file (or of
    // the segment): the ends above are cut there, the file is not whole.
    bool clipped = false;
};
// None when the bytes are not a Matroska layout that can be walked, or when
// the walk would count more than most_units(file_size) elements.
std::optional<Layout> read_layout(int fd, uint64_t file_size);
std::optional<Layout> read_layout(const ReadAt &read, uint64_t file_size);

// The data of the first segment's first top-level element `id` (Info,
// Tracks...), read whole; none when there is none before an element of
// unknown size, when it is larger than `cap` or when the bytes do not read.
std::optional<std::string> first_top_level(int fd, uint64_t file_size, uint32_t id, uint64_t cap);

// One element held in memory: its ID and its data.
struct Child {
    uint32_t id = 0;
    std::string_view data;
};
// The elements that `data` holds one after the other (an element's
// children); none when they do not fit it exactly.
std::optional<std::vector<Child>> children(std::string_view data);
// The value of an unsigned integer element (big-endian, at most 8 bytes).
uint64_t unsigned_value(std::string_view data);

// How far a file's structure reads: the EBML header, the first segment and
// the chain of its top-level elements, clusters included, up to the
// segment's end (the end of the file for a segment of unknown size). Only
// element headers are read, one small read each; a cluster of unknown size
// is walked through its children's headers.
struct Reach {
    enum class Fault {
        None,
        CutShort,    // an element runs past the end of the file: the rest has not arrived
        Unreadable,  // bytes that are no element there (zeros of a file not yet written)
    };
    Fault fault = Fault::None;
    uint64_t at = 0;        // where the fault lies
    uint64_t expected = 0;  // CutShort: the size the structure asks for, 0 when unknown
    // None, and the segment's size is unknown (a live recording): whole as
    // far as it was written, which says nothing of whether its writer is done.
    bool open_ended = false;
};
Reach read_to_end(int fd, uint64_t file_size);

// How many units (elements, boxes, chunks, entries of a table) the walk of a
// file of `file_size` bytes counts at most: a film's units average far more
// than 64 bytes, and none holds 16 million. A walk that passes the bound is
// no film's structure (a stream of empty padding elements), and reads as
// unreadable there.
uint64_t most_units(uint64_t file_size);

// The units a walk of a file of `file_size` bytes may still count
// (most_units): spent one at a time.
class Budget {
public:
    explicit Budget(uint64_t file_size) : left_(most_units(file_size)) {}
    // False once the bound is passed.
    bool spend(uint64_t units = 1) {
        if (units > left_) {
            left_ = 0;
            return false;
        }
        left_ -= units;
        return true;
    }

private:
    uint64_t left_;
};

}  // namespace core::ebml
