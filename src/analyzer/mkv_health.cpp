/*
 * Judges a file by walking its EBML elements from byte 0: the EBML header must come first and name
 * an accepted DocType, then the segment must follow and its declared end must fit in the file.
 * check_mkv opens the file and owns the descriptor, while check_open walks it through a Reader
 * that only borrows it. The first test that fails ends the walk with its own message. Nothing
 * inside the segment is read.
 */
#include "analyzer/mkv_health.h"

#include "common/ebml.h"
#include "common/regular_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace core::analyzer {

namespace {

using core::ebml::kCrc32;
using core::ebml::kDocType;
using core::ebml::kEbmlHeader;
using core::ebml::kSegment;
using core::ebml::kVoid;

class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    // On success `offset` moves from the element's start to the start of its data, so the caller
    // must add the size to reach the next element. On failure the three arguments keep their
    // values. An empty `size` means the element declares no length.
    bool element(uint64_t &offset, uint32_t &id, std::optional<uint64_t> &size) {
        std::optional<core::ebml::Element> found = core::ebml::read_element(fd_, offset);
        if (!found) return false;
        offset = found->data;
        id = found->id;
        size = found->size;
        return true;
    }

    std::string text(uint64_t offset, uint64_t size) {
        // The cap of 64 keeps a huge declared size from driving the allocation.
        std::string out(static_cast<size_t>(std::min<uint64_t>(size, 64)), '\0');
        ssize_t got = pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        // A failed read gives an empty string and a short one keeps what arrived; zero padding at
        // the end is then dropped so the name compares equal.
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        while (!out.empty() && out.back() == '\0') out.pop_back();
        return out;
    }

private:
    int fd_;
};

Health fail(const std::string &message) { return {false, message}; }

// The DocType is the file's own bytes: shown as Python shows bytes, so that
// the message stays readable text whatever they hold.
std::string shown_bytes(const std::string &raw) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive, as the table lookup below needs: 0xE9
    // gives indexes 14 and 9, shown as \xe9.
    for (unsigned char c : raw) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

Health check_open(int fd, uint64_t file_size, const std::string &name) {
    Reader reader(fd);
    uint64_t offset = 0;
    uint32_t id;
    std::optional<uint64_t> size;
    if (!reader.element(offset, id, size) || id != kEbmlHeader)
        return fail("Conteneur non Matroska : " + name);
    // The header needs a known size, since its end bounds the loop below.
    if (!size || offset + *size > file_size)
        return fail("En-tête Matroska illisible : " + name);
    const uint64_t header_end = offset + *size;
    // Padding before the segment is a few elements: a stream of them is no film.
    core::ebml::Budget units(file_size);
    std::string doc_type;
    while (offset < header_end) {
        // A child that runs past the header is refused, so the loop can only finish with `offset`
        // exactly at `header_end`, where the search for the segment starts.
        if (!units.spend() || !reader.element(offset, id, size) || !size || offset + *size > header_end)
            return fail("En-tête Matroska illisible : " + name);
        if (id == kDocType) doc_type = reader.text(offset, *size);
        offset += *size;
    }
    if (doc_type != "matroska" && doc_type != "webm")
        return fail("Conteneur EBML non Matroska (" + (doc_type.empty() ? "?" : shown_bytes(doc_type)) +
                    ") : " + name);
    while (true) {
        // The same budget goes on counting here, so header children and padding share one
        // allowance.
        if (offset >= file_size || !units.spend()) return fail("Segment Matroska absent : " + name);
        if (!reader.element(offset, id, size))
            return fail("Fichier Matroska tronqué : " + name);
        // `offset` now points at the segment's data. If that starts at byte 59 and declares 1000
        // bytes, the file must hold at least 1059.
        if (id == kSegment) break;
        if ((id != kVoid && id != kCrc32) || !size)
            return fail("Segment Matroska absent : " + name);
        offset += *size;
    }
    // A live-written segment leaves its size unknown; nothing to compare then.
    if (size && offset + *size > file_size)
        return fail("Fichier Matroska tronqué : " + name + " (" + std::to_string(file_size) +
                    " octets sur " + std::to_string(offset + *size) + " attendus)");
    if (size && *size == 0) return fail("Segment Matroska vide : " + name);
    return {true, "Structure Matroska valide : " + name};
}

}  // namespace

Health check_mkv(const std::string &fs_path, const std::string &shown_name) {
    struct stat st {};
    const int fd = core::files::open_regular_fd(AT_FDCWD, fs_path.c_str(), O_RDONLY, false, st);
    // errno must be read before any other call can change it; a failure that leaves it at 0 is
    // reported as a path that is not a regular file.
    if (fd < 0 && errno == ENOENT) return fail("Fichier introuvable : " + shown_name);
    if (fd < 0 && errno == 0) return fail("Ce n'est pas un fichier : " + shown_name);
    if (fd < 0) return fail("Fichier illisible : " + shown_name);
    if (st.st_size == 0) {
        close(fd);
        return fail("Fichier vide : " + shown_name);
    }
    Health health = check_open(fd, static_cast<uint64_t>(st.st_size), shown_name);
    close(fd);
    return health;
}

}  // namespace core::analyzer
