// The one door to MediaInfoLib. Its options are process-wide and its
// parsers are not documented as thread-safe, so every use holds one lock.
#pragma once

#include "analyzer/media_tags.h"

#include <stdexcept>
#include <string>

namespace core::analyzer {

struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raw fields of every stream (parameters of media_tags.h). `path` is the
// text MediaInfo shows, `fs_path` the same path in the file system's
// encoding; `path_opens_file` is false when the text stands in for bytes
// it cannot hold, so that only `fs_path` is opened. Throws ProbeError when
// MediaInfo cannot read the file.
Probe probe_file(const std::wstring &path, const std::string &fs_path, bool path_opens_file = true);

// MediaInfo's own text report, as the mediainfo command prints it, with
// LF line ends. Throws ProbeError when MediaInfo cannot open the file.
std::string text_report(const std::wstring &path, const std::string &fs_path,
                        bool path_opens_file = true);

}  // namespace core::analyzer
