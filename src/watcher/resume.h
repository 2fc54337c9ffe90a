// What the autopilot does, when it starts, with each release or pack folder of
// the workspace that a killed run left unfinished (its marker, read by the
// processor), in plain C++. It finishes those first, so that the arrival
// videos they still use are not taken apart from them (a pack's last episode
// would become a film).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace core::watcher {

struct UnfinishedRelease {
    std::string marker;
    // Why the processor does not use the marker (not this installation's, a
    // target outside its folder...), one French sentence naming it; nothing
    // for a usable one.
    std::optional<std::string> refused;
    bool pack = false;
    bool moved = false;  // its copy mode is "move"
    std::vector<std::string> sources;
    size_t videos_now = 0;  // its videos found where they lie now
};

enum class Resumption {
    Pack,    // finished in its own copy mode with every video it had
    Single,  // to the callback where it lies, as the callback moves
    Skip,    // another mode's release, finished by its own command; or nothing left
    Refuse,  // left alone, with one line naming its marker
};

struct ResumeDecision {
    Resumption how = Resumption::Skip;
    std::string reason;  // for Refuse, one French sentence naming the marker
};

// A usable marker is taken only when every source lies under the arrival
// folder (`arrival`, resolved): a release begun from elsewhere is left to
// the command that began it.
ResumeDecision decide_resumption(const UnfinishedRelease &release, const std::string &arrival);

}  // namespace core::watcher
