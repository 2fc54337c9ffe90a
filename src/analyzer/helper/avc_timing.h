// The frame rate an H.264 stream declares, read from its sequence parameter
// set. MediaInfo gives one for H.264 in a transport stream only when the
// stream marks its rate as fixed; the encoders that write such streams
// (x264 among them) often leave that mark off, and MediaInfo then gives no
// rate at all, though the stream's timing says it. Plain C++ on bytes.
#pragma once

#include <optional>
#include <string_view>

namespace core::analyzer {

// time_scale / (2 * num_units_in_tick) of the timing information of one
// sequence parameter set (a NAL unit from its header byte on, emulation
// prevention bytes included); none without timing information, for a NAL
// unit of another kind, one cut short, or a rate no video has.
std::optional<double> sps_frame_rate(std::string_view nal);

// The rate declared by the first sequence parameter set of the H.264 stream
// carried in packets of `pid`, within the first few MiB of the transport
// stream open at `fd` (188-byte packets, or 192 with a time code before
// each, as the first bytes show). None when nothing there declares one.
std::optional<double> transport_stream_frame_rate(int fd, unsigned pid);

}  // namespace core::analyzer
