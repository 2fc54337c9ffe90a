#include "analyzer/helper/avc_timing.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace core::analyzer {

namespace {

// The first SPS comes with the first picture; a stream that shows none in
// this much of its start is not read further.
constexpr size_t kWindow = 4 << 20;
constexpr unsigned char kSync = 0x47;
constexpr int kNalSps = 7;
// Far more than any SPS holds; a longer one is no SPS.
constexpr size_t kLongestSps = 4096;

struct CutShort {};

// Bits of an RBSP, most significant first. Reading past the end throws CutShort.
class BitReader {
public:
    explicit BitReader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    uint32_t bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    bool flag() { return bit() != 0; }
    // Exp-Golomb, unsigned.
    uint32_t ue() {
        int zeros = 0;
        while (bit() == 0)
            if (++zeros > 31) throw CutShort{};
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    // Exp-Golomb, signed.
    int64_t se() {
        const uint32_t code = ue();
        return code % 2 ? static_cast<int64_t>(code / 2) + 1 : -static_cast<int64_t>(code / 2);
    }

private:
    uint32_t bit() {
        if (position_ >= bytes_.size() * 8) throw CutShort{};
        const uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1U;
        ++position_;
        return value;
    }

    std::vector<unsigned char> bytes_;
    size_t position_ = 0;
};

// The payload of a NAL unit without its emulation prevention bytes (the 03
// of each 00 00 03).
std::vector<unsigned char> rbsp_of(std::string_view payload) {
    std::vector<unsigned char> out;
    out.reserve(payload.size());
    int zeros = 0;
    for (char c : payload) {
        const auto byte = static_cast<unsigned char>(c);
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

void skip_scaling_list(BitReader &in, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) next = (last + in.se() + 256) % 256;
        if (next != 0) last = next;
    }
}

bool has_chroma_fields(uint32_t profile) {
    constexpr std::array<uint32_t, 13> profiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (uint32_t p : profiles)
        if (p == profile) return true;
    return false;
}

// The SPS fields up to the timing information of its VUI.
std::optional<double> read_sps(BitReader &in) {
    const uint32_t profile = in.bits(8);
    in.bits(16);  // constraint flags, level
    in.ue();      // seq_parameter_set_id
    if (has_chroma_fields(profile)) {
        const uint32_t chroma_format = in.ue();
        if (chroma_format == 3) in.flag();  // separate_colour_plane_flag
        in.ue();                            // bit depths
        in.ue();
        in.flag();  // qpprime_y_zero_transform_bypass_flag
        if (in.flag())
            for (int i = 0; i < (chroma_format == 3 ? 12 : 8); ++i)
                if (in.flag()) skip_scaling_list(in, i < 6 ? 16 : 64);
    }
    in.ue();  // log2_max_frame_num_minus4
    const uint32_t order_type = in.ue();
    if (order_type == 0) {
        in.ue();
    } else if (order_type == 1) {
        in.flag();
        in.se();
        in.se();
        const uint32_t cycle = in.ue();
        if (cycle > 255) return std::nullopt;
        for (uint32_t i = 0; i < cycle; ++i) in.se();
    }
    in.ue();    // max_num_ref_frames
    in.flag();  // gaps_in_frame_num_value_allowed_flag
    in.ue();    // picture width and height
    in.ue();
    if (!in.flag()) in.flag();  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
    in.flag();                  // direct_8x8_inference_flag
    if (in.flag())
        for (int i = 0; i < 4; ++i) in.ue();  // cropping
    if (!in.flag()) return std::nullopt;     // no VUI
    if (in.flag() && in.bits(8) == 255) in.bits(32);  // aspect ratio, extended SAR
    if (in.flag()) in.flag();                         // overscan
    if (in.flag()) {                                  // video signal type
        in.bits(4);
        if (in.flag()) in.bits(24);  // colour description
    }
    if (in.flag()) {  // chroma location
        in.ue();
        in.ue();
    }
    if (!in.flag()) return std::nullopt;  // no timing information
    const uint32_t units_in_tick = in.bits(32);
    const uint32_t time_scale = in.bits(32);
    if (units_in_tick == 0) return std::nullopt;
    const double rate = static_cast<double>(time_scale) / (2.0 * units_in_tick);
    // A time base rather than a frame rate (a tick of 1/90000 s, say) names no video's rate.
    if (!(rate >= 1.0 && rate <= 300.0)) return std::nullopt;
    return rate;
}

struct PacketLayout {
    size_t size;    // bytes per packet
    size_t prefix;  // bytes before the sync byte
};

// The layout whose sync bytes stand where they should in every packet of
// the first bytes read.
std::optional<PacketLayout> layout_of(std::string_view start) {
    for (PacketLayout layout : {PacketLayout{188, 0}, PacketLayout{192, 4}, PacketLayout{204, 0}}) {
        const size_t packets = std::min<size_t>(start.size() / layout.size, 8);
        if (packets < 2) continue;
        bool synced = true;
        for (size_t i = 0; i < packets && synced; ++i)
            synced = static_cast<unsigned char>(start[i * layout.size + layout.prefix]) == kSync;
        if (synced) return layout;
    }
    return std::nullopt;
}

// The first SPS NAL unit of `stream` from `from` on, once a start code after
// it shows where it ends. `from` moves past what needs no second look, so
// that a stream growing packet by packet is scanned once.
std::optional<std::string_view> first_whole_sps(std::string_view stream, size_t &from) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(stream[i]); };
    for (;;) {
        const size_t at = stream.find(std::string_view("\0\0\1", 3), from);
        if (at == std::string_view::npos) {
            // A start code may be cut by the end of a packet.
            from = std::max(from, stream.size() < 2 ? size_t{0} : stream.size() - 2);
            return std::nullopt;
        }
        const size_t nal = at + 3;
        if (nal >= stream.size()) {
            from = at;
            return std::nullopt;
        }
        if ((byte(nal) & 0x1F) != kNalSps) {
            from = nal;
            continue;
        }
        // Inside a NAL unit, 00 00 is always followed by 03 or more.
        for (size_t end = nal + 1; end + 2 < stream.size(); ++end)
            if (byte(end) == 0 && byte(end + 1) == 0 && byte(end + 2) <= 2) return stream.substr(nal, end - nal);
        if (stream.size() - nal > kLongestSps) {
            from = nal;
            continue;
        }
        from = at;
        return std::nullopt;
    }
}

}  // namespace

std::optional<double> sps_frame_rate(std::string_view nal) {
    if (nal.empty() || (static_cast<unsigned char>(nal[0]) & 0x1F) != kNalSps) return std::nullopt;
    BitReader in(rbsp_of(nal.substr(1)));
    try {
        return read_sps(in);
    } catch (const CutShort &) {
        return std::nullopt;
    }
}

std::optional<double> transport_stream_frame_rate(int fd, unsigned pid) {
    std::string start(kWindow, '\0');
    size_t got = 0;
    while (got < start.size()) {
        const ssize_t n = pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    start.resize(got);
    const std::optional<PacketLayout> layout = layout_of(start);
    if (!layout) return std::nullopt;

    std::string stream;  // the elementary stream of `pid`, PES headers left out
    size_t scanned = 0;
    for (size_t at = 0; at + layout->size <= start.size(); at += layout->size) {
        const std::string_view packet = std::string_view(start).substr(at + layout->prefix, 188);
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(packet[i]); };
        if (byte(0) != kSync) break;
        if ((((byte(1) & 0x1FU) << 8) | byte(2)) != pid) continue;
        const unsigned control = (byte(3) >> 4) & 3U;
        if (!(control & 1U)) continue;  // no payload
        size_t payload = 4;
        if (control & 2U) payload += 1 + byte(4);
        if (payload >= packet.size()) continue;
        std::string_view data = packet.substr(payload);
        if (byte(1) & 0x40) {  // a PES packet starts here
            if (data.size() < 9 || data.substr(0, 3) != std::string_view("\0\0\1", 3)) continue;
            const size_t header = 9 + static_cast<unsigned char>(data[8]);
            if (header >= data.size()) continue;
            data.remove_prefix(header);
        }
        stream.append(data);
        if (const std::optional<std::string_view> sps = first_whole_sps(stream, scanned)) return sps_frame_rate(*sps);
    }
    return std::nullopt;
}

}  // namespace core::analyzer
