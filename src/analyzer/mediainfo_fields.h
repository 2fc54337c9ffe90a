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

std::string encode_answer(const HelperAnswer &answer);
// nullopt unless `wire` is exactly one whole answer: a helper that died
// while writing, or wrote anything else, is told apart from a real answer.
std::optional<HelperAnswer> decode_answer(std::string_view wire);

}  // namespace core::analyzer
