// Whether downloaded files have finished arriving, in plain C++ on native
// path bytes. Each call may block (a FIFO, a hung network mount): bindings
// call them without the interpreter lock.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/folder_walk.h"

namespace core::watcher {

// Whether some process holds a file open for writing, as far as we can tell.
enum class Writers { None, Some, Unknown };

// A file as the kernel knows it, whatever its path: device and inode.
using FileId = std::pair<dev_t, ino_t>;

// The open descriptors of every process, read once from /proc for a set of
// files: from each descriptor's fdinfo (its access mode, inode and mount),
// never from a stat of the descriptor, which would hang on a dead network
// mount that any process holds. A process whose descriptors we may not read
// (another user's, without the right to trace it) leaves the answer unknown.
class DescriptorWalk {
public:
    explicit DescriptorWalk(const std::map<FileId, std::string> &files);
    Writers writers(const FileId &file) const;
    bool covers(const FileId &file) const { return files_.contains(file); }

private:
    std::map<FileId, std::string> files_;  // each file's real path
    std::set<FileId> written_;
    bool complete_ = true;
};

// Who writes the files of the autopilot, asked per file: a read lease
// answers for every process of every user; where none can be taken (a file
// of another owner without CAP_LEASE, a network file system) one walk of
// /proc per cycle answers for all the files about to be taken. Thread-safe.
class WriterLook {
public:
    // A new cycle: `upcoming` are the files it may take. The last walk is dropped.
    void next_cycle(std::vector<std::string> upcoming);
    // A cluster was handed over, which may have taken minutes: the next one gets a fresh walk.
    void handed_over();
    // The writers of the regular file open for reading on `fd`, at `path`.
    Writers writers(int fd, const std::string &path);
    // The same, `file` being the status of `fd`.
    Writers writers(int fd, const struct stat &file, const std::string &path);

private:
    std::mutex lock_;
    std::vector<std::string> upcoming_;
    std::optional<DescriptorWalk> walk_;
};

// The checks of one file before it is sampled, in order: it exists, its name
// ends with no download suffix, it opens for reading and gives its first
// byte (a download tool holding it, no permission: not ready), and no
// process is seen holding it open for writing. `look` is the autopilot's
// writer look of its cycle, or none for a look of its own.
bool passes_opening_checks(const std::string &path, WriterLook *look = nullptr);

// Size, modification and change times of every file, in order; none when
// any cannot be read. A download tool that pre-allocates changes the times,
// not the size.
using Sample = std::vector<folders::Stamp>;
std::optional<Sample> sample(const std::vector<std::string> &paths);

// A first sample worth waiting on: every file holds at least one byte.
bool worth_waiting(const Sample &first);

// What the autopilot remembers from one cycle to the next: each entry lives
// for as long as it is looked at in every cycle; one not looked at since the
// previous next_cycle() (a file taken, gone or changed) is forgotten.
template <typename Key, typename Value>
class CycleMemory {
public:
    // The value of `key`, now looked at; none when it is not remembered.
    Value *find(const Key &key) {
        const auto found = held_.find(key);
        if (found == held_.end()) return nullptr;
        found->second.looked_at = true;
        return &found->second.value;
    }
    // Remembers `value` for `key`, looked at; whether `key` is new.
    bool put(const Key &key, Value value) {
        return held_.insert_or_assign(key, Held{std::move(value), true}).second;
    }
    void erase(const Key &key) { held_.erase(key); }
    void next_cycle() {
        std::erase_if(held_, [](const auto &entry) { return !entry.second.looked_at; });
        for (auto &entry : held_) entry.second.looked_at = false;
    }
    void clear() { held_.clear(); }

private:
    struct Held {
        Value value;
        bool looked_at = true;
    };
    std::map<Key, Held> held_;
};

// Now, read by the caller: seconds of a monotonic clock, and the wall clock
// in nanoseconds since the epoch, the one the files' own times are written in.
struct Moment {
    double monotonic;
    long long wall_ns;
};

// What the autopilot has seen of a file over its cycles.
struct Sighting {
    double still = 0;    // seconds it has kept its stamp
    long long size = 0;  // its size now
    // A writer was seen holding it open, and holds it no more: its end is
    // the one that writer gave it.
    bool closed_by_writer = false;
};

// The stamp of each file the autopilot is about to take, and since when it
// has been so: a writer that pauses, or reopens the file for each chunk,
// moves it again before the settle period is over.
class SettleMemory {
public:
    // How long the file at `path` has kept its stamp (`stamp`, as read now),
    // and whether a writer was seen to close it (`writers` are those seen
    // now); none when it cannot be stamped. A file not seen before has been still since its change time,
    // which the kernel sets at every write and at every change of the other
    // times (never later than now): a one-shot pass takes what arrived a
    // while ago, and a modification time set ahead (an archive, a copy from a
    // machine whose clock runs ahead) holds nothing back.
    std::optional<Sighting> look(const std::string &path, const std::optional<folders::Stamp> &stamp,
                                 const Moment &moment, Writers writers);

    // A file held back by the back-off of its failure is not looked at, and
    // still remembered.
    void keep(const std::string &path);

    // Forgets the files not looked at since the previous call: those taken,
    // gone or no longer new.
    void next_cycle() { seen_.next_cycle(); }

private:
    struct Seen {
        folders::Stamp stamp;
        double since;
        bool writer_seen = false;
    };
    CycleMemory<std::string, Seen> seen_;
};

// A file as it stood when looked at: the same file, not written since.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    long long size = 0;
    long long mtime_ns = 0;
    auto operator<=>(const FileState &) const = default;
};

// The files seen with blocks never written, for as long as they stay as they
// were. Where the file system keeps a map of its extents, the map answers
// whatever has read the file since; where only lseek(SEEK_HOLE) answers, a
// block read since is reported written, so what was seen before anything of
// ours read the file (at the scan) is kept.
class UnwrittenMemory {
public:
    // Asks each file, at the scan, before the clustering reads its titles.
    // Stats and opens files: call without the interpreter lock.
    void look(const std::vector<std::string> &paths);
    // The first unwritten byte of the regular file open on `fd`, `st` its
    // status: asked now with its own writes settled, else as seen before.
    std::optional<uint64_t> first_unwritten(int fd, const struct stat &st);
    // Forgets the files not looked at since the previous call.
    void next_cycle() { seen_.next_cycle(); }

private:
    std::optional<uint64_t> ask(int fd, const struct stat &st, bool settle);
    CycleMemory<FileState, uint64_t> seen_;  // the first unwritten byte
};

// Why a cluster is not taken in this cycle.
enum class Wait {
    None,      // it has arrived
    Download,  // a download beside it will be one of its files, or a file of its pack is not whole yet
    Tool,      // a download tool's control file lies beside one of its files (aria2)
    Writer,    // a process holds one of its files open for writing
    Moving,    // a file changed within the settle period
    Empty,     // a file holds no byte yet (a download tool's placeholder)
    Unseen,    // the writers of a file cannot be seen, and it has not been still for long
    OpenEnded, // a live recording (size unknown) whole so far, and not still for that long either
    Stream,    // an MPEG-TS, whose end nothing proves, not still for that long nor closed by a writer seen
    Unwritten, // still, its structure whole, and blocks of it never written: a download, or a sparse copy
    Broken,    // still, but cut short or unreadable: a failure
};

// A file of a cluster whose structure reads whole with blocks never written.
struct UnwrittenFile {
    std::string path;
    FileState state;
    uint64_t at = 0;  // its first unwritten byte
    uint64_t size = 0;
};

struct Verdict {
    Wait wait = Wait::None;
    // Broken: the file at fault and what is wrong, in French.
    std::string path;
    std::string fault;   // "Fichier MP4 tronqué"
    std::string detail;  // "700 octets sur 1000 attendus", or empty
    // Unwritten: each such file of the cluster.
    std::vector<UnwrittenFile> unwritten;
};

struct Periods {
    double settle;  // seconds a file must keep its stamp
    double unseen;  // the same for a file whose writers cannot be seen
};

// Whether the files of a cluster have arrived, each file opened once and
// asked everything on that descriptor: no download tool's control
// file beside them, no writer, still for the settle period (the longer one
// when writers cannot be seen), and then whole: no block never written (as
// `unwritten` tells), and its container's structure reads to its end; a
// live recording, whose size is not written, must also have been still for
// the longer period, and so must an MPEG-TS, which writes no size at all,
// unless a writer was seen to close it. A file of 0 bytes has not arrived.
// A file with blocks never written is a failure when its structure does not
// read whole, else it waits (Wait::Unwritten). A file of a pack not whole
// yet (cut short, or with holes) makes the pack wait for it as for a
// download beside it; alone, it is a failure. The headers are read only
// once nothing else keeps the cluster waiting.
Verdict arrival(const std::vector<std::string> &paths, SettleMemory &settle, WriterLook &look,
                UnwrittenMemory &unwritten, const Periods &periods, const Moment &moment);

// The file states a line was said for, once each for as long as the file
// stays so.
class SaidOnce {
public:
    // Whether this is the first time for `state`.
    bool first(const FileState &state);
    // Forgets the states not looked at since the previous call.
    void next_cycle() { said_.next_cycle(); }

private:
    CycleMemory<FileState, bool> said_;
};

// The line (console markup) saying why a cluster waits.
std::string waiting_line(Wait wait, const Periods &periods);

// The clusters announced while they were still arriving: one that waits over
// many cycles is announced once, and again when it is taken; each reason it
// waits for is said once.
class WaitingClusters {
public:
    struct Lines {
        bool announce = false;  // the cluster's own lines
        bool reason = false;    // the line saying why it waits
    };
    // What to say of the cluster of `paths`, looked at in this cycle.
    Lines looked_at(const std::vector<std::string> &paths, Wait wait);
    // Forgets the clusters not looked at since the previous call.
    void next_cycle() { waiting_.next_cycle(); }
    void clear() { waiting_.clear(); }

private:
    CycleMemory<std::string, std::set<Wait>> waiting_;  // the reasons said
};

}  // namespace core::watcher
