// The helper's door to MediaInfoLib. It runs in a process of its own: a
// corrupted file can crash the library or trap it in an endless loop, and
// only a process can be killed.
#pragma once

#include "analyzer/mediainfo_fields.h"

#include <stdexcept>
#include <string>

namespace core::analyzer {

struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `shown_path` is the UTF-8 text MediaInfo shows, `fs_path` the same path in
// the file system's encoding; `shown_path_opens_file` is false when the text
// stands in for bytes it cannot hold, so that only `fs_path` is opened.
// Both throw ProbeError when MediaInfo cannot read the file.

// Raw fields of every stream (parameters of mediainfo_fields.h).
Probe probe_file(const std::string &shown_path, const std::string &fs_path,
                 bool shown_path_opens_file);

// MediaInfo's own text report, as the mediainfo command prints it, with
// LF line ends.
std::string text_report(const std::string &shown_path, const std::string &fs_path,
                        bool shown_path_opens_file);

}  // namespace core::analyzer
