// A folder that a killed run left unfinished, as the processor's
// unfinished_releases gives it, decided on by the resumption rules.
#include "common/binding.h"
#include "common/console.h"
#include "watcher/resume.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

// A refused marker returns early with its other fields at their defaults, and its remaining keys
// are not read. That is enough because decide_resumption looks at `refused` before anything else.
UnfinishedRelease unfinished_release(py::handle found) {
    UnfinishedRelease release;
    release.marker = paths::native(found["marker"]);
    if (found.contains("refused")) {
        release.refused = paths::encoded(found["refused"]);
        return release;
    }
    release.pack = py::object(found["kind"]).equal(py::str("pack"));
    release.moved = py::object(found["copy_mode"]).equal(py::str("move"));
    release.sources = paths::natives(found["sources"]);
    release.videos_now = py::len(found["videos"]);
    return release;
}

}  // namespace

// Prints the reason here, for Refuse alone, because the caller receives only the enum value. The
// reason is turned back into Python text before it joins the markup of the line.
Resumption resumption_of(py::handle found, const std::string &arrival) {
    const ResumeDecision decision = decide_resumption(unfinished_release(found), arrival);
    if (decision.how == Resumption::Refuse)
        print_line(core::concat({py::str("  [bold yellow][!] Marqueur de reprise laissé de côté : "),
                           shown(paths::text(decision.reason)), py::str("[/bold yellow]")}));
    return decision.how;
}

}  // namespace core::watcher
