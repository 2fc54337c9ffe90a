// A minimal streaming bencode writer. Dictionary keys must come in the raw
// byte order bencode requires; a key out of order is a programming fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::seedlo::bencode {

class Writer {
public:
    void integer(int64_t value);
    void bytes(std::string_view value);
    void begin_list();
    void begin_dict();
    void end();
    // Writes a dictionary key; the value follows with the calls above.
    void key(std::string_view name);

    const std::string &text() const { return out_; }

private:
    std::string out_;
    // Last key of each open dictionary (empty for lists), for the order check.
    std::vector<std::pair<bool, std::string>> open_;
};

}  // namespace core::seedlo::bencode
