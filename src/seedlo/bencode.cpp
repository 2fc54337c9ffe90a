/*
 * Appends bencode to one string while a stack of open containers checks the calls: key needs a
 * dictionary on top, and end needs something open to close.
 */
#include "seedlo/bencode.h"

#include <stdexcept>

namespace core::seedlo::bencode {

void Writer::integer(int64_t value) {
    out_ += 'i';
    out_ += std::to_string(value);
    out_ += 'e';
}

void Writer::bytes(std::string_view value) {
    // The length counts bytes, not characters: "é" in UTF-8 gives 2:é.
    out_ += std::to_string(value.size());
    out_ += ':';
    out_ += value;
}

void Writer::begin_list() {
    out_ += 'l';
    open_.emplace_back(false, std::string());
}

void Writer::begin_dict() {
    out_ += 'd';
    open_.emplace_back(true, std::string());
}

void Writer::end() {
    if (open_.empty()) throw std::logic_error("bencode: end without an open container");
    open_.pop_back();
    out_ += 'e';
}

void Writer::key(std::string_view name) {
    if (open_.empty() || !open_.back().first)
        throw std::logic_error("bencode: key outside a dictionary");
    std::string &last = open_.back().second;
    // std::string compares as unsigned bytes, which is bencode's order.
    if (!last.empty() && !(last < name))
        throw std::logic_error("bencode: dictionary keys out of order");
    last.assign(name);
    bytes(name);
}

}  // namespace core::seedlo::bencode
