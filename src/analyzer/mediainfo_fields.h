// MediaInfo's raw fields as they cross from the probing helper process to
// the module: which parameters are asked for, and their form on the pipe.
// Plain C++ with no library behind it, so both sides build it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::analyzer {

// MediaInfo parameter name -> value, for one stream.
using Fields = std::map<std::string, std::string, std::less<>>;

struct Probe {
    Fields general;
    std::vector<Fields> video, audio, text;
};

// Parameter names read from each kind of stream.
const std::vector<std::string> &general_parameters();
const std::vector<std::string> &video_parameters();
const std::vector<std::string> &audio_parameters();
const std::vector<std::string> &text_parameters();

// One answer of the helper: the fields of a probe, the text report, or the
// French reason why MediaInfo could not read the file.
struct HelperAnswer {
    enum class Kind { Probe, Report, Failure } kind = Kind::Failure;
    Probe probe;
    std::string text;  // the report, or the failure's reason
};

// One request to the helper: which file, what to give back, and the time
// the caller grants it.
struct HelperRequest {
    std::string mode;   // "probe" or "report"
    long long limit_ms = 0;  // the caller's time limit; 0: none
    std::string fs;     // the path in the file system's encoding
    std::string shown;  // its UTF-8 text for messages and the report
    bool shown_opens = false;  // false when `shown` would name another file
};

std::string encode_request(const HelperRequest &request);
std::optional<HelperRequest> decode_request(std::string_view wire);

// Requests and answers follow one another on one stream, each inside one
// frame ("<length>:<message>,").
std::string frame(std::string_view message);

class FrameReader {
public:
    enum class State { Incomplete, Ready, Broken };
    void feed(const char *data, size_t size) { buffer_.append(data, size); }
    // Ready: `message` holds the first whole frame, taken off the buffer.
    State next(std::string &message);
    bool empty() const { return buffer_.empty(); }

private:
    std::string buffer_;
};

std::string encode_answer(const HelperAnswer &answer);
// nullopt unless `wire` is exactly one whole answer: a helper that died
// while writing, or wrote anything else, is told apart from a real answer.
std::optional<HelperAnswer> decode_answer(std::string_view wire);

}  // namespace core::analyzer
