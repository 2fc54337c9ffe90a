#include "watcher/readiness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/container_walk.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/unwritten.h"
#include "watcher/clustering.h"
#include "watcher/tree.h"

namespace core::watcher {

namespace {

#if defined(F_SETLEASE) && defined(F_SETSIG)
// A writer opening the file while we hold the lease breaks it with a signal
// to us: SIGIO by default, which would end the process; SIGURG is ignored.
constexpr int kLeaseBreakSignal = SIGURG;

Writers writers_by_lease(int fd) {
    if (::fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) return Writers::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Writers::None;
    }
    return errno == EAGAIN ? Writers::Some : Writers::Unknown;
}
#else
Writers writers_by_lease(int) { return Writers::Unknown; }
#endif

// The text of a small file of /proc; none when it cannot be read (errno tells why).
std::optional<std::string> small_file(const std::string &path) {
    const files::Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(file.fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(chunk, static_cast<size_t>(got));
    if (got < 0) return std::nullopt;
    return text;
}

// The number after `key` at the start of a line of `text`, in `base`.
std::optional<unsigned long long> field(const std::string &text, const std::string &key, int base) {
    size_t at = text.starts_with(key) ? 0 : text.find("\n" + key);
    if (at == std::string::npos) return std::nullopt;
    at += (text[at] == '\n') + key.size();
    return std::strtoull(text.c_str() + at, nullptr, base);
}

bool all_digits(const std::string &name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The device of the mount `mount_id` seen by the process of /proc/<pid>
// (mountinfo: "id parent major:minor ..."); none when it cannot be told.
std::optional<dev_t> mount_device(const std::string &process, unsigned long long mount_id) {
    const std::optional<std::string> table = small_file(process + "/mountinfo");
    if (!table) return std::nullopt;
    const std::string start = std::to_string(mount_id) + " ";
    for (size_t line = 0; line < table->size();) {
        const size_t end = std::min(table->find('\n', line), table->size());
        if (table->compare(line, start.size(), start) == 0) {
            unsigned major = 0, minor = 0;
            const size_t numbers = table->find(' ', line + start.size());
            if (numbers != std::string::npos && std::sscanf(table->c_str() + numbers + 1, "%u:%u", &major, &minor) == 2)
                return makedev(major, minor);
            return std::nullopt;
        }
        line = end + 1;
    }
    return std::nullopt;
}

// Where the descriptor of /proc/<pid>/fd/<n> leads, as that process opened it
// (a link read, which asks nothing of the file system holding the file).
std::string link_target(const std::string &descriptor) {
    char target[4096];
    const ssize_t got = ::readlink(descriptor.c_str(), target, sizeof target);
    return got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
}

bool is_regular(int fd, struct stat &file) { return ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode); }

folders::Stamp stamp_of(const struct stat &st) {
    return {static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

FileState state_of(const struct stat &st) {
    return {st.st_dev, st.st_ino, static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace

DescriptorWalk::DescriptorWalk(const std::map<FileId, std::string> &files) : files_(files) {
    std::multimap<ino_t, FileId> by_inode;
    for (const auto &entry : files_) by_inode.emplace(entry.first.second, entry.first);
    std::vector<folders::Entry> processes;
    try {
        processes = folders::list("/proc");
    } catch (const FileError &) {
        complete_ = false;
        return;
    }
    // Where /proc hides the processes of other users (hidepid), the first one is not listed.
    complete_ = std::any_of(processes.begin(), processes.end(), [](const folders::Entry &p) { return p.name == "1"; });
    for (const folders::Entry &process : processes) {
        if (!all_digits(process.name)) continue;
        const std::string root = "/proc/" + process.name;
        std::vector<folders::Entry> descriptors;
        try {
            descriptors = folders::list(root + "/fdinfo");
        } catch (const FileError &error) {
            // A process that ended meanwhile writes nothing; one we may not read might.
            if (error.code != ENOENT && error.code != ESRCH) complete_ = false;
            continue;
        }
        for (const folders::Entry &descriptor : descriptors) {
            const std::optional<std::string> info = small_file(root + "/fdinfo/" + descriptor.name);
            if (!info) {
                if (errno != ENOENT && errno != ESRCH) complete_ = false;
                continue;
            }
            const std::optional<unsigned long long> flags = field(*info, "flags:", 8);
            if (!flags || (*flags & O_ACCMODE) == O_RDONLY) continue;
            const std::optional<unsigned long long> inode = field(*info, "ino:", 10);
            const std::optional<unsigned long long> mount = field(*info, "mnt_id:", 10);
            const std::string link = root + "/fd/" + descriptor.name;
            // Kernels before 5.14 give no inode here: the path the process opened tells.
            const auto range = inode ? by_inode.equal_range(static_cast<ino_t>(*inode))
                                     : std::make_pair(by_inode.begin(), by_inode.end());
            std::optional<std::string> target;
            for (auto it = range.first; it != range.second; ++it) {
                const FileId &file = it->second;
                if (written_.contains(file)) continue;
                if (inode && mount && mount_device(root, *mount) == file.first) {
                    written_.insert(file);
                    continue;
                }
                if (!target) target = link_target(link);
                if (*target == files_.at(file)) written_.insert(file);
            }
        }
    }
}

Writers DescriptorWalk::writers(const FileId &file) const {
    if (written_.contains(file)) return Writers::Some;
    return complete_ ? Writers::None : Writers::Unknown;
}

void WriterLook::next_cycle(std::vector<std::string> upcoming) {
    const std::lock_guard<std::mutex> guard(lock_);
    upcoming_ = std::move(upcoming);
    walk_.reset();
}

void WriterLook::handed_over() {
    const std::lock_guard<std::mutex> guard(lock_);
    walk_.reset();
}

Writers WriterLook::writers(int fd, const std::string &path) {
    struct stat file;
    if (::fstat(fd, &file) != 0) return Writers::None;
    return writers(fd, file, path);
}

Writers WriterLook::writers(int fd, const struct stat &file, const std::string &path) {
    // Not a regular file (a FIFO): holds no bytes to wait for.
    if (!S_ISREG(file.st_mode)) return Writers::None;
    const Writers by_lease = writers_by_lease(fd);
    if (by_lease != Writers::Unknown) return by_lease;
    const FileId id{file.st_dev, file.st_ino};
    const std::lock_guard<std::mutex> guard(lock_);
    if (!walk_ || !walk_->covers(id)) {
        // One walk for every file the cycle may take, this one included.
        std::map<FileId, std::string> files;
        files[id] = folders::real_path(path).value_or(path);
        for (const std::string &other : upcoming_) {
            struct stat st;
            if (::stat(other.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.emplace(FileId{st.st_dev, st.st_ino}, folders::real_path(other).value_or(other));
        }
        walk_.emplace(files);
    }
    return walk_->writers(id);
}

namespace {

// A plain, non-exclusive open for reading, a one-byte read, and no writer
// seen. Writers that cannot be seen are the autopilot's concern: it makes
// such a file wait longer. Nothing here waits: an open or a read that would
// block fails, and anything but a regular file (a FIFO, a device given a
// video's name) is never ready.
bool opens_for_reading(const std::string &path, WriterLook *look) {
    const files::Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return false;
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    char byte;
    ssize_t got;
    do {
        got = ::read(file.fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    WriterLook own;
    return (look ? *look : own).writers(file.fd, path) != Writers::Some;
}

}  // namespace

bool passes_opening_checks(const std::string &path, WriterLook *look) {
    // A name holding a NUL byte names no file.
    if (path.find('\0') != std::string::npos || !folders::exists(path)) return false;
    if (ends_with_any(name_of(path), download_temp_suffixes())) return false;
    return opens_for_reading(path, look);
}

std::optional<Sample> sample(const std::vector<std::string> &paths) {
    Sample stamps;
    stamps.reserve(paths.size());
    for (const std::string &path : paths) {
        const std::optional<folders::Stamp> stamp = folders::stamp(path);
        if (!stamp) return std::nullopt;
        stamps.push_back(*stamp);
    }
    return stamps;
}

bool worth_waiting(const Sample &first) {
    return std::none_of(first.begin(), first.end(), [](const folders::Stamp &s) { return s.size == 0; });
}

std::optional<Sighting> SettleMemory::look(const std::string &path, const std::optional<folders::Stamp> &stamp,
                                           const Moment &moment, Writers writers) {
    if (!stamp) {
        seen_.erase(path);
        return std::nullopt;
    }
    Seen *seen = seen_.find(path);
    if (seen == nullptr || !(seen->stamp == *stamp)) {
        // The change time, never the modification time: anyone may set the latter ahead.
        const long long age = std::max(0LL, moment.wall_ns - stamp->ctime_ns);
        const bool writer_seen = seen != nullptr && seen->writer_seen;
        seen_.put(path, Seen{*stamp, moment.monotonic - static_cast<double>(age) / 1e9, writer_seen});
        seen = seen_.find(path);
    }
    if (writers == Writers::Some) seen->writer_seen = true;
    return Sighting{moment.monotonic - seen->since, stamp->size, seen->writer_seen && writers == Writers::None};
}

void SettleMemory::keep(const std::string &path) { seen_.find(path); }

void UnwrittenMemory::look(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) {
        const files::Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
        struct stat st;
        if (file.fd < 0 || !is_regular(file.fd, st)) continue;
        ask(file.fd, st, false);
    }
}

std::optional<uint64_t> UnwrittenMemory::first_unwritten(int fd, const struct stat &st) { return ask(fd, st, true); }

std::optional<uint64_t> UnwrittenMemory::ask(int fd, const struct stat &st, bool settle) {
    // A map of extents answers whatever has read the file: nothing to keep.
    // Only at the take is it worth settling the file's writes still in memory.
    const files::Unwritten now = files::first_unwritten(fd, static_cast<uint64_t>(st.st_size), settle);
    if (now.asked == files::BlockQuery::Extents) return now.first;
    const FileState state = state_of(st);
    if (const uint64_t *seen = seen_.find(state)) return *seen;
    if (now.first) seen_.put(state, *now.first);
    return now.first;
}

bool SaidOnce::first(const FileState &state) { return said_.put(state, true); }

namespace {

Verdict broken(const std::string &path, std::string fault, std::string detail = {}) {
    Verdict verdict;
    verdict.wait = Wait::Broken;
    verdict.path = path;
    verdict.fault = std::move(fault);
    verdict.detail = std::move(detail);
    return verdict;
}

// What the headers of a still file say of its end.
enum class End {
    Proven,     // its structure says where it ends, and it ends there
    OpenEnded,  // a live recording whole so far: its size is not written
    Unproven,   // an MPEG-TS: packets, and no size anywhere
};

// What reading a still file told: none, or why it is not taken.
struct Reading {
    std::optional<Verdict> fault;
    End end = End::Proven;
    // The fault is that bytes are still to come (cut short, or holes): no
    // failure in a pack, which waits for them.
    bool unfinished = false;
};

bool packet_stream(containers::Kind kind) {
    return kind == containers::Kind::TransportStream || kind == containers::Kind::BdavStream;
}

// A file of a cluster, opened once for all that is asked of it.
struct Opened {
    files::Descriptor file;
    int error = 0;                   // why it could not be opened
    std::optional<struct stat> status;  // of the descriptor
};

Opened open_file(const std::string &path) {
    Opened opened;
    opened.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened.file.fd < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat st;
    if (::fstat(opened.file.fd, &st) == 0) opened.status = st;
    return opened;
}

// Whether the still file at `path`, opened as `opened`, holds all its bytes.
// A file with blocks never written whose structure reads whole is no
// failure: a download pre-allocated and missing a piece inside a frame, or
// a whole file copied sparse; it waits (Wait::Unwritten) without being read
// further.
Reading read_end(const std::string &path, const Opened &opened, UnwrittenMemory &unwritten) {
    if (opened.file.fd < 0) return {broken(path, "Fichier illisible", french_reason(opened.error))};
    if (!opened.status || !S_ISREG(opened.status->st_mode)) return {broken(path, "Ce n'est pas un fichier")};
    const files::Descriptor &file = opened.file;
    const struct stat &st = *opened.status;
    const auto size = static_cast<unsigned long long>(st.st_size);
    const std::optional<uint64_t> hole = unwritten.first_unwritten(file.fd, st);
    const std::string_view name = name_of(path);
    // The container its bytes say, whatever its name says.
    const containers::Kind kind = containers::kind_of(file.fd, name);
    const containers::Reach reach = containers::read_to_end(kind, file.fd, size);
    const std::string label = containers::label_of(kind, name);
    if (hole) {
        if (reach.fault == containers::Reach::Fault::None) {
            Verdict waits;
            waits.wait = Wait::Unwritten;
            waits.path = path;
            waits.unwritten.push_back({path, state_of(st), *hole, size});
            return {waits};
        }
        return {broken(path, "Fichier à trous, pas encore écrit en entier",
                       "trou à l'octet " + std::to_string(*hole) + " sur " + std::to_string(size)),
                End::Proven, true};
    }
    switch (reach.fault) {
        case containers::Reach::Fault::None:
            return {std::nullopt, packet_stream(kind) ? End::Unproven
                                  : reach.open_ended  ? End::OpenEnded
                                                      : End::Proven};
        case containers::Reach::Fault::CutShort:
            return {broken(path, "Fichier " + label + " tronqué",
                           reach.expected ? std::to_string(size) + " octets sur " + std::to_string(reach.expected) +
                                                " attendus"
                                          : std::to_string(size) + " octets, coupé au milieu d'un élément"),
                    End::Proven, true};
        case containers::Reach::Fault::Unreadable:
            break;
    }
    return {broken(path, "Structure " + label + " illisible", "à l'octet " + std::to_string(reach.at))};
}

// The order in which the reasons of a cluster's files prevail.
int weight(Wait wait) {
    switch (wait) {
        case Wait::Tool: return 5;
        case Wait::Writer: return 4;
        case Wait::Moving: return 3;
        case Wait::Empty: return 2;
        case Wait::Unseen: return 1;
        default: return 0;
    }
}

}  // namespace

Verdict arrival(const std::vector<std::string> &paths, SettleMemory &settle, WriterLook &look,
                UnwrittenMemory &unwritten, const Periods &periods, const Moment &moment) {
    Wait wait = Wait::None;
    std::vector<Sighting> sightings;
    std::vector<Opened> opened;
    // Every file is looked at, so that each one's memory is up to date.
    for (const std::string &path : paths) {
        opened.push_back(open_file(path));
        const Opened &file = opened.back();
        const Writers writers = file.status ? look.writers(file.file.fd, *file.status, path) : Writers::None;
        // A file that does not open for reading is stamped by its name all the same.
        std::optional<folders::Stamp> stamp;
        if (file.status)
            stamp = stamp_of(*file.status);
        else if (file.file.fd < 0)
            stamp = folders::stamp(path);
        const std::optional<Sighting> seen = settle.look(path, stamp, moment, writers);
        Wait own = Wait::None;
        if (has_control_file(path))
            own = Wait::Tool;
        else if (writers == Writers::Some)
            own = Wait::Writer;
        else if (!seen || seen->still < periods.settle)
            own = Wait::Moving;
        else if (seen->size == 0)
            own = Wait::Empty;
        else if (writers == Writers::Unknown && seen->still < periods.unseen)
            own = Wait::Unseen;
        if (weight(own) > weight(wait)) wait = own;
        sightings.push_back(seen.value_or(Sighting{}));
    }
    Verdict verdict;
    verdict.wait = wait;
    if (wait != Wait::None) return verdict;
    // Read only now, for the files about to be taken.
    bool unfinished = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        Reading reading = read_end(paths[i], opened[i], unwritten);
        if (reading.fault) {
            if (reading.fault->wait == Wait::Broken) {
                if (!reading.unfinished || paths.size() == 1) return *reading.fault;
                unfinished = true;
            } else {
                verdict.unwritten.push_back(std::move(reading.fault->unwritten.front()));
            }
            continue;
        }
        // A live recording paused at a cluster's end reads whole: only a long
        // stillness says it has ended. So does a packet stream, unless the
        // writer seen on it has closed it.
        const double still = sightings[i].still;
        if (reading.end == End::OpenEnded && still < periods.unseen) verdict.wait = Wait::OpenEnded;
        if (reading.end == End::Unproven && still < periods.unseen && !sightings[i].closed_by_writer)
            verdict.wait = Wait::Stream;
    }
    if (unfinished) {
        verdict.wait = Wait::Download;
    } else if (!verdict.unwritten.empty()) {
        verdict.wait = Wait::Unwritten;
        verdict.path = verdict.unwritten.front().path;
    }
    return verdict;
}

namespace {

// Seconds as Python's "{:g}" writes them: 30, 2.5.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

std::string waiting_line(Wait wait, const Periods &periods) {
    std::string why;
    switch (wait) {
        case Wait::Download:
            why = "un épisode de la même saison est encore en téléchargement";
            break;
        case Wait::Writer:
            why = "un programme l'a encore ouvert en écriture";
            break;
        case Wait::Tool:
            why = "son outil de téléchargement l'écrit encore, son fichier de contrôle est à côté";
            break;
        case Wait::OpenEnded:
            why = "enregistrement en direct, sa taille n'est pas écrite : immobile depuis moins de " +
                  seconds_text(periods.unseen) + " s";
            break;
        case Wait::Stream:
            why = "flux MPEG-TS, sa fin n'est écrite nulle part : immobile depuis moins de " +
                  seconds_text(periods.unseen) + " s";
            break;
        case Wait::Empty:
            why = "fichier vide : aucun octet reçu pour l'instant";
            break;
        case Wait::Unseen:
            why = "qui l'écrit ne peut pas être vu d'ici : immobile depuis moins de " + seconds_text(periods.unseen) +
                  " s";
            break;
        default:
            why = "modifié il y a moins de " + seconds_text(periods.settle) + " s";
    }
    return "  [dim]-> Pas encore arrivé (" + why + ") : repris aux passages suivants.[/dim]";
}

WaitingClusters::Lines WaitingClusters::looked_at(const std::vector<std::string> &paths, Wait wait) {
    std::string key;
    for (const std::string &path : paths) key.append(path).push_back('\0');
    // Taken, or failed: announced again after its wait, as the first time.
    if (wait == Wait::None || wait == Wait::Broken) {
        waiting_.erase(key);
        return {true, false};
    }
    std::set<Wait> *said = waiting_.find(key);
    if (said == nullptr) {
        waiting_.put(key, {wait});
        return {true, true};
    }
    return {false, said->insert(wait).second};
}

}  // namespace core::watcher
