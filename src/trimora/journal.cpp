#include "trimora/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/ebml.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/run_marker.h"
#include "common/seal.h"

namespace core::trimora {

namespace {

constexpr std::string_view kMagic = "TRIMORA-JOURNAL 3\n";
// Journals of killed runs from before runs were named: no run.
constexpr std::string_view kMagicWithoutRun = "TRIMORA-JOURNAL 2\n";
constexpr std::string_view kEnd = "FIN\n";
constexpr std::string_view kJournalSuffix = ".trimora-journal";
// Enough of the untouched bytes to tell the file from another one.
constexpr uint64_t kWitnessBytes = 4096;
// The seal closes the file: core::seal::tag("journal", everything before it).
constexpr std::string_view kSealPurpose = "journal";
constexpr size_t kSealLength = 64;

using core::files::Descriptor;
using core::files::read_at;

[[noreturn]] void unreadable_layout(const std::string &) {
    throw core::ValueError("structure Matroska illisible, la modification ne pourrait pas être annulée");
}

void write_at(int fd, uint64_t offset, std::string_view bytes, const std::string &path) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw core::FileError(errno, path);
        done += size_t(n);
    }
}

// The byte ranges an edit may rewrite: the first segment but its clusters
// and attachments. Bytes after the segment are left alone: the tool appends
// at the end of the file.
std::vector<std::pair<uint64_t, uint64_t>> rewritable(int fd, uint64_t file_size,
                                                      const std::string &video) {
    std::optional<core::ebml::Layout> layout = core::ebml::read_layout(fd, file_size);
    if (!layout) unreadable_layout(video);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t at = 0;
    for (auto [from, to] : layout->media) {
        if (from > at) ranges.emplace_back(at, from);
        at = to;
    }
    if (layout->segment_end > at) ranges.emplace_back(at, layout->segment_end);
    return ranges;
}

// The untouched stretches between the kept ranges.
std::vector<std::pair<uint64_t, uint64_t>> gaps(const Journal &journal) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    uint64_t at = 0;
    for (const Span &span : journal.kept) {
        if (span.offset > at) out.emplace_back(at, span.offset);
        at = span.offset + span.bytes.size();
    }
    if (journal.size > at) out.emplace_back(at, journal.size);
    return out;
}

// The file as the restore would leave it, and past the recorded size what
// the restore would cut off: the file's bytes with the kept ones over them.
core::ebml::ReadAt restored_view(int fd, uint64_t file_size, const Journal &journal) {
    const uint64_t view_size = std::max(file_size, journal.size);
    return [fd, file_size, view_size, &journal](unsigned char *into, size_t count, uint64_t offset) -> ssize_t {
        if (offset >= view_size) return 0;
        count = size_t(std::min<uint64_t>(count, view_size - offset));
        std::memset(into, 0, count);
        if (offset < file_size) {
            ssize_t got;
            do {
                got = pread(fd, into, size_t(std::min<uint64_t>(count, file_size - offset)), off_t(offset));
            } while (got < 0 && errno == EINTR);
            if (got < 0) return -1;
        }
        for (const Span &span : journal.kept) {
            const uint64_t from = std::max(offset, span.offset);
            const uint64_t to = std::min(offset + count, span.offset + span.bytes.size());
            if (from < to) std::memcpy(into + (from - offset), span.bytes.data() + (from - span.offset), to - from);
        }
        return ssize_t(count);
    };
}

// A restore gives the headers back and cuts the file to its recorded size:
// no cluster or attachment of the file may lie past that size.
void check_media_kept(int fd, uint64_t file_size, const Journal &journal) {
    const uint64_t view_size = std::max(file_size, journal.size);
    std::optional<core::ebml::Layout> layout = core::ebml::read_layout(restored_view(fd, file_size, journal), view_size);
    if (!layout) throw core::ValueError("le fichier remis ne serait pas un Matroska lisible");
    if (!layout->media.empty() && layout->media.back().second > journal.size)
        throw core::ValueError("la taille qu'il donne couperait les données vidéo du fichier");
}

void check_open(int fd, const std::string &video, const Journal &journal) {
    if (!journal.run.empty() && !core::runs::run_unfinished(journal.marker, journal.run))
        throw core::ValueError("l'exécution qui l'a écrit est terminée");
    if (core::files::name_of(video) != journal.name)
        throw core::ValueError("il décrit un autre fichier (« " + journal.name + " »)");
    if (journal.witnesses.empty()) throw core::ValueError("il ne porte aucun témoin du fichier");
    struct stat st {};
    if (fstat(fd, &st) != 0) throw core::FileError(errno, video);
    std::vector<std::pair<uint64_t, uint64_t>> untouched = gaps(journal);
    if (!untouched.empty() && uint64_t(st.st_size) < untouched.back().second)
        throw core::ValueError("le fichier est plus court que ce qu'il décrit");
    for (const Span &witness : journal.witnesses)
        if (read_at(fd, witness.offset, witness.bytes.size(), video) != witness.bytes)
            throw core::ValueError("le contenu du fichier n'est pas celui qu'il décrit");
    check_media_kept(fd, uint64_t(st.st_size), journal);
}

// Why a file at a journal's name was not read as one of ours.
std::string unread_reason(const core::FileError &e) {
    switch (e.code) {
        case 0: return "ce n'est pas un fichier ordinaire";
        case ELOOP: return "c'est un lien symbolique";
        case EPERM: return "il appartient à un autre utilisateur";
        case EFBIG: return "il est trop grand pour être un des nôtres";
        default: return core::french_reason(e.code);
    }
}

void put_u64(std::string &out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void put_bytes(std::string &out, std::string_view bytes) {
    put_u64(out, bytes.size());
    out.append(bytes);
}

void put_spans(std::string &out, const std::vector<Span> &spans) {
    put_u64(out, spans.size());
    for (const Span &span : spans) {
        put_u64(out, span.offset);
        put_bytes(out, span.bytes);
    }
}

struct Decoder {
    std::string_view data;
    size_t at = 0;

    [[noreturn]] static void fail() { throw core::ValueError("journal illisible"); }

    std::string_view take(uint64_t count) {
        if (count > data.size() - at) fail();
        std::string_view out = data.substr(at, size_t(count));
        at += size_t(count);
        return out;
    }
    uint64_t u64() {
        std::string_view raw = take(8);
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | uint8_t(raw[size_t(i)]);
        return value;
    }
    std::string bytes() { return std::string(take(u64())); }
    std::vector<Span> spans(uint64_t file_size) {
        // Each span takes 16 bytes at least: no count makes a larger vector than the data can fill.
        const uint64_t count = u64();
        std::vector<Span> out(size_t(std::min<uint64_t>(count, (data.size() - at) / 16)));
        uint64_t previous_end = 0;
        for (Span &span : out) {
            span.offset = u64();
            span.bytes = bytes();
            // In file order, within the recorded size.
            if (span.offset < previous_end || span.offset > file_size ||
                span.bytes.size() > file_size - span.offset)
                fail();
            previous_end = span.offset + span.bytes.size();
        }
        return out;
    }
};

// True when pages of the file are dirty or being written: it is not on disk
// yet. Asked of the page cache (cachestat, Linux 6.5); false where it cannot tell.
bool writes_pending(const std::string &video) {
#ifdef __linux__
    constexpr long kCachestat = 451;  // the same number on every architecture
    struct {
        uint64_t offset = 0, length = 0;  // length 0: to the end of the file
    } range;
    struct {
        uint64_t cached, dirty, writeback, evicted, recently_evicted;
    } pages{};
    struct stat st {};
    const Descriptor file{core::files::open_regular_fd(AT_FDCWD, video.c_str(), O_RDONLY, false, st)};
    if (file.fd < 0 || syscall(kCachestat, file.fd, &range, &pages, 0) != 0) return false;
    return pages.dirty + pages.writeback > 0;
#else
    return false;
#endif
}

}  // namespace

std::string journal_path(const std::string &video) {
    const std::string_view name = core::files::name_of(video);
    std::string journal = video.substr(0, video.size() - name.size());  // the folder with its '/', if any
    return journal.append(".").append(name).append(kJournalSuffix);
}

std::optional<std::string> journaled_name(std::string_view file_name) {
    if (file_name.size() <= 1 + kJournalSuffix.size() || file_name.front() != '.' ||
        !file_name.ends_with(kJournalSuffix))
        return std::nullopt;
    return std::string(file_name.substr(1, file_name.size() - 1 - kJournalSuffix.size()));
}

Journal take_journal(const std::string &video) {
    // Opened for writing too: an edit whose undo could not write is not made.
    struct stat st {};
    const Descriptor file = core::files::open_regular(video, st, O_RDWR);
    Journal journal;
    journal.name = core::files::name_of(video);
    journal.size = uint64_t(st.st_size);
    journal.accessed = st.st_atim;
    journal.modified = st.st_mtim;
    for (auto [from, to] : rewritable(file.fd, journal.size, video))
        journal.kept.push_back({from, read_at(file.fd, from, to - from, video)});
    std::vector<std::pair<uint64_t, uint64_t>> untouched = gaps(journal);
    if (!untouched.empty()) {
        auto [first_from, first_to] = untouched.front();
        auto [last_from, last_to] = untouched.back();
        uint64_t head = std::min(kWitnessBytes, first_to - first_from);
        journal.witnesses.push_back({first_from, read_at(file.fd, first_from, head, video)});
        uint64_t tail = std::min(kWitnessBytes, last_to - last_from);
        journal.witnesses.push_back({last_to - tail, read_at(file.fd, last_to - tail, tail, video)});
    }
    if (journal.witnesses.empty())
        throw core::ValueError("aucun octet du fichier hors de la modification ne permettrait de le reconnaître, "
                               "elle ne pourrait pas être annulée");
    return journal;
}

std::string encode_journal(const Journal &journal) {
    std::string out(kMagic);
    put_bytes(out, journal.name);
    put_u64(out, journal.size);
    for (const timespec &t : {journal.accessed, journal.modified}) {
        put_u64(out, uint64_t(t.tv_sec));
        put_u64(out, uint64_t(t.tv_nsec));
    }
    put_spans(out, journal.kept);
    put_spans(out, journal.witnesses);
    put_bytes(out, journal.marker);
    put_bytes(out, journal.run);
    out.append(kEnd);
    return out;
}

Journal decode_journal(std::string_view data) {
    Decoder in{data};
    const std::string_view magic = in.take(kMagic.size());
    if (magic != kMagic && magic != kMagicWithoutRun) Decoder::fail();
    Journal journal;
    journal.name = in.bytes();
    journal.size = in.u64();
    for (timespec *t : {&journal.accessed, &journal.modified}) {
        t->tv_sec = time_t(in.u64());
        t->tv_nsec = long(in.u64());
        if (t->tv_nsec < 0 || t->tv_nsec >= 1000000000) Decoder::fail();
    }
    journal.kept = in.spans(journal.size);
    journal.witnesses = in.spans(journal.size);
    if (magic == kMagic) {
        journal.marker = in.bytes();
        journal.run = in.bytes();
    }
    if (in.take(kEnd.size()) != kEnd || in.at != data.size()) Decoder::fail();
    return journal;
}

bool write_journal(const std::string &path, const Journal &journal, const std::string &video) {
    std::string sealed = encode_journal(journal);
    sealed += core::seal::tag(kSealPurpose, sealed);
    if (sealed.size() > core::files::kSmallFileCap)
        throw core::ValueError("son journal serait trop grand pour être relu, la modification ne pourrait pas être annulée");
    if (writes_pending(video)) {
        core::files::write_over(path, sealed);
        return false;
    }
    core::files::write_durably(path, sealed);
    return true;
}

Journal read_journal(const std::string &path) {
    std::string data;
    try {
        data = core::files::read_own_small(path);
    } catch (const core::FileError &e) {
        if (e.code == ENOENT) throw;
        throw core::ValueError(unread_reason(e));
    }
    const std::string_view payload(data.data(), data.size() - std::min(data.size(), kSealLength));
    const std::string_view seal(data.data() + payload.size(), data.size() - payload.size());
    if (!core::seal::verify(kSealPurpose, payload, seal))
        throw core::ValueError("il ne porte pas le sceau de cette installation");
    return decode_journal(payload);
}

void check_fits(const std::string &video, const Journal &journal) {
    const Descriptor file = core::files::open_regular(video);
    check_open(file.fd, video, journal);
}

void restore(const std::string &video, const Journal &journal, bool flush) {
    const Descriptor file = core::files::open_regular(video, O_RDWR);
    check_open(file.fd, video, journal);
    for (const Span &span : journal.kept) write_at(file.fd, span.offset, span.bytes, video);
    if (ftruncate(file.fd, off_t(journal.size)) != 0) throw core::FileError(errno, video);
    const timespec times[2] = {journal.accessed, journal.modified};
    if (futimens(file.fd, times) != 0 || (flush && fsync(file.fd) != 0))
        throw core::FileError(errno, video);
}

// Not flushed: a journal that comes back after a power cut puts back bytes
// the file already holds, or an edit that the next clean-up makes again.
void remove_journal(const std::string &path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) throw core::FileError(errno, path);
}

}  // namespace core::trimora
