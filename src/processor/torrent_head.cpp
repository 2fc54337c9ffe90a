#include "processor/torrent_head.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/files.h"

namespace core::processor {

namespace {

namespace fs = std::filesystem;

// The few fields of a torrent file read here: a single file's length, the
// piece length and the first piece's hash. Bencode, read no further than
// needed; none for anything else.
struct TorrentHead {
    uint64_t length = 0, piece_length = 0;
    std::string first_piece;
};

struct Bencode {
    std::string_view data;
    size_t at = 0;

    bool integer(uint64_t &value) {
        if (at >= data.size() || data[at] != 'i') return false;
        const size_t end = data.find('e', at);
        if (end == std::string_view::npos || end == at + 1) return false;
        value = 0;
        for (size_t i = at + 1; i < end; ++i) {
            if (data[i] < '0' || data[i] > '9' || value > (UINT64_MAX - 9) / 10) return false;
            value = value * 10 + uint64_t(data[i] - '0');
        }
        at = end + 1;
        return true;
    }
    bool bytes(std::string_view &value) {
        const size_t colon = data.find(':', at);
        if (colon == std::string_view::npos || colon == at || colon - at > 18) return false;
        uint64_t count = 0;
        for (size_t i = at; i < colon; ++i) {
            if (data[i] < '0' || data[i] > '9') return false;
            count = count * 10 + uint64_t(data[i] - '0');
        }
        if (count > data.size() - colon - 1) return false;
        value = data.substr(colon + 1, size_t(count));
        at = colon + 1 + size_t(count);
        return true;
    }
    // Any value, passed over.
    bool skip(int depth = 0) {
        if (at >= data.size() || depth > 32) return false;
        std::string_view ignored;
        uint64_t number;
        if (data[at] == 'i') return integer(number);
        if (data[at] != 'l' && data[at] != 'd') return bytes(ignored);
        const bool dict = data[at++] == 'd';
        while (at < data.size() && data[at] != 'e')
            if ((dict && !bytes(ignored)) || !skip(depth + 1)) return false;
        return at++ < data.size();
    }
    // The dictionary here, each key handed to `take` (which reads its value or returns false to skip it).
    template <typename Take>
    bool dictionary(Take take) {
        if (at >= data.size() || data[at++] != 'd') return false;
        while (at < data.size() && data[at] != 'e') {
            std::string_view key;
            if (!bytes(key)) return false;
            if (!take(key) && !skip()) return false;
        }
        return at++ < data.size();
    }
};

// The largest piece the torrent builder writes. A torrent that asks for a
// larger one is none of ours: its first piece is never read, whatever size
// a planted file declares.
constexpr uint64_t kLargestPiece = uint64_t(16) << 20;
// Its piece hashes and bencode around them: a torrent of ours stays far below.
constexpr size_t kLargestTorrent = size_t(kLargestPiece) + (size_t(1) << 20);

std::optional<TorrentHead> read_torrent_head(const fs::path &torrent) {
    std::string data;
    try {
        data = core::files::read_own_small(torrent.native(), kLargestTorrent);
    } catch (const core::FileError &) {
        return std::nullopt;
    }
    TorrentHead head;
    bool fine = true, single = false;
    Bencode in{data};
    const bool whole = in.dictionary([&](std::string_view key) {
        if (key != "info") return false;
        fine = in.dictionary([&](std::string_view field) {
            std::string_view pieces;
            if (field == "length") return (single = in.integer(head.length)) || (fine = false);
            if (field == "piece length") return in.integer(head.piece_length) || (fine = false);
            if (field != "pieces") return false;
            if (!in.bytes(pieces) || pieces.size() < 20) return fine = false;
            head.first_piece = std::string(pieces.substr(0, 20));
            return true;
        }) && fine;
        return true;
    });
    if (!whole || !fine || !single || head.piece_length == 0 || head.piece_length > kLargestPiece ||
        head.first_piece.empty())
        return std::nullopt;
    return head;
}

}  // namespace

bool torrent_describes(const std::filesystem::path &torrent, const std::filesystem::path &video) {
    const std::optional<TorrentHead> head = read_torrent_head(torrent);
    struct stat st {};
    const core::files::Descriptor file{core::files::open_regular_fd(AT_FDCWD, video.c_str(), O_RDONLY, false, st)};
    if (!head || file.fd < 0 || uint64_t(st.st_size) != head->length) return false;
    std::string first;
    try {
        first = core::files::read_at(file.fd, 0, std::min(head->piece_length, head->length), video.native());
    } catch (const core::FileError &) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(first.data(), first.size(), digest, &length, EVP_sha1(), nullptr)) return false;
    return head->first_piece == std::string_view(reinterpret_cast<const char *>(digest), length);
}

}  // namespace core::processor
