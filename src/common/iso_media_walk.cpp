// ISO media (MP4, MOV): whether the file reaches the end its boxes and its
// sample tables say. A chain of whole top-level boxes proves nothing of a
// last box of size 0 ("to the end of the file"), nor of a movie whose index
// (`moov`) lies before its media: the tables of every track place each
// chunk of media, and the last of them must end within the file. A
// fragmented movie places its media fragment by fragment: it is whole with
// its random-access box at its end, or once its fragments last as long as
// its header says.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "common/container_bytes.h"
#include "common/container_walk.h"

namespace core::containers {

namespace {

using bytes::big_endian;
using bytes::Cursor;
using bytes::cut_short;
using bytes::plus;
using bytes::reads;
using bytes::times;
using bytes::unreadable;

// More tracks than any film has: past them, no film's index.
constexpr size_t kMostTracks = 1 << 16;

struct Box {
    char code[4] = {};
    uint64_t start = 0;
    uint64_t data = 0;  // after its header
    uint64_t end = 0;

    bool is(std::string_view name) const { return std::string_view(code, 4) == name; }
};

// A track's sample tables, the boxes of `stbl` that place its media, and the
// numbers that tell its duration.
struct Track {
    uint64_t id = 0;
    uint64_t timescale = 0;
    std::optional<Box> offsets, chunks, sizes;  // stco or co64, stsc, stsz or stz2 (compact sizes)
};

struct Movie {
    uint64_t timescale = 0;
    bool fragmented = false;        // `mvex` in `moov`
    uint64_t fragments_length = 0;  // `mehd`, in the movie's time scale; 0 when not said
    std::map<uint64_t, uint64_t> default_duration;  // per track, `trex`
    std::vector<Track> tracks;
};

class Walk {
public:
    Walk(int fd, uint64_t file_size) : read_(ebml::reading(fd)), size_(file_size), budget_(file_size) {}

    Reach run();

private:
    // The box at `offset`, which must end by `limit`: the end of the file for
    // a top-level box (past it, the rest has not arrived), its parent's end
    // otherwise (past it, the sizes do not fit). None with `fault_` set.
    std::optional<Box> box(uint64_t offset, uint64_t limit) {
        const auto short_of = [&](uint64_t expected) {
            fault_ = limit == size_ ? cut_short(offset, expected) : unreadable(offset);
            return std::nullopt;
        };
        if (!budget_.spend()) return fail(offset);
        unsigned char header[16];
        if (limit - offset < 8) return short_of(0);
        if (!reads(read_, header, 8, offset) || !is_type(header + 4, limit == size_)) return fail(offset);
        uint64_t size = big_endian(header, 4);
        uint64_t header_size = 8;
        Box found;
        std::copy_n(header + 4, 4, found.code);
        if (size == 1) {
            if (limit - offset < 16) return short_of(0);
            if (!reads(read_, header + 8, 8, offset + 8)) return fail(offset);
            size = big_endian(header + 8, 8);
            header_size = 16;
        } else if (size == 0) {
            size = limit - offset;  // up to the end of what holds it
        }
        if (size < header_size) return fail(offset);
        // No file is that large: a hostile size, not a cut.
        const std::optional<uint64_t> end = plus(offset, size);
        if (!end) return fail(offset);
        if (*end > limit) return short_of(*end);
        found.start = offset;
        found.data = offset + header_size;
        found.end = *end;
        return found;
    }

    std::nullopt_t fail(uint64_t at) {
        fault_ = unreadable(at);
        return std::nullopt;
    }
    bool failed(uint64_t at) {
        fault_ = unreadable(at);
        return false;
    }

    // A box type: printable ASCII, and inside a box, QuickTime's '©' too;
    // never the zeros of a file not written there yet.
    static bool is_type(const unsigned char *code, bool top_level) {
        if (bytes::is_code(code)) return true;
        return !top_level && std::none_of(code, code + 4, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    }

    // Calls `each` with every child box of `parent`; false on a fault. Less
    // than a box header at the end (QuickTime ends some lists with a zero
    // word) holds no box.
    template <typename Each>
    bool children(const Box &parent, Each &&each) {
        for (uint64_t offset = parent.data; parent.end - offset >= 8;) {
            const std::optional<Box> child = box(offset, parent.end);
            if (!child || !each(*child)) return false;
            offset = child->end;
        }
        return true;
    }

    // `count` bytes, big-endian, at `offset` within `within`; none past its end.
    std::optional<uint64_t> number(const Box &within, uint64_t offset, size_t count) {
        unsigned char bytes[8];
        if (offset > within.end || within.end - offset < count || !reads(read_, bytes, count, offset)) {
            fault_ = unreadable(within.start);
            return std::nullopt;
        }
        return big_endian(bytes, count);
    }

    // A full box's time scale: mvhd and mdhd, 32-bit times or 64-bit ones.
    std::optional<uint64_t> timescale(const Box &header) {
        const std::optional<uint64_t> version = number(header, header.data, 1);
        if (!version) return std::nullopt;
        return number(header, header.data + (*version == 1 ? 20 : 12), 4);
    }

    bool read_movie(const Box &moov);
    bool read_track(const Box &trak);
    std::optional<uint64_t> media_end(const Track &track);
    bool read_fragment(const Box &moof);
    bool read_track_fragment(const Box &traf);
    std::optional<uint64_t> run_duration(const Box &trun, uint64_t default_duration);
    bool fragments_reach_length();
    bool ends_with_random_access(const Box &last);

    ebml::ReadAt read_;
    uint64_t size_;
    bytes::Budget budget_;
    Reach fault_;
    std::optional<Movie> movie_;
    // Per track of the index: where its fragments end, in its own time scale.
    std::map<uint64_t, uint64_t> fragments_end_;
};

bool Walk::read_movie(const Box &moov) {
    movie_ = Movie{};
    const bool read = children(moov, [&](const Box &child) {
        if (child.is("mvhd")) {
            const std::optional<uint64_t> scale = timescale(child);
            if (!scale) return false;
            movie_->timescale = *scale;
        } else if (child.is("trak")) {
            return read_track(child);
        } else if (child.is("mvex")) {
            movie_->fragmented = true;
            return children(child, [&](const Box &entry) {
                if (entry.is("mehd")) {
                    const std::optional<uint64_t> version = number(entry, entry.data, 1);
                    if (!version) return false;
                    const size_t width = *version == 1 ? 8 : 4;
                    const std::optional<uint64_t> length = number(entry, entry.data + 4, width);
                    if (!length) return false;
                    movie_->fragments_length = *length;
                } else if (entry.is("trex")) {
                    const std::optional<uint64_t> track = number(entry, entry.data + 4, 4);
                    const std::optional<uint64_t> duration = number(entry, entry.data + 12, 4);
                    if (!track || !duration) return false;
                    if (movie_->default_duration.size() >= kMostTracks) return failed(entry.start);
                    movie_->default_duration[*track] = *duration;
                }
                return true;
            });
        }
        return true;
    });
    return read;
}

bool Walk::read_track(const Box &trak) {
    Track track;
    // The boxes that hold the tables, each in the one before: trak, mdia, minf, stbl.
    constexpr std::string_view kPath[] = {"mdia", "minf", "stbl"};
    size_t depth = 0;
    std::function<bool(const Box &)> each = [&](const Box &child) -> bool {
        if (depth < std::size(kPath) && child.is(kPath[depth])) {
            ++depth;
            const bool read = children(child, each);
            --depth;
            return read;
        }
        if (child.is("tkhd")) {
            const std::optional<uint64_t> version = number(child, child.data, 1);
            if (!version) return false;
            const std::optional<uint64_t> id = number(child, child.data + (*version == 1 ? 20 : 12), 4);
            if (!id) return false;
            track.id = *id;
        } else if (child.is("mdhd")) {
            const std::optional<uint64_t> scale = timescale(child);
            if (!scale) return false;
            track.timescale = *scale;
        } else if (child.is("stco") || child.is("co64")) {
            track.offsets = child;
        } else if (child.is("stsc")) {
            track.chunks = child;
        } else if (child.is("stsz") || child.is("stz2")) {
            track.sizes = child;
        }
        return true;
    };
    if (!children(trak, each)) return false;
    if (movie_->tracks.size() >= kMostTracks) return failed(trak.start);
    movie_->tracks.push_back(track);
    fragments_end_.emplace(track.id, 0);
    return true;
}

// The end of the last chunk the track's tables place: each chunk starts
// where `stco`/`co64` says and holds the samples `stsc` gives it, whose sizes
// `stsz` (or `stz2`, in fields of 4, 8 or 16 bits) tells. None with `fault_`
// set when the tables do not hold together.
std::optional<uint64_t> Walk::media_end(const Track &track) {
    if (!track.offsets || !track.chunks || !track.sizes) return uint64_t(0);
    const Box &offsets = *track.offsets;
    const size_t width = offsets.is("co64") ? 8 : 4;
    // Each table: its entry count, then entries that must fit its box.
    const auto entries = [&](const Box &table, uint64_t at, uint64_t entry) -> std::optional<uint64_t> {
        const std::optional<uint64_t> count = number(table, at, 4);
        if (!count) return std::nullopt;
        const std::optional<uint64_t> length = times(*count, entry);
        if (!length || *length > table.end - at - 4 || !budget_.spend(*count)) return fail(table.start);
        return count;
    };
    const std::optional<uint64_t> chunk_count = entries(offsets, offsets.data + 4, width);
    const std::optional<uint64_t> run_count = entries(*track.chunks, track.chunks->data + 4, 12);
    // Compact sizes have no constant size; their field width ends the word where stsz has it.
    const bool compact = track.sizes->is("stz2");
    const std::optional<uint64_t> word = number(*track.sizes, track.sizes->data + 4, 4);
    if (!chunk_count || !run_count || !word) return std::nullopt;
    const uint64_t constant = compact ? 0 : *word;
    const uint64_t field_bits = compact ? (*word & 0xff) : 32;
    if (field_bits != 4 && field_bits != 8 && field_bits != 16 && field_bits != 32) return fail(track.sizes->start);
    std::optional<uint64_t> sample_count;
    if (constant) {
        sample_count = number(*track.sizes, track.sizes->data + 8, 4);
    } else if (field_bits == 4) {
        // Two sizes a byte: the count rounded up to whole bytes must fit the box.
        sample_count = number(*track.sizes, track.sizes->data + 8, 4);
        if (sample_count && (*sample_count + 1) / 2 > track.sizes->end - track.sizes->data - 12)
            return fail(track.sizes->start);
        if (sample_count && !budget_.spend(*sample_count)) return fail(track.sizes->start);
    } else {
        sample_count = entries(*track.sizes, track.sizes->data + 8, field_bits / 8);
    }
    if (!sample_count) return std::nullopt;
    Cursor chunk_at(read_, offsets.data + 8, offsets.end);
    Cursor runs(read_, track.chunks->data + 8, track.chunks->end);
    Cursor sizes(read_, track.sizes->data + 12, track.sizes->end);
    // The next sample size; 4-bit fields come two a byte, the first in its high half.
    uint64_t pair = 0;
    bool low_half_next = false;
    const auto next_size = [&]() -> std::optional<uint64_t> {
        if (field_bits != 4) return sizes.big(field_bits / 8);
        low_half_next = !low_half_next;
        if (!low_half_next) return pair & 0x0f;
        const std::optional<uint64_t> byte = sizes.big(1);
        if (!byte) return std::nullopt;
        pair = *byte;
        return pair >> 4;
    };
    uint64_t runs_left = *run_count;
    uint64_t samples_left = *sample_count;
    // The run of chunks in force, and the first chunk of the next one.
    uint64_t per_chunk = 0;
    std::optional<uint64_t> next_run_from;
    std::optional<uint64_t> next_per_chunk;
    const auto next_run = [&]() -> bool {
        if (runs_left == 0) {
            next_run_from.reset();
            return true;
        }
        --runs_left;
        next_run_from = runs.big(4);
        next_per_chunk = runs.big(4);
        return next_run_from && next_per_chunk && runs.skip(4);
    };
    if (!next_run()) return fail(track.chunks->start);
    uint64_t end = 0;
    for (uint64_t chunk = 1; chunk <= *chunk_count; ++chunk) {
        while (next_run_from && *next_run_from <= chunk) {
            per_chunk = *next_per_chunk;
            if (!next_run()) return fail(track.chunks->start);
        }
        const std::optional<uint64_t> start = chunk_at.big(width);
        if (!start) return fail(offsets.start);
        // Tables that place more samples than they size leave the last chunks empty.
        const uint64_t samples = std::min(per_chunk, samples_left);
        samples_left -= samples;
        std::optional<uint64_t> length = times(samples, constant);
        if (!constant) {
            length = 0;
            for (uint64_t i = 0; i < samples && length; ++i) {
                const std::optional<uint64_t> size = next_size();
                if (!size) return fail(track.sizes->start);
                length = plus(*length, *size);
            }
        }
        const std::optional<uint64_t> chunk_end = length ? plus(*start, *length) : std::nullopt;
        if (!chunk_end) return fail(offsets.start);
        end = std::max(end, *chunk_end);
    }
    return end;
}

// A movie fragment: how long each of its tracks' runs last (`trun`, each
// sample's duration or the default of `tfhd` or of `trex`), from the decode
// time `tfdt` gives, or from where the track's previous fragment ended.
bool Walk::read_fragment(const Box &moof) {
    return children(moof, [&](const Box &traf) { return !traf.is("traf") || read_track_fragment(traf); });
}

bool Walk::read_track_fragment(const Box &traf) {
    std::optional<uint64_t> track, default_duration, decode_time;
    uint64_t duration = 0;
    const bool read = children(traf, [&](const Box &child) {
        if (child.is("tfhd")) {
            const std::optional<uint64_t> flags = number(child, child.data, 4);
            track = number(child, child.data + 4, 4);
            if (!flags || !track) return false;
            const uint64_t at = child.data + 8 + (*flags & 0x01 ? 8 : 0) + (*flags & 0x02 ? 4 : 0);
            if (*flags & 0x08) {
                default_duration = number(child, at, 4);
                if (!default_duration) return false;
            } else if (const auto found = movie_->default_duration.find(*track);
                       found != movie_->default_duration.end()) {
                default_duration = found->second;
            }
        } else if (child.is("tfdt")) {
            const std::optional<uint64_t> version = number(child, child.data, 1);
            if (!version) return false;
            decode_time = number(child, child.data + 4, *version == 1 ? 8 : 4);
            if (!decode_time) return false;
        } else if (child.is("trun")) {
            if (!track) return failed(child.start);
            const std::optional<uint64_t> run = run_duration(child, default_duration.value_or(0));
            const std::optional<uint64_t> total = run ? plus(duration, *run) : std::nullopt;
            if (!total) return failed(child.start);
            duration = *total;
        }
        return true;
    });
    if (!read || !track) return read;
    const auto found = fragments_end_.find(*track);
    if (found == fragments_end_.end()) return true;  // a track the index does not have
    uint64_t &end = found->second;
    const std::optional<uint64_t> fragment_end = plus(decode_time.value_or(end), duration);
    if (!fragment_end) return failed(traf.start);
    end = std::max(end, *fragment_end);
    return true;
}

// How long a run of samples lasts: each sample's own duration, or the default.
std::optional<uint64_t> Walk::run_duration(const Box &trun, uint64_t default_duration) {
    const std::optional<uint64_t> flags = number(trun, trun.data, 4);
    const std::optional<uint64_t> count = number(trun, trun.data + 4, 4);
    if (!flags || !count) return std::nullopt;
    const uint64_t first = trun.data + 8 + (*flags & 0x01 ? 4 : 0) + (*flags & 0x04 ? 4 : 0);
    // Each sample's fields: duration, size, flags, composition offset, as the flags say.
    uint64_t entry = 0;
    for (const uint64_t field : {0x100, 0x200, 0x400, 0x800}) entry += *flags & field ? 4 : 0;
    const std::optional<uint64_t> length = times(*count, entry);
    if (first > trun.end || !length || *length > trun.end - first || !budget_.spend(*count)) return std::nullopt;
    if (!(*flags & 0x100)) return times(*count, default_duration);
    Cursor samples(read_, first, trun.end);
    std::optional<uint64_t> run = 0;
    for (uint64_t i = 0; i < *count && run; ++i) {
        const std::optional<uint64_t> own = samples.big(4);
        if (!own || !samples.skip(entry - 4)) return std::nullopt;
        run = plus(*run, *own);
    }
    return run;
}

// Whether some track's fragments last as long as `mehd` says the movie does.
bool Walk::fragments_reach_length() {
    if (movie_->fragments_length == 0 || movie_->timescale == 0) return false;
    for (const Track &track : movie_->tracks) {
        const auto found = fragments_end_.find(track.id);
        if (found == fragments_end_.end() || track.timescale == 0) continue;
        // Both sides in one time scale, in 128 bits: no product of two 64-bit numbers wraps.
        using wide = unsigned __int128;
        if (wide(found->second) * movie_->timescale >= wide(movie_->fragments_length) * track.timescale) return true;
    }
    return false;
}

// A random-access box at the very end, which a writer adds once the last
// fragment is written: its last 16 bytes (`mfro`) give its own size.
bool Walk::ends_with_random_access(const Box &last) {
    unsigned char tail[16];
    if (!last.is("mfra") || last.end != size_ || last.end - last.data < sizeof tail ||
        !reads(read_, tail, sizeof tail, size_ - sizeof tail))
        return false;
    return big_endian(tail, 4) == sizeof tail && std::string_view(reinterpret_cast<char *>(tail + 4), 4) == "mfro" &&
           big_endian(tail + 12, 4) == last.end - last.start;
}

Reach Walk::run() {
    std::optional<Box> last;
    for (uint64_t offset = 0; offset < size_;) {
        last = box(offset, size_);
        if (!last) return fault_;
        if (last->is("moov") && !movie_) {
            if (!read_movie(*last)) return fault_;
        } else if (last->is("moof") && movie_ && movie_->fragmented) {
            if (!read_fragment(*last)) return fault_;
        }
        offset = last->end;
    }
    // No index: its media cannot be placed, it has not arrived (a movie
    // whose index is written after its media, stopped before it).
    if (!movie_) return cut_short(size_);
    uint64_t end = 0;
    for (const Track &track : movie_->tracks) {
        const std::optional<uint64_t> track_end = media_end(track);
        if (!track_end) return fault_;
        end = std::max(end, *track_end);
    }
    if (end > size_) return cut_short(size_, end);
    if (!movie_->fragmented || ends_with_random_access(*last) || fragments_reach_length()) return {};
    // Fragments may yet follow: whole so far, like a live recording.
    Reach open;
    open.open_ended = true;
    return open;
}

}  // namespace

Reach iso_media_to_end(int fd, uint64_t file_size) { return Walk(fd, file_size).run(); }

}  // namespace core::containers
