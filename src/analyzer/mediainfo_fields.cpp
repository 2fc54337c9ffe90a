/*
 * Turns requests and answers into byte strings and back, so that two processes can exchange them
 * over a stream. A message is a magic line, then netstring items, then the item "end"; `frame`
 * wraps the whole of it in one more netstring. The receiver feeds bytes to `FrameReader` until a
 * frame is ready, then hands its content to `decode_request` or `decode_answer`, which walk it
 * with a `Reader`. Items carry no labels, so encoder and decoder must write and read them in the
 * same order.
 */
#include "analyzer/mediainfo_fields.h"

#include <cstdlib>

namespace core::analyzer {

namespace {

// Every item travels as a netstring ("5:probe,"), so values may hold any
// byte, new lines included, and a cut answer never parses.
constexpr std::string_view kMagic = "MIH1\n";
// Differs from the answer's magic, so a request taken for an answer, or the reverse, is refused at
// its first bytes.
constexpr std::string_view kRequestMagic = "MIQ1\n";
// Far above any report MediaInfo writes: a length past it is garbage.
constexpr size_t kLargestFrame = size_t{64} << 20;
constexpr std::string_view kEnd = "end";

// The length counts bytes, not characters, so UTF-8 text and embedded separators need no escaping.
void put(std::string &out, std::string_view item) {
    out += std::to_string(item.size());
    out += ':';
    out += item;
    out += ',';
}

// The number of pairs comes first, then names and values in turn: a single Format = AVC becomes
// "1:1,6:Format,3:AVC,". An empty map is just "1:0,".
void put_fields(std::string &out, const Fields &fields) {
    put(out, std::to_string(fields.size()));
    for (const auto &[name, value] : fields) {
        put(out, name);
        put(out, value);
    }
}

void put_streams(std::string &out, const std::vector<Fields> &streams) {
    put(out, std::to_string(streams.size()));
    for (const Fields &fields : streams) put_fields(out, fields);
}

// Cursor over one complete message. It owns no bytes: the views it returns point into the wire
// text, which must outlive them. After a failed read the cursor may stand in the middle of an
// item, so callers give up on the whole message.
class Reader {
public:
    explicit Reader(std::string_view wire) : rest_(wire) {}

    std::optional<std::string_view> item() {
        size_t length = 0, digits = 0;
        while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
            // A thirteenth digit is refused, which keeps the length below 10^12 and the
            // multiplication from wrapping a 64-bit size_t.
            if (digits == 12) return std::nullopt;
            length = length * 10 + static_cast<size_t>(rest_[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits >= rest_.size() || rest_[digits] != ':') return std::nullopt;
        rest_.remove_prefix(digits + 1);
        // The comma must sit right after the content, so a length equal to what is left already
        // fails. For "5:probe," the rest is now "probe,", six bytes, and index 5 holds the comma.
        if (length >= rest_.size() || rest_[length] != ',') return std::nullopt;
        std::string_view out = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
        return out;
    }

    // A count can never exceed the items left, which bounds every loop.
    std::optional<size_t> count() {
        auto text = item();
        if (!text || text->empty() || text->size() > 9) return std::nullopt;
        size_t n = 0;
        for (char c : *text) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        // Compared with the bytes left, as each item takes at least three ("0:,"). This also
        // limits what `streams` allocates before it has read a single stream.
        if (n > rest_.size()) return std::nullopt;
        return n;
    }

    bool fields(Fields &out) {
        auto n = count();
        if (!n) return false;
        for (size_t i = 0; i < *n; ++i) {
            auto name = item();
            auto value = name ? item() : std::nullopt;
            if (!value) return false;
            // A name sent twice keeps its last value.
            out.insert_or_assign(std::string(*name), std::string(*value));
        }
        return true;
    }

    // On failure `out` is left partly filled; `decode_answer` then drops the whole answer.
    bool streams(std::vector<Fields> &out) {
        auto n = count();
        if (!n) return false;
        out.resize(*n);
        for (Fields &fields : out)
            if (!this->fields(fields)) return false;
        return true;
    }

    bool at_end() {
        auto end = item();
        return end && *end == kEnd && rest_.empty();
    }

private:
    std::string_view rest_;
};

// A reader of the items after `magic`, none when the message starts otherwise.
std::optional<Reader> open_message(std::string_view wire, std::string_view magic) {
    // `substr` shortens itself to a wire smaller than the magic, so a short or empty message
    // simply compares unequal.
    if (wire.substr(0, magic.size()) != magic) return std::nullopt;
    return Reader(wire.substr(magic.size()));
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid;
// the three lists below work alike.
const std::vector<std::string> &general_parameters() {
    static const std::vector<std::string> names = {"Format", "Title", "Movie", "FileSize",
                                                   "Duration", "OverallBitRate", "IsTruncated"};
    return names;
}

const std::vector<std::string> &video_parameters() {
    static const std::vector<std::string> names = {
        "ID", "Format", "Format_Profile", "Format_Version", "CodecID", "Width", "Height", "FrameRate",
        "FrameRate_Original", "FrameRate_Nominal", "BitRate", "BitRate_Nominal", "BitDepth",
        "Duration", "Encoded_Library_Name", "Encoded_Library", "HDR_Format",
        "HDR_Format_Compatibility", "transfer_characteristics"};
    return names;
}

const std::vector<std::string> &audio_parameters() {
    static const std::vector<std::string> names = {
        "Format", "Format_Commercial_IfAny", "Format_AdditionalFeatures", "Format_Profile",
        "Channel(s)", "ChannelLayout", "BitRate", "Language", "Title"};
    return names;
}

const std::vector<std::string> &text_parameters() {
    static const std::vector<std::string> names = {"Format", "Language", "Title", "Forced"};
    return names;
}

std::string encode_request(const HelperRequest &request) {
    std::string out(kRequestMagic);
    put(out, request.mode);
    put(out, std::to_string(request.limit_ms));
    put(out, request.fs);
    put(out, request.shown);
    put(out, request.shown_opens ? "1" : "0");
    put(out, kEnd);
    return out;
}

std::optional<HelperRequest> decode_request(std::string_view wire) {
    std::optional<Reader> opened = open_message(wire, kRequestMagic);
    if (!opened) return std::nullopt;
    Reader &reader = *opened;
    auto mode = reader.item();
    // Each read depends on the one before, so the first failure carries through to `opens` and a
    // single test covers all five.
    auto limit = mode ? reader.item() : std::nullopt;
    auto fs = limit ? reader.item() : std::nullopt;
    auto shown = fs ? reader.item() : std::nullopt;
    auto opens = shown ? reader.item() : std::nullopt;
    if (!opens || !reader.at_end() || (*mode != "probe" && *mode != "report")) return std::nullopt;
    HelperRequest request;
    request.mode = std::string(*mode);
    // The copy into a string supplies the terminating null that `strtoll` needs and a view does
    // not have.
    request.limit_ms = std::strtoll(std::string(*limit).c_str(), nullptr, 10);
    request.fs = std::string(*fs);
    request.shown = std::string(*shown);
    request.shown_opens = *opens == "1";
    return request;
}

std::string frame(std::string_view message) {
    std::string out;
    put(out, message);
    return out;
}

// Unlike `Reader`, tells bytes still to come from bytes that can never form a frame. `message`
// changes only on Ready, and a Broken buffer is left as it is, so later calls report Broken again.
FrameReader::State FrameReader::next(std::string &message) {
    size_t length = 0, digits = 0;
    while (digits < buffer_.size() && buffer_[digits] >= '0' && buffer_[digits] <= '9') {
        length = length * 10 + static_cast<size_t>(buffer_[digits] - '0');
        // Tested at every digit, so an oversized length is refused before its content arrives and
        // cannot overflow.
        if (length > kLargestFrame) return State::Broken;
        ++digits;
    }
    // Covers an empty buffer as well as a length cut before its colon.
    if (digits == buffer_.size()) return State::Incomplete;
    if (digits == 0 || buffer_[digits] != ':') return State::Broken;
    // Index of the closing comma: for "5:probe," it is 1 + 1 + 5 = 7, so eight bytes must be
    // present.
    const size_t end = digits + 1 + length;
    if (buffer_.size() <= end) return State::Incomplete;
    if (buffer_[end] != ',') return State::Broken;
    message.assign(buffer_, digits + 1, length);
    // Bytes after the comma belong to the next frame and stay for the following call.
    buffer_.erase(0, end + 1);
    return State::Ready;
}

std::string encode_answer(const HelperAnswer &answer) {
    std::string out(kMagic);
    switch (answer.kind) {
        case HelperAnswer::Kind::Probe:
            put(out, "probe");
            put_fields(out, answer.probe.general);
            put_streams(out, answer.probe.video);
            put_streams(out, answer.probe.audio);
            put_streams(out, answer.probe.text);
            break;
        case HelperAnswer::Kind::Report:
            put(out, "report");
            put(out, answer.text);
            break;
        case HelperAnswer::Kind::Failure:
            put(out, "failure");
            put(out, answer.text);
            break;
    }
    put(out, kEnd);
    return out;
}

// Rebuilds the answer in the order `encode_answer` wrote it; the first item decides which items
// must follow.
std::optional<HelperAnswer> decode_answer(std::string_view wire) {
    std::optional<Reader> opened = open_message(wire, kMagic);
    if (!opened) return std::nullopt;
    Reader &reader = *opened;
    auto kind = reader.item();
    if (!kind) return std::nullopt;
    HelperAnswer answer;
    if (*kind == "probe") {
        answer.kind = HelperAnswer::Kind::Probe;
        Probe &p = answer.probe;
        if (!reader.fields(p.general) || !reader.streams(p.video) || !reader.streams(p.audio) ||
            !reader.streams(p.text))
            return std::nullopt;
    } else if (*kind == "report" || *kind == "failure") {
        answer.kind = *kind == "report" ? HelperAnswer::Kind::Report : HelperAnswer::Kind::Failure;
        auto text = reader.item();
        if (!text) return std::nullopt;
        answer.text = std::string(*text);
    } else {
        return std::nullopt;
    }
    // Leftover bytes fail here too, even when everything before them parsed.
    if (!reader.at_end()) return std::nullopt;
    return answer;
}

}  // namespace core::analyzer
