/*
 * Keeps failing files waiting, and words that wait for the screen and the log. failed() stores a
 * stamp and a delay per path, holds_back() checks both at a later poll, and succeeded() drops
 * them.
 */
#include "watcher/retry.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace core::watcher {

// 45 gives "45 s", 61 gives "2 min", 5400 gives "90 min" and 7200 gives "2 h"; zero still says "1
// s".
std::string delay_text(double seconds) {
    const long long whole = std::llround(std::ceil(seconds));
    if (whole >= 3600 && whole % 3600 == 0) return std::to_string(whole / 3600) + " h";
    if (whole >= 60) return std::to_string((whole + 59) / 60) + " min";
    return std::to_string(std::max(whole, 1LL)) + " s";
}

std::string same_failure_line(const FailureNews &news, bool several_files) {
    return "  [dim]-> Échec identique, déjà consigné : nouvel essai dans " + delay_text(news.delay) +
           (several_files ? ", ou dès qu'un épisode change.[/dim]\n" : ", ou dès que le fichier change.[/dim]\n");
}

std::string retry_statement(const FailureNews &news, bool several_files) {
    const std::string when = " dans " + delay_text(news.delay);
    return several_files ? "l'autopilot réessaiera ce pack" + when + ", ou dès qu'un épisode change."
                         : "l'autopilot réessaiera ce fichier" + when + ", ou dès qu'il change.";
}

bool FailedFiles::holds_back(const std::string &path, double now) {
    const auto found = records_.find(path);
    if (found == records_.end()) return false;
    if (folders::stamp(path) != std::optional<folders::Stamp>(found->second.stamp)) {
        records_.erase(found);
        return false;
    }
    // The record stays once its time has come, so that another failure in the same state can
    // double the delay.
    return now < found->second.next_try;
}

FailureNews FailedFiles::failed(const std::vector<std::string> &paths, double now, const RetryDelays &delays) {
    bool new_state = false;
    double previous = 0;
    std::vector<std::pair<std::string, folders::Stamp>> stamped;
    for (const std::string &path : paths) {
        const std::optional<folders::Stamp> stamp = folders::stamp(path);
        // A file the failed run moved away is no longer there to retry.
        if (!stamp) continue;
        const auto found = records_.find(path);
        // One new or changed file makes the whole group new, and its delay starts over.
        if (found == records_.end() || found->second.stamp != *stamp)
            new_state = true;
        else
            previous = std::max(previous, found->second.delay);
        stamped.emplace_back(path, *stamp);
    }
    if (stamped.empty()) new_state = true;
    // With 60 and 3600, repeated failures wait 60, 120, 240 and so on to 1920, then 3600. The
    // outer max keeps the delay from falling below `first`, even if `longest` is smaller.
    const double delay = new_state ? delays.first : std::max(delays.first, std::min(previous * 2, delays.longest));
    for (const auto &[path, stamp] : stamped) records_[path] = Record{stamp, delay, now + delay};
    return {new_state, delay};
}

void FailedFiles::succeeded(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) records_.erase(path);
}

}  // namespace core::watcher
