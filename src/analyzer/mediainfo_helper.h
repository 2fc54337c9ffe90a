// The analyser's side of the MediaInfo helper process (helper/main.cpp).
#pragma once

#include "analyzer/mediainfo_fields.h"

#include <string>

namespace core::analyzer {

struct HelperTarget {
    std::string fs;     // the path in the file system's encoding
    std::string shown;  // its UTF-8 text for messages and the report
    bool shown_opens;   // false when `shown` would name another file
};

// Runs the helper named by the module attribute _MEDIAINFO_HELPER, within
// MEDIAINFO_TIMEOUT_SEC seconds, in `mode` "probe" or "report". A crash, a hang past
// the time limit, a garbled answer or MediaInfo's refusal raises ValueError
// naming the file; the helper never outlives the call. Every text of the
// answer is valid UTF-8.
HelperAnswer ask_mediainfo(const char *mode, const HelperTarget &target);

}  // namespace core::analyzer
