#include "common/container_walk.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/container_bytes.h"
#include "common/strings.h"
#include "common/videos.h"

namespace core::containers {

namespace {

using bytes::Budget;
using bytes::is_code;
using bytes::little_endian;
using bytes::plus;
using bytes::reads;

using bytes::cut_short;
using bytes::unreadable;

std::string_view code_at(const unsigned char *bytes) { return {reinterpret_cast<const char *>(bytes), 4}; }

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

Kind kind_of(int fd, std::string_view name) {
    constexpr unsigned char kSync = 0x47;
    unsigned char head[200] = {};
    const ssize_t got = ebml::reading(fd)(head, sizeof head, 0);
    const size_t count = got > 0 ? size_t(got) : 0;
    if (count >= 4 && bytes::big_endian(head, 4) == ebml::kEbmlHeader) return Kind::Matroska;
    if (count >= 12 && code_at(head) == "RIFF" && code_at(head + 8) == "AVI ") return Kind::Avi;
    if (count >= 8) {
        const std::string_view box = code_at(head + 4);
        for (const std::string_view first : {"ftyp", "moov", "mdat", "free", "skip", "wide"})
            if (box == first) return Kind::IsoMedia;
    }
    if (count > 188 && head[0] == kSync && head[188] == kSync) return Kind::TransportStream;
    if (count > 196 && head[4] == kSync && head[196] == kSync) return Kind::BdavStream;
    return kind_of(name);
}

std::string label_of(Kind kind, std::string_view name) {
    switch (kind) {
        case Kind::Matroska: return "Matroska";
        case Kind::TransportStream: return "MPEG-TS";
        case Kind::Other: return "vidéo";
        default: break;
    }
    // The other kinds' suffixes are ASCII.
    if (kind_of(name) == kind) return str::ascii_upper(videos::lower_suffix(name).value_or(".").substr(1));
    return kind == Kind::IsoMedia ? "MP4" : kind == Kind::Avi ? "AVI" : "M2TS";
}

namespace {

// What the header list of an OpenDML file says of the rest of it.
struct OpenDml {
    uint64_t first_frames = 0;  // frames in the first RIFF chunk (avih)
    uint64_t total_frames = 0;  // in the whole file (dmlh), 0 when not said
    // The standard index chunks each stream's super index points to: offset, size.
    std::vector<std::pair<uint64_t, uint64_t>> indexes;
};

// The chunks of `data` (a list's), the lists in it walked into: the stream
// lists and the OpenDML one, never deeper. False when the budget runs out.
bool read_header_list(std::string_view data, OpenDml &dml, Budget &budget, int depth = 0) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    for (size_t at = 0; data.size() - at >= 8;) {
        if (!budget.spend()) return false;
        const std::string_view code = code_at(bytes + at);
        const uint64_t size = little_endian(bytes + at + 4, 4);
        if (size > data.size() - at - 8) return true;  // runs past its list: nothing more to learn here
        const unsigned char *payload = bytes + at + 8;
        if (code == "LIST" && size >= 4 && depth == 0) {
            if (!read_header_list(data.substr(at + 12, size_t(size) - 4), dml, budget, depth + 1)) return false;
        } else if (code == "avih" && size >= 20) {
            dml.first_frames = little_endian(payload + 16, 4);
        } else if (code == "dmlh" && size >= 4) {
            dml.total_frames = little_endian(payload, 4);
        } else if (code == "indx" && size >= 24 && payload[3] == 0 /* an index of indexes */) {
            const uint64_t entry = little_endian(payload, 2) * 4;
            const uint64_t in_use = little_endian(payload + 4, 4);
            if (entry >= 16 && in_use <= (size - 24) / entry) {
                if (!budget.spend(in_use)) return false;
                for (uint64_t i = 0; i < in_use; ++i) {
                    const unsigned char *e = payload + 24 + i * entry;
                    dml.indexes.emplace_back(little_endian(e, 8), little_endian(e + 8, 4));
                }
            }
        }
        at = std::min(data.size(), at + 8 + size_t(size) + (size & 1));
    }
    return true;
}

// Whether every index chunk the super indexes point to lies within the
// file; none when so, the fault otherwise.
std::optional<Reach> indexes_within(const ebml::ReadAt &read, const OpenDml &dml, uint64_t file_size) {
    uint64_t wanted = 0;
    for (const auto &[offset, size] : dml.indexes) {
        if (offset == 0) continue;  // an entry not filled in
        const std::optional<uint64_t> header_end = plus(offset, 8);
        if (!header_end) return unreadable(0);
        if (*header_end > file_size) {
            const std::optional<uint64_t> end = plus(offset, std::max<uint64_t>(size, 8));
            if (!end) return unreadable(0);
            wanted = std::max(wanted, *end);
            continue;
        }
        unsigned char chunk[8];
        if (!reads(read, chunk, sizeof chunk, offset) || !is_code(chunk)) return unreadable(offset);
        const uint64_t end = *header_end + little_endian(chunk + 4, 4);
        if (end > file_size) wanted = std::max(wanted, end);
    }
    if (wanted) return cut_short(file_size, wanted);
    return std::nullopt;
}

}  // namespace

Reach avi_to_end(int fd, uint64_t file_size) {
    // The header list is a few kilobytes, its reserved room for the super index included.
    constexpr uint64_t kMostHeader = 16 << 20;
    const ebml::ReadAt read = ebml::reading(fd);
    Budget budget(file_size);
    OpenDml dml;
    uint64_t offset = 0;
    uint64_t riffs = 0;
    while (offset < file_size) {
        if (!budget.spend()) return unreadable(offset);
        unsigned char header[12];
        if (file_size - offset < sizeof header) return cut_short(offset);
        if (!reads(read, header, sizeof header, offset)) return unreadable(offset);
        if (code_at(header) != "RIFF" || code_at(header + 8) != (offset == 0 ? "AVI " : "AVIX"))
            return unreadable(offset);
        ++riffs;
        const uint64_t size = little_endian(header + 4, 4);
        if (size < 4) return unreadable(offset);
        const uint64_t end = offset + 8 + size;
        if (end > file_size) return cut_short(offset, end);
        // Its chunks (headers, the list of frames, the index), each within it.
        for (uint64_t inner = offset + sizeof header; inner < end;) {
            unsigned char chunk[12];
            if (!budget.spend() || end - inner < 8 || !reads(read, chunk, 8, inner) || !is_code(chunk))
                return unreadable(inner);
            const uint64_t data = little_endian(chunk + 4, 4);
            if (data > end - inner - 8) return unreadable(inner);
            if (offset == 0 && code_at(chunk) == "LIST" && data >= 4 && data <= kMostHeader &&
                reads(read, chunk + 8, 4, inner + 8) && code_at(chunk + 8) == "hdrl") {
                std::string list(size_t(data) - 4, '\0');
                if (!reads(read, reinterpret_cast<unsigned char *>(list.data()), list.size(), inner + 12) ||
                    !read_header_list(list, dml, budget))
                    return unreadable(inner);
            }
            // Chunks are padded to an even size; the last one may leave its pad out.
            inner = std::min(end, inner + 8 + data + (data & 1));
        }
        offset = std::min(file_size, end + (size & 1));
    }
    // An OpenDML file: its super index tells where the index of each RIFF
    // chunk lies, and frames past the first chunk's need a chunk of their own.
    if (!budget.spend(dml.indexes.size())) return unreadable(0);
    if (std::optional<Reach> fault = indexes_within(read, dml, file_size)) return *fault;
    if (dml.total_frames > dml.first_frames && riffs == 1) return cut_short(file_size);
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
