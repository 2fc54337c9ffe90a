// Paths inside a folder that another local user may write (an arrival
// folder a root autopilot watches, a workspace shared with a download
// client): every name there is resolved below a folder held open, at the
// moment it is used, and no link found on the way is ever followed. A
// sub-folder swapped for a link to a folder of another owner, a file
// planted as a link: the open fails (ELOOP) instead of reaching them.
//
//   const core::files::Descriptor arrival = core::files::open_folder("/srv/arrival");
//   core::files::HeldEntry episode = core::files::hold_beneath(arrival.fd, "/srv/arrival", path);
//   renameat(episode.folder.fd, episode.name.c_str(), ...);
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/files.h"

namespace core::files {

// `relative` (its '/'-separated names; no absolute path, no "..") opened
// beneath the folder open on `root` with `flags` (O_CLOEXEC is added): no
// name on the way, the last one included, may be a link, and nothing may
// lead out of `root`. openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
// on a kernel without it, the same walk one name at a time (O_NOFOLLOW,
// each folder from the one before). -1 with errno on a failure: ELOOP for a
// link on the way, EXDEV for a way out.
int open_beneath(int root, std::string_view relative, int flags, mode_t mode = 0);

// Tests only: every open_beneath takes the walk one name at a time, as on
// a kernel without openat2.
void walk_names_one_at_a_time(bool on);

// A folder opened for acting inside it (O_RDONLY | O_DIRECTORY); the path
// given is the caller's choice and trusted as it stands. Throws
// core::FileError.
Descriptor open_folder(const std::string &path);

// An entry below a folder held open: its own folder, held open too, and its
// name there. What a move, a link or a removal act on (renameat, linkat,
// unlinkat), so that the entry is the one found beneath the root now, not
// wherever a link swapped in since would lead.
struct HeldEntry {
    Descriptor folder;
    std::string name;
    std::string path;  // as given, for messages
    Place place() const { return {folder.fd, name, path}; }
};

// Whether `path` lies strictly below `root` (both absolute and normalised).
bool lies_beneath(std::string_view path, std::string_view root);

// The folder of `path`, which lies below `root` (open on `root_fd`), opened
// beneath it without following a link. A link on the way is refused with
// one French line naming `path` (core::FileError, ELOOP); any other failure
// throws core::FileError.
HeldEntry hold_beneath(int root_fd, const std::string &root, const std::string &path);

// A folder we are given (the arrival folder, the workspace), before it is
// resolved once for the run: every link on the way to `path` (absolute)
// must be one that only this process's user or root can change, its own
// owner one of them and the folder holding it writable by them alone (or
// sticky). Otherwise refused with one French line naming `what` and the
// link (core::FileError, ELOOP). A missing part ends the walk: nothing
// beyond it is followed.
void require_trusted_links(const std::string &path, const std::string &what);

// A folder we are given, held for the whole run: the folder its resolved
// path named when the run began, never one put in its place since.
class HeldFolder {
public:
    // The folder at `path` (resolved, made first when missing) held; `what`
    // names it in the refusal ("Le dossier d'arrivée").
    void hold(const std::string &path, const std::string &what);
    // Still that folder: a link or another folder in its place now is
    // refused with one French line (core::FileError, ELOOP); one that is
    // gone (removed with its last video) is made again and held anew, and
    // one that cannot be made again is left for a later call.
    void keep();
    int fd() const { return dir_.fd; }

private:
    void take(Descriptor opened);
    Descriptor dir_;
    std::string path_, what_;
};

// The line that refuses a path through a link.
[[noreturn]] void refuse_link_on_the_way(const std::string &path);

}  // namespace core::files
