// The folder of a release being made, held open by its run, and the files
// written there by name: the NFO, the torrent and the run's marker. Each
// module of the package is a library of its own, so the folder's descriptor
// reaches the NFO and torrent builders through a table of the `core`
// package that they all share. While a HeldForWrites lives, a file written
// to a name directly in its folder goes through the descriptor: never into
// wherever a link swapped in for the folder since would lead.
//
//   core::paths::HeldForWrites held(folder_path, folder_fd);   // the run
//   core::paths::PlaceToWrite to = core::paths::place_to_write(nfo_path);  // the writer
//   core::files::write_over(to.place, text);
//
// Both need the GIL.
#pragma once

#include <string>

#include "common/files.h"

namespace core::paths {

class HeldForWrites {
public:
    // `fd` is duplicated: the table keeps a descriptor of its own.
    HeldForWrites(const std::string &folder, int fd);
    HeldForWrites(const HeldForWrites &) = delete;
    HeldForWrites &operator=(const HeldForWrites &) = delete;
    ~HeldForWrites();

private:
    std::string key_;
    core::files::Descriptor own_;
};

// Where `path` is written: by name through a descriptor of its own of the
// folder when a run holds that folder, by path otherwise (`held` empty).
struct PlaceToWrite {
    core::files::Descriptor held;
    core::files::Place place;
};
PlaceToWrite place_to_write(const std::string &path);

}  // namespace core::paths
