// Whether downloaded files have finished arriving, in plain C++ on native
// path bytes. Each call may block (a FIFO, a hung network mount): bindings
// call them without the interpreter lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/folder_walk.h"

namespace core::watcher {

// The checks of one file before it is sampled, in order: it exists, its name
// ends with no download suffix, and it opens for reading and gives its first
// byte (a download tool holding it, no permission: not ready).
bool passes_opening_checks(const std::string &path);

// Size and modification time of every file, in order; none when any cannot
// be read. A download tool that pre-allocates changes the time, not the size.
using Sample = std::vector<folders::Stamp>;
std::optional<Sample> sample(const std::vector<std::string> &paths);

// A first sample worth waiting on: every file holds at least one byte.
bool worth_waiting(const Sample &first);

}  // namespace core::watcher
