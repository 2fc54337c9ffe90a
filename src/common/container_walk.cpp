#include "common/container_walk.h"

#include <algorithm>

#include "common/strings.h"
#include "common/videos.h"

namespace core::containers {

namespace {

// More top-level units than any film holds: a structure read that far is
// no video's.
constexpr uint64_t kMostUnits = uint64_t(1) << 20;

Reach cut_short(uint64_t at, uint64_t expected = 0) { return {Reach::Fault::CutShort, at, expected}; }
Reach unreadable(uint64_t at) { return {Reach::Fault::Unreadable, at, 0}; }

uint64_t big_endian(const unsigned char *bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

uint64_t little_endian_32(const unsigned char *bytes) {
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24;
}

// A four-character code as the formats write them: printable ASCII. The
// zeros of a file not yet written there are none.
bool is_code(const unsigned char *bytes) {
    return std::all_of(bytes, bytes + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

bool reads(const ebml::ReadAt &read, unsigned char *into, size_t count, uint64_t offset) {
    return read(into, count, offset) == static_cast<ssize_t>(count);
}

}  // namespace

Kind kind_of(std::string_view name) {
    const std::optional<std::string> suffix = videos::lower_suffix(name);
    if (!suffix) return Kind::Other;
    if (*suffix == ".mkv" || *suffix == ".webm") return Kind::Matroska;
    if (*suffix == ".mp4" || *suffix == ".m4v" || *suffix == ".mov") return Kind::IsoMedia;
    if (*suffix == ".avi") return Kind::Avi;
    if (*suffix == ".ts") return Kind::TransportStream;
    if (*suffix == ".m2ts") return Kind::BdavStream;
    return Kind::Other;
}

std::string label_of(std::string_view name) {
    switch (kind_of(name)) {
        case Kind::Matroska: return "Matroska";
        case Kind::TransportStream: return "MPEG-TS";
        case Kind::Other: return "vidéo";
        default: break;
    }
    // The other kinds' suffixes are ASCII.
    return str::ascii_upper(videos::lower_suffix(name).value_or(".").substr(1));
}

Reach iso_media_to_end(int fd, uint64_t file_size) {
    const ebml::ReadAt read = ebml::reading(fd);
    uint64_t offset = 0;
    for (uint64_t units = 1; offset < file_size; ++units) {
        if (units > kMostUnits) return unreadable(offset);
        unsigned char header[16];
        if (file_size - offset < 8) return cut_short(offset);
        if (!reads(read, header, 8, offset) || !is_code(header + 4)) return unreadable(offset);
        uint64_t size = big_endian(header, 4);
        uint64_t header_size = 8;
        if (size == 0) return {};  // the last box, up to the end of the file
        if (size == 1) {
            if (file_size - offset < 16) return cut_short(offset);
            if (!reads(read, header + 8, 8, offset + 8)) return unreadable(offset);
            size = big_endian(header + 8, 8);
            header_size = 16;
        }
        if (size < header_size) return unreadable(offset);
        if (size > file_size - offset) return cut_short(offset, offset + size);
        offset += size;
    }
    return {};
}

Reach avi_to_end(int fd, uint64_t file_size) {
    const ebml::ReadAt read = ebml::reading(fd);
    uint64_t offset = 0;
    uint64_t units = 0;
    while (offset < file_size) {
        if (++units > kMostUnits) return unreadable(offset);
        unsigned char header[12];
        if (file_size - offset < sizeof header) return cut_short(offset);
        if (!reads(read, header, sizeof header, offset)) return unreadable(offset);
        const std::string_view form(reinterpret_cast<const char *>(header + 8), 4);
        if (std::string_view(reinterpret_cast<const char *>(header), 4) != "RIFF" ||
            form != (offset == 0 ? "AVI " : "AVIX"))
            return unreadable(offset);
        const uint64_t size = little_endian_32(header + 4);
        if (size < 4) return unreadable(offset);
        const uint64_t end = offset + 8 + size;
        if (end > file_size) return cut_short(offset, end);
        // Its chunks (headers, the list of frames, the index), each within it.
        for (uint64_t inner = offset + sizeof header; inner < end;) {
            unsigned char chunk[8];
            if (++units > kMostUnits || end - inner < sizeof chunk || !reads(read, chunk, sizeof chunk, inner) ||
                !is_code(chunk))
                return unreadable(inner);
            const uint64_t data = little_endian_32(chunk + 4);
            if (data > end - inner - sizeof chunk) return unreadable(inner);
            // Chunks are padded to an even size; the last one may leave its pad out.
            inner = std::min(end, inner + sizeof chunk + data + (data & 1));
        }
        offset = std::min(file_size, end + (size & 1));
    }
    return {};
}

Reach packets_to_end(int fd, uint64_t file_size, uint64_t packet, uint64_t sync_at) {
    constexpr unsigned char kSync = 0x47;
    const uint64_t whole = file_size - file_size % packet;
    // The size the stream was meant to have is not told anywhere.
    if (whole != file_size || whole == 0) return cut_short(whole);
    const ebml::ReadAt read = ebml::reading(fd);
    for (const uint64_t at : {uint64_t(0), file_size - packet}) {
        unsigned char sync = 0;
        if (!reads(read, &sync, 1, at + sync_at) || sync != kSync) return unreadable(at);
    }
    return {};
}

Reach read_to_end(Kind kind, int fd, uint64_t file_size) {
    switch (kind) {
        case Kind::Matroska: return ebml::read_to_end(fd, file_size);
        case Kind::IsoMedia: return iso_media_to_end(fd, file_size);
        case Kind::Avi: return avi_to_end(fd, file_size);
        case Kind::TransportStream: return packets_to_end(fd, file_size, 188, 0);
        case Kind::BdavStream: return packets_to_end(fd, file_size, 192, 4);
        case Kind::Other: break;
    }
    return {};
}

}  // namespace core::containers
