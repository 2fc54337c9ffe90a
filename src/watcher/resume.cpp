/*
 * Chooses, by a fixed order of tests on plain data, how an unfinished release is taken up again.
 */
#include "watcher/resume.h"

#include "common/files.h"
#include "watcher/tree.h"

namespace core::watcher {

ResumeDecision decide_resumption(const UnfinishedRelease &release, const std::string &arrival) {
    if (release.refused) return {Resumption::Refuse, *release.refused};
    if (!release.pack && !release.moved) return {};
    for (const std::string &source : release.sources)
        if (!lies_below(core::files::resolved(source).native(), arrival))
            return {Resumption::Refuse, "« " + release.marker + " » reprend une vidéo hors du dossier d'arrivée (" +
                                            source + ") : il n'est pas suivi."};
    // Tested after the sources: a release with one source outside is refused even when it has no
    // video left.
    if (release.videos_now == 0) return {};
    return {release.pack ? Resumption::Pack : Resumption::Single, {}};
}

}  // namespace core::watcher
