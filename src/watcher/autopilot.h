// The autopilot's decisions over its cycles, in plain C++ on native paths:
// what a run keeps from one cycle to the next, the videos the scan and the
// widening leave out, how a cluster is handed over and what its result
// means, the entries of the recap, and how a cycle ends. The loop's glue
// (loop_py.cpp) converts the host's values, calls it and carries these out.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/beneath.h"
#include "common/folder_walk.h"
#include "watcher/readiness.h"
#include "watcher/resume.h"
#include "watcher/retry.h"
#include "watcher/tree.h"

namespace core::watcher {

// The resolved arrival folder, against which links are followed; the folder
// as given when it cannot be resolved.
std::string real_arrival(const std::string &watch);

// `path` as it reads below the arrival folder `watch` ("Show/x.mkv"); whole
// when it lies elsewhere.
std::string below_arrival(const std::string &path, const std::string &watch);

// A video whose link leads out of the arrival folder: where it leads, and
// whether the run meets it for the first time (it is logged once).
struct LeadingOut {
    std::string target;
    bool first = false;
};

// What the scan has said over the whole run, so that nothing is said twice.
class ScanReports {
public:
    // None when `path`, whose resolved path is `real`, lies inside the arrival
    // folder (`real_folder`, see real_arrival) or cannot be resolved; the
    // watcher takes no file from outside.
    std::optional<LeadingOut> leading_out(const std::string &path, const std::optional<std::string> &real,
                                          const std::string &real_folder);
    // The name of a sample the scan passed over, from the arrival folder
    // `watch` where it stays; none once it has been announced.
    std::optional<std::string> first_sample(const std::string &path, const std::string &watch);

private:
    std::set<std::string> outside_;
    std::set<std::string> samples_;
};

// Two names of one file (hard links, or a symbolic link beside what it
// leads to) are one video: the first name a scan meets stands for it, and so
// does a name already handed over in this run (its file may lie in the
// workspace by now); the other names are left where they are, each said once.
class OneNamePerFile {
public:
    // A name left aside: the name that stands for its file, whether the run
    // meets it for the first time, and whether one of the two names is a
    // symbolic link rather than a second name of the file itself.
    struct Aside {
        std::string stand_in;
        bool first = false;
        bool symbolic = false;
    };
    // The scan's videos (`paths`, with their files' ids), each either kept
    // (its index in `kept`) or left aside.
    struct Sorted {
        std::vector<size_t> kept;
        std::vector<std::pair<size_t, Aside>> aside;
    };
    Sorted sort(const std::vector<std::string> &paths, const std::vector<std::optional<folders::FileId>> &ids);
    // Whether `path` (of file `id`) is another name of a file a scan met or
    // handed over under another name.
    bool aside(const std::string &path, const std::optional<folders::FileId> &id) const;
    // The files of a cluster handed over with success, by their names then.
    void handed_over(const std::vector<std::string> &paths, const std::vector<std::optional<folders::FileId>> &ids);
    void next_cycle() { met_.clear(); }

private:
    std::map<folders::FileId, std::string> met_;      // this cycle's stand-ins
    std::map<folders::FileId, std::string> handed_;   // over the whole run
    std::set<std::string> said_;
};

// The file of `file`'s facts, when they could be read.
std::optional<folders::FileId> id_of(const std::optional<folders::FileFacts> &file);

// A video handed over while it had other names (hard links) leaves those
// names where they were, its file as it was; the processor releases a copy
// of its own. The processed item that stands for that file: its inode, size
// and modification time, which those names keep while nothing writes them
// (not the device number, which may change from one mount to the next). No
// name or path reads like it, so the reload keeps it, and no later scan or
// widening takes a name of that file.
std::string released_file_item(const folders::FileFacts &file);
// The items of the files among `files` (as read before the handover) that
// had other names.
std::vector<std::string> released_file_items(const std::vector<std::optional<folders::FileFacts>> &files);

struct LoopState {
    // Taken by start() for the whole loop: a second start() refuses at once
    // instead of changing these maps beside the first.
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    // The arrival folder as start() found it, held until it returns.
    core::files::HeldFolder arrival;
    ScanReports reports;
    SettleMemory settle;
    WriterLook writers;
    UnwrittenMemory unwritten;
    // The files with blocks never written whose line has been said.
    SaidOnce unwritten_said;
    WaitingClusters waiting;
    // The files that failed during this start(), held back from the scan.
    FailedFiles failed;
    OneNamePerFile names;
    // The order of the state saves: copies numbered, written one at a time.
    unsigned long long state_snapshots = 0;
    unsigned long long state_written = 0;
    std::mutex state_writing;
    // A mark changed the processed set and no save has copied it since (read and written under the GIL).
    bool state_unsaved = false;
    // The log's refusal has been said; it is said once, not at every entry.
    bool log_refusal_said = false;
    // The state failures said (message and cause): the same one again, at
    // every cycle, is said no more until the state is read or written.
    std::set<std::string> state_faults_said;

    // A new start() tries once more what failed before, and announces anew what waits.
    void new_start();
    // The head of a cycle: what was not looked at in the last one is forgotten.
    void next_cycle();
    // The indexes of the scan's `videos` that this cycle takes: not those
    // waiting out the back-off of their last failure, which the settle
    // memory keeps meanwhile. Stats files: call without the interpreter lock.
    std::vector<size_t> not_held_back(const std::vector<std::string> &videos, double now);
};

// The arrival folder as one cycle sees it: as given, resolved (real_arrival),
// and the videos whose clean-up runs now (a launcher run on a file of it),
// which the cycle leaves alone.
struct ArrivalFolder {
    std::string watch;
    std::string real;
    std::set<std::string> editing;
};

// Whether the cycle may take the video at `path` (`resolved` when the
// system could resolve it): not one being edited, nor one leading out of the
// arrival folder. `first_out` receives such a video when the run meets it
// for the first time, to be logged.
bool may_take(LoopState &loop, const ArrivalFolder &arrival, const std::string &path,
              const std::optional<std::string> &resolved, std::optional<LeadingOut> &first_out);

// The new videos of one scan, and what the loop says of those it leaves
// aside, each once in a run.
struct ScanPick {
    std::vector<std::string> videos;                                   // in walk order
    std::vector<std::string> samples;                                  // below the arrival folder
    std::vector<std::pair<std::string, LeadingOut>> outside;           // to be logged
    std::vector<std::pair<std::string, OneNamePerFile::Aside>> aside;  // another name of a file met
};

// The new videos among the scan's `entries`, tested in this order: not
// processed (`processed`: by its name, its resolved path or its file), no
// sample, one the cycle may take (may_take), in no finished release
// (`finished`), and the first name of its file (OneNamePerFile); then those
// waiting out the back-off of their last failure are left for later
// (LoopState::not_held_back, with the loop's time `now` when any failed),
// and the rest asked for their unwritten blocks before the clustering reads
// them. `processed` and `finished` ask the host; the rest stats and opens
// files, and runs between them.
ScanPick pick_new(std::vector<ScanEntry> entries, LoopState &loop, const ArrivalFolder &arrival,
                  const std::function<bool(const ScanEntry &)> &processed,
                  const std::function<bool(const std::string &)> &finished);
// The second half of the pick, without the host: the back-off and the unwritten blocks.
void take_unheld(ScanPick &pick, LoopState &loop, double now);

// The files a cluster takes from its widening, by index: its own first
// `own`, then each further one that lies in the arrival folder and in no
// finished release (taking it would leave that release with its NFO and
// torrent but without its video). `inside` is asked first, `finished` only
// of a file inside.
std::vector<size_t> widened_members(size_t own, size_t count, const std::function<bool(size_t)> &inside,
                                    const std::function<bool(size_t)> &finished);

// Whether a cluster about to be taken has arrived, each test asked only when
// the earlier ones pass: no download beside it that will be one of its
// files (an episode left out of the pack, or a lone episode released
// alone), its files' arrival (readiness.h), then the host's readiness test.
Verdict cluster_verdict(const std::function<bool()> &download_beside, const std::function<Verdict()> &arrival,
                        const std::function<bool()> &ready);

// How a cluster is handed over: several files are a pack for the
// processor's pack pipeline, one file goes to the launcher's callback.
enum class Handover { Pack, Single };
Handover handover_of(size_t files);
// A folder a killed run left unfinished: a pack again to the pack pipeline,
// in its own copy mode with every video it had; a single release's video to
// the callback, which moves. None for a folder left alone.
std::optional<Handover> handover_of(Resumption how);

// The texts of a handover's outcome.
struct HandoverTexts {
    const char *failure_log;     // the log entry, the cluster's name follows
    const char *failure_screen;  // the red line, the error's text follows
    const char *success;         // the green line
};
const HandoverTexts &texts_of(Handover how);

// What a successful result (a true one: a false or empty result is no
// success, and nothing is marked) gives beside the marking of the cluster's
// files: its entries for the recap, and further paths marked processed.
struct ResultUse {
    enum class Recap { Nothing, Whole, EachItem };
    Recap recap = Recap::Nothing;
    // The values under these keys are marked processed too: in each mapping
    // item of a list result, or in a mapping result itself.
    std::vector<const char *> marked_keys;
    bool keys_in_items = false;
    bool true_values_only = false;  // a false value (none, empty) is passed over
};
// `list`: the result is a list; `mapping` is asked only where it matters.
ResultUse result_use(Handover how, bool list, const std::function<bool()> &mapping);

// The recap's entries among a cycle's results, in order: no empty result,
// and the first of each name (its release name, else its pack name; every
// result with neither shares one name). `names[i]` numbers the name of
// result i, equal names with equal numbers; none for an empty result.
std::vector<size_t> recap_entries(const std::vector<std::optional<size_t>> &names);

// How a cycle ends.
struct CycleEnd {
    bool no_media_line = false;  // a one-shot pass found nothing
    bool watching_line = false;  // continuous, after a cycle that gave recap entries
    // The poll interval before the next cycle: after an idle poll whatever
    // the flag, after a busy one only while the loop runs (read after the lines).
    enum class Sleep { No, Always, WhileRunning } sleep = Sleep::No;
    bool again = false;  // another cycle follows, while the loop runs
};
// `found`: new videos or resumed folders to hand over; `recap`: the cycle
// gave recap entries.
CycleEnd cycle_end(bool continuous, bool found, bool recap);

}  // namespace core::watcher
