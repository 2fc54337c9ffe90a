/*
 * Makes the decisions of a loop that watches an arrival folder: which videos to take, which to
 * leave, how to hand them over and what to report. pick_new filters the entries of a scan and
 * keeps one name per file, then take_unheld drops from its result the videos held back after a
 * failure. Both work on the caller's LoopState, whose memory of names and reports keeps a message
 * from being repeated. The later functions turn facts and callbacks into plain values and leave
 * the acting to the caller.
 */
#include "watcher/autopilot.h"

#include <sys/stat.h>

#include <string_view>

#include "watcher/tree.h"

namespace core::watcher {

// An arrival folder that cannot be resolved stands under the path it was given.
std::string real_arrival(const std::string &watch) { return folders::real_path(watch).value_or(watch); }

// A path that could not be resolved is not reported as leading out. For one that does lead out,
// `first` is true only when the path was not yet in outside_, so the caller can stay silent on
// later scans.
std::optional<LeadingOut> ScanReports::leading_out(const std::string &path, const std::optional<std::string> &real,
                                                   const std::string &real_folder) {
    if (!real || lies_below(*real, real_folder)) return std::nullopt;
    return LeadingOut{*real, outside_.insert(path).second};
}

std::string below_arrival(const std::string &path, const std::string &watch) {
    std::string_view below = path;
    // The separator goes too, unless `watch` already ends with it: "/in" and "/in/" both turn
    // "/in/a/b.mkv" into "a/b.mkv". A path that is not below is returned whole.
    if (lies_below(path, watch)) below.remove_prefix(watch.size() + (watch.ends_with('/') ? 0 : 1));
    return std::string(below);
}

std::optional<std::string> ScanReports::first_sample(const std::string &path, const std::string &watch) {
    if (!samples_.insert(path).second) return std::nullopt;
    return below_arrival(path, watch);
}

namespace {

bool is_link(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

OneNamePerFile::Sorted OneNamePerFile::sort(const std::vector<std::string> &paths,
                                             const std::vector<std::optional<folders::FileId>> &ids) {
    Sorted sorted;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!ids[i]) {
            sorted.kept.push_back(i);
            continue;
        }
        const auto handed = handed_.find(*ids[i]);
        const auto [met, fresh] = met_.emplace(*ids[i], paths[i]);
        const std::string *stand_in = handed != handed_.end() && handed->second != paths[i] ? &handed->second
                                      : !fresh && met->second != paths[i]                  ? &met->second
                                                                                           : nullptr;
        if (stand_in == nullptr) {
            sorted.kept.push_back(i);
            continue;
        }
        // The links are looked up only the first time a path is set aside, which spares the lstat
        // calls on later scans.
        const bool first = said_.insert(paths[i]).second;
        sorted.aside.push_back({i, {*stand_in, first, first && (is_link(paths[i]) || is_link(*stand_in))}});
    }
    return sorted;
}

// Asks about a single path without recording it, unlike sort, so it can be called at any moment
// without changing what sort will answer.
bool OneNamePerFile::aside(const std::string &path, const std::optional<folders::FileId> &id) const {
    if (!id) return false;
    for (const auto *names : {&met_, &handed_}) {
        const auto found = names->find(*id);
        if (found != names->end() && found->second != path) return true;
    }
    return false;
}

void OneNamePerFile::handed_over(const std::vector<std::string> &paths,
                                 const std::vector<std::optional<folders::FileId>> &ids) {
    // emplace does not overwrite: the first name handed over for a file stays its name.
    for (size_t i = 0; i < paths.size(); ++i)
        if (ids[i]) handed_.emplace(*ids[i], paths[i]);
}

std::optional<folders::FileId> id_of(const std::optional<folders::FileFacts> &file) {
    return file ? std::optional(file->id) : std::nullopt;
}

std::string released_file_item(const folders::FileFacts &file) {
    return "vidéo déjà traitée sous un autre nom (lien physique) : inode " + std::to_string(file.id.inode) + ", " +
           std::to_string(file.stamp.size) + " octets, modifiée à " + std::to_string(file.stamp.mtime_ns) + " ns";
}

std::vector<std::string> released_file_items(const std::vector<std::optional<folders::FileFacts>> &files) {
    std::vector<std::string> items;
    for (const std::optional<folders::FileFacts> &file : files)
        if (file && file->names > 1) items.push_back(released_file_item(*file));
    return items;
}

// Only the failures and the waits are forgotten; settling, names and reports already made carry
// over.
void LoopState::new_start() {
    failed.clear();
    waiting.clear();
}

void LoopState::next_cycle() {
    settle.next_cycle();
    names.next_cycle();
    waiting.next_cycle();
    unwritten.next_cycle();
    unwritten_said.next_cycle();
}

std::vector<size_t> LoopState::not_held_back(const std::vector<std::string> &videos, double now) {
    std::vector<size_t> taken;
    for (size_t i = 0; i < videos.size(); ++i) {
        // The indexes returned point into `videos`, in its order. A video held back is still
        // passed to settle.keep, since it goes no further in this cycle.
        if (failed.empty() || !failed.holds_back(videos[i], now))
            taken.push_back(i);
        else
            settle.keep(videos[i]);
    }
    return taken;
}

bool may_take(LoopState &loop, const ArrivalFolder &arrival, const std::string &path,
              const std::optional<std::string> &resolved, std::optional<LeadingOut> &first_out) {
    // Tested first, so a video being edited is refused without being recorded as leading out.
    // `first_out` is filled only the first time a path leads out; a false return with it empty is
    // therefore normal.
    if (arrival.editing.count(path)) return false;
    std::optional<LeadingOut> out = loop.reports.leading_out(path, resolved, arrival.real);
    if (out && out->first) first_out = std::move(out);
    return !out;
}

// The order of the tests matters: a processed entry is never reported, a sample never reaches the
// videos, and `finished` is asked only about paths that may be taken.
ScanPick pick_new(std::vector<ScanEntry> entries, LoopState &loop, const ArrivalFolder &arrival,
                  const std::function<bool(const ScanEntry &)> &processed,
                  const std::function<bool(const std::string &)> &finished) {
    ScanPick pick;
    std::vector<std::string> found;
    std::vector<std::optional<folders::FileId>> ids;
    for (ScanEntry &entry : entries) {
        if (processed(entry)) continue;
        if (entry.sample) {
            if (std::optional<std::string> name = loop.reports.first_sample(entry.path, arrival.watch))
                pick.samples.push_back(std::move(*name));
            continue;
        }
        std::optional<LeadingOut> out;
        const bool taken = may_take(loop, arrival, entry.path, entry.real, out);
        if (out) pick.outside.emplace_back(entry.path, std::move(*out));
        if (!taken || finished(entry.path)) continue;
        // `found` and `ids` must grow together, because sort pairs them by index.
        found.push_back(std::move(entry.path));
        ids.push_back(id_of(entry.file));
    }
    // Another name of a file already met is left as it is, and said once.
    const OneNamePerFile::Sorted sorted = loop.names.sort(found, ids);
    for (const auto &[index, aside] : sorted.aside)
        if (aside.first) pick.aside.emplace_back(found[index], aside);
    for (size_t index : sorted.kept) pick.videos.push_back(std::move(found[index]));
    return pick;
}

void take_unheld(ScanPick &pick, LoopState &loop, double now) {
    // Before the clustering reads any of them.
    loop.unwritten.look(pick.videos);
    std::vector<std::string> taken;
    // Each index comes back at most once, so moving the path out is sound; the old list is
    // replaced right after.
    for (size_t index : loop.not_held_back(pick.videos, now)) taken.push_back(std::move(pick.videos[index]));
    pick.videos = std::move(taken);
}

// The first `own` indexes are members without being asked about; the others must be inside and
// unfinished. With own 2 and count 4, where only index 3 passes, the result is {0, 1, 3}.
std::vector<size_t> widened_members(size_t own, size_t count, const std::function<bool(size_t)> &inside,
                                    const std::function<bool(size_t)> &finished) {
    std::vector<size_t> members;
    for (size_t i = 0; i < count; ++i)
        if (i < own || (inside(i) && !finished(i))) members.push_back(i);
    return members;
}

// The callbacks run only when needed: `arrival` is not asked while a download lies beside, and
// `ready` only when nothing else makes the cluster wait.
Verdict cluster_verdict(const std::function<bool()> &download_beside, const std::function<Verdict()> &arrival,
                        const std::function<bool()> &ready) {
    Verdict verdict;
    if (download_beside())
        verdict.wait = Wait::Download;
    else
        verdict = arrival();
    if (verdict.wait == Wait::None && !ready()) verdict.wait = Wait::Moving;
    return verdict;
}

Handover handover_of(size_t files) { return files > 1 ? Handover::Pack : Handover::Single; }

std::optional<Handover> handover_of(Resumption how) {
    if (how == Resumption::Pack) return Handover::Pack;
    if (how == Resumption::Single) return Handover::Single;
    return std::nullopt;
}

const HandoverTexts &texts_of(Handover how) {
    static const HandoverTexts pack{"Erreur lors du traitement du pack ",
                                    "[X] Erreur lors du traitement du Season Pack : ",
                                    "[ OK ] SEASON PACK TRAITÉ AVEC SUCCÈS"};
    static const HandoverTexts single{"Erreur lors du traitement du fichier ", "[X] Erreur lors du traitement : ",
                                      "[ OK ] FICHIER TRAITÉ AVEC SUCCÈS"};
    return how == Handover::Pack ? pack : single;
}

// `mapping` is asked only for a single file whose result is not a list. If it answers no, `use`
// keeps its defaults and no key is marked.
ResultUse result_use(Handover how, bool list, const std::function<bool()> &mapping) {
    ResultUse use;
    if (how == Handover::Pack) {
        // The pack pipeline gives one record per pack folder it made, each folder marked as it stands.
        if (!list) {
            use.recap = ResultUse::Recap::Whole;
            return use;
        }
        use.recap = ResultUse::Recap::EachItem;
        use.marked_keys = {"pack_folder"};
        use.keys_in_items = true;
        return use;
    }
    if (list) {
        use.recap = ResultUse::Recap::EachItem;
    } else if (mapping()) {
        // The launcher's record: the placed video and its release folder, when it gives them.
        use.recap = ResultUse::Recap::Whole;
        use.marked_keys = {"mkv", "release_folder"};
        use.true_values_only = true;
    }
    return use;
}

// Keeps the first entry of each name and skips those without one: {3, none, 3, 5} gives the
// indexes {0, 3}.
std::vector<size_t> recap_entries(const std::vector<std::optional<size_t>> &names) {
    std::vector<size_t> entries;
    std::set<size_t> seen;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] && seen.insert(*names[i]).second) entries.push_back(i);
    return entries;
}

CycleEnd cycle_end(bool continuous, bool found, bool recap) {
    CycleEnd end;
    if (!continuous) {
        end.no_media_line = !found;
        return end;
    }
    end.again = true;
    // A stop() during an idle poll ends the loop after its sleep.
    end.sleep = found ? CycleEnd::Sleep::WhileRunning : CycleEnd::Sleep::Always;
    // A cycle that found videos but has no recap to show leaves this line out, though it still
    // sleeps as WhileRunning.
    end.watching_line = found && recap;
    return end;
}

}  // namespace core::watcher
