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

// Asks the helper named by the module attribute _MEDIAINFO_HELPER about one
// file, in `mode` "probe" or "report", within MEDIAINFO_TIMEOUT_SEC seconds.
// The helper serves one file after another and ends with this process. A
// crash, a hang past the time limit, a garbled answer or MediaInfo's refusal
// raises ValueError naming the file; a helper that failed is killed and the
// next file gets a fresh one. Every text of the answer is valid UTF-8.
HelperAnswer ask_mediainfo(const char *mode, const HelperTarget &target);

// The running helper's process id, 0 when none runs.
long long mediainfo_helper_pid();

}  // namespace core::analyzer
