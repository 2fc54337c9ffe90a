// The small tools the container walks share: numbers as the formats write
// them, sums that never wrap, the budget of units a walk may count, and a
// reader that goes through a region of the file a block at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/ebml.h"

namespace core::containers::bytes {

using Reach = ebml::Reach;

inline uint64_t big_endian(const unsigned char *bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

inline uint64_t little_endian(const unsigned char *bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

// A four-character code as the formats write them: printable ASCII. The
// zeros of a file not yet written there are none.
inline bool is_code(const unsigned char *bytes) {
    return std::all_of(bytes, bytes + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// a + b, or none when the sum does not fit: a size read from a file may be anything.
inline std::optional<uint64_t> plus(uint64_t a, uint64_t b) {
    uint64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

inline std::optional<uint64_t> times(uint64_t a, uint64_t b) {
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

inline Reach cut_short(uint64_t at, uint64_t expected = 0) { return {Reach::Fault::CutShort, at, expected}; }
inline Reach unreadable(uint64_t at) { return {Reach::Fault::Unreadable, at, 0}; }

inline bool reads(const ebml::ReadAt &read, unsigned char *into, size_t count, uint64_t offset) {
    return read(into, count, offset) == static_cast<ssize_t>(count);
}

using Budget = ebml::Budget;

// The bytes of [from, to), read in order a block at a time: the tables of a
// film run to megabytes, each entry a few bytes.
class Cursor {
public:
    Cursor(const ebml::ReadAt &read, uint64_t from, uint64_t to) : read_(read), next_(from), to_(to) {}

    // The next `count` bytes (at most 8), big- or little-endian; none past
    // the region's end or when the file does not read.
    std::optional<uint64_t> big(size_t count) { return take(count, true); }
    std::optional<uint64_t> little(size_t count) { return take(count, false); }
    bool skip(uint64_t count) {
        const uint64_t buffered = std::min<uint64_t>(count, buffer_.size() - at_);
        at_ += size_t(buffered);
        count -= buffered;
        if (count > to_ - next_) return false;
        next_ += count;
        return true;
    }

private:
    std::optional<uint64_t> take(size_t count, bool big_endian_order) {
        if (buffer_.size() - at_ < count && !refill(count)) return std::nullopt;
        const unsigned char *bytes = buffer_.data() + at_;
        at_ += count;
        return big_endian_order ? big_endian(bytes, count) : little_endian(bytes, count);
    }

    bool refill(size_t count) {
        constexpr uint64_t kBlock = 64 << 10;
        buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(at_));
        at_ = 0;
        const size_t kept = buffer_.size();
        const uint64_t more = std::min(kBlock, to_ - next_);
        if (kept + more < count) return false;
        buffer_.resize(kept + size_t(more));
        if (!reads(read_, buffer_.data() + kept, size_t(more), next_)) return false;
        next_ += more;
        return true;
    }

    const ebml::ReadAt &read_;
    uint64_t next_;  // the file offset of the byte after the buffer
    uint64_t to_;
    std::vector<unsigned char> buffer_;
    size_t at_ = 0;
};

}  // namespace core::containers::bytes
