// The failures of the autopilot, kept per file so that a file that fails is
// not taken again at every poll: it waits until it changes (size or
// modification time) or until its back-off, doubled at each failure in the
// same state, has elapsed. Plain C++ on native paths; times in seconds of a
// monotonic clock that the caller reads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/folder_walk.h"

namespace core::watcher {

struct RetryDelays {
    double first;    // after the first failure of a file in a given state
    double longest;  // the doubling stops here
};
// The defaults of the module attributes FAILURE_RETRY_SECONDS and FAILURE_RETRY_MAX_SECONDS.
constexpr RetryDelays kRetryDelays{60.0, 3600.0};

// What a failure means for the files that failed together.
struct FailureNews {
    bool new_state;  // a file failed in a state not seen failing: report it
    double delay;    // seconds before the next try of the same state
};

// "2 min", "1 h", "45 s": a back-off as the screen says it, rounded up.
std::string delay_text(double seconds);

// The line (console markup) shown when files fail again in a state whose
// failure was already reported: when the next try comes.
std::string same_failure_line(const FailureNews &news, bool several_files);

// What the log says the autopilot does after a failure: when it tries again.
std::string retry_statement(const FailureNews &news, bool several_files);

class FailedFiles {
public:
    // Whether `path` must wait: it failed in the state it still has and its
    // back-off runs until after `now`. A file that changed or vanished is
    // forgotten.
    bool holds_back(const std::string &path, double now);
    // Records the failure of files taken together (a pack, or one file) in
    // their present state.
    FailureNews failed(const std::vector<std::string> &paths, double now, const RetryDelays &delays);
    void succeeded(const std::vector<std::string> &paths);
    void clear() { records_.clear(); }
    bool empty() const { return records_.empty(); }

private:
    struct Record {
        folders::Stamp stamp;
        double delay;
        double next_try;
    };
    std::map<std::string, Record> records_;
};

}  // namespace core::watcher
