// Whether downloaded files have finished arriving, in plain C++ on native
// path bytes. Each call may block (a FIFO, a hung network mount): bindings
// call them without the interpreter lock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/folder_walk.h"

namespace core::watcher {

// The checks of one file before it is sampled, in order: it exists, its name
// ends with no download suffix, it opens for reading and gives its first
// byte (a download tool holding it, no permission: not ready), and no
// process holds it open for writing.
bool passes_opening_checks(const std::string &path);

// Whether a process holds the regular file open on `fd` (opened for reading
// only) open for writing. A read lease answers for every process of every
// user; where none can be taken (a file of another owner, a network file
// system) the open descriptors of the processes we may read answer.
bool held_for_writing(int fd);

// Size, modification and change times of every file, in order; none when
// any cannot be read. A download tool that pre-allocates changes the times,
// not the size.
using Sample = std::vector<folders::Stamp>;
std::optional<Sample> sample(const std::vector<std::string> &paths);

// A first sample worth waiting on: every file holds at least one byte.
bool worth_waiting(const Sample &first);

// A moment as the caller reads it: seconds of a monotonic clock, and the
// wall clock in nanoseconds since the epoch, the one of the files' own times.
struct Moment {
    double monotonic;
    long long wall_ns;
};

// The stamp of each file the autopilot is about to take, and since when it
// has been so: a writer that pauses, or reopens the file for each chunk,
// moves it again before the settle period is over.
class SettleMemory {
public:
    // Whether every file has kept its stamp for `period` seconds at `now`. A
    // file not seen before has been still since the later of its own two
    // times (never later than now), so a one-shot pass takes what arrived a
    // while ago.
    bool settled(const std::vector<std::string> &paths, double period, const Moment &now);

    // Forgets the files not looked at since the previous call: those taken,
    // gone or no longer new.
    void next_cycle();

private:
    struct Sighting {
        folders::Stamp stamp;
        double since;  // on the monotonic clock
        bool looked_at = true;
    };
    std::map<std::string, Sighting> seen_;
};

// The clusters announced while they were still arriving: one that settles
// over many cycles is announced once, and again when it is taken.
class WaitingClusters {
public:
    // Whether `key` was left waiting at the previous cycle; counts it as looked at.
    bool was_waiting(const std::string &key);
    void wait(const std::string &key) { waiting_[key] = true; }
    void taken(const std::string &key) { waiting_.erase(key); }
    // Forgets the clusters not looked at since the previous call.
    void next_cycle();

private:
    std::map<std::string, bool> waiting_;  // looked at during this cycle
};

}  // namespace core::watcher
