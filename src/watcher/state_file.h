// The watcher's two files beside the arrival folder, in plain C++: the
// processed-files state (a JSON object laid out as the host's json.dumps
// with an indent of 2 lays it out; common/files.h writes it whole or not at
// all), and the error log, appended to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::watcher {

// A JSON string of UTF-8 text whose undecodable file-name bytes are carried
// as private-use characters (args::carried_text): the host's escapes for
// quotes, backslashes and control characters, everything else as it is,
// and each carried byte as the escape of its lone surrogate (\udcXX), so the
// file stays UTF-8 and reads back to the same names.
std::string json_string(std::string_view carried_utf8);

// {"processed": [items]} over lines of the platform's separator, without a
// final one; `items` are JSON texts already.
std::string state_document(const std::vector<std::string> &items);

// The most bytes of a state file read back (files::read_own_small): room
// for some hundred thousand processed videos, far less than a planted file.
constexpr size_t kStateFileCap = size_t(64) << 20;

// "%Y-%m-%d %H:%M:%S" in local time, now.
std::string local_timestamp();

// Appends `text` to the file in one write (the file is created when
// missing); false when anything fails.
bool append_to_file(const std::string &path, std::string_view text);

}  // namespace core::watcher
