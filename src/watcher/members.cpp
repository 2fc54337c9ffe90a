/*
 * Decides which files belong to one release by reducing each path to a profile (title tokens,
 * normalised title, show key, season, episode, film flag) and testing it against a reference built
 * from the release's own files. Widening uses this to add members from the candidates. The wait
 * for downloads uses it twice, once on profiles from the caller's identity reader and once on
 * profiles read from names alone. A film among the targets closes a release to widening.
 */
#include "watcher/members.h"

#include <algorithm>

#include "common/release_tokens.h"
#include "common/season_folders.h"
#include "common/season_siblings.h"
#include "common/show_title.h"
#include "common/strings.h"
#include "common/title_cascade.h"
#include "common/unicode.h"
#include "watcher/tree.h"

namespace core::watcher {

// A path that is all name has no folder, so the parent stays empty. "/in/Show/E01.mkv" gives the
// stem "E01" and the folder name "Show".
NamePieces name_pieces(const std::string &path) {
    const std::string_view name = name_of(path);
    const std::string parent = name.size() == path.size() ? std::string() : parent_of(path);
    return {std::string(name.substr(0, name.size() - tokens::path_suffix(name).size())),
            std::string(name_of(parent))};
}

bool film_path(const std::string &path, const std::string &root) {
    return titles::names_a_film(std::filesystem::path(path), std::filesystem::path(root));
}

FileProfile profile_from(const std::string &path, const std::string &series_text, long long season,
                         long long episode, const Normalizer &normalize, const std::string &root) {
    FileProfile profile;
    profile.tokens = extract_meaningful_tokens(series_text);
    profile.norm_title = normalize(series_text);
    profile.show = titles::show_key(series_text);
    profile.season = season;
    profile.episode = episode;
    profile.film = film_path(path, root);
    return profile;
}

// No root is passed on, so the film test runs here with an empty root.
FileProfile name_profile(const std::string &path, const Normalizer &normalize) {
    const std::string stem = uni::fs_name_text(name_pieces(path).stem);
    const titles::EpisodeName reading = titles::read_episode_name(stem);
    // A name without a marker is titled by its stem cut before its tags, as the sibling step reads it.
    return profile_from(path, reading.title.empty() ? titles::stem_title(stem) : reading.title, reading.season,
                        reading.episode, normalize);
}

// An empty list takes others, as it holds no film.
bool takes_others(const std::vector<FileProfile> &targets) {
    return std::none_of(targets.begin(), targets.end(), [](const FileProfile &p) { return p.film; });
}

std::vector<size_t> widening_members(const std::vector<FileProfile> &targets,
                                     const std::vector<FileProfile> &candidates) {
    std::vector<size_t> members;
    if (!takes_others(targets)) return members;
    const Reference reference = reference_of(targets);
    for (size_t i = 0; i < candidates.size(); ++i)
        if (belongs(candidates[i], reference)) members.push_back(i);
    return members;
}

// Null means the root is missing, while an empty list means that nothing joins. The film test
// comes before candidates() is called, so a film never costs that read.
std::optional<std::vector<size_t>> widening(bool root_exists, const std::function<std::vector<FileProfile>()> &targets,
                                            const std::function<std::vector<FileProfile>()> &candidates) {
    if (!root_exists) return std::nullopt;
    const std::vector<FileProfile> profiles = targets();
    if (!takes_others(profiles)) return std::vector<size_t>();
    return widening_members(profiles, candidates());
}

bool series_match(const FileProfile &candidate, bool no_ref_seasons, const std::function<bool()> &listed,
                  const std::vector<std::string> &ref_norm_titles) {
    // A season of zero or less escapes the veto, leaving the decision to the title match.
    if (candidate.season > 0 && !no_ref_seasons && !listed()) return false;
    return matches_reference(candidate, ref_norm_titles);
}

namespace {

// A path with its name's site prefix set aside.
std::string site_set_aside(const std::string &path) {
    const std::string_view name = name_of(path);
    const std::string_view plain = core::titles::without_site_prefix(name);
    if (plain.size() == name.size()) return path;
    // The folder part is kept byte for byte: a 30-byte path with a 12-byte name keeps its first 18
    // bytes, then takes the shortened name.
    return path.substr(0, path.size() - name.size()) + std::string(plain);
}

}  // namespace

bool waits_for_downloads(const std::vector<std::string> &files, const std::string &root,
                         const ProfileReader &by_identity, const Normalizer &normalize) {
    if (files.empty()) return false;
    // Listed before any identity is read, so by_identity is never called when nothing is
    // downloading.
    const std::vector<std::string> coming = downloads_below(root);
    if (coming.empty()) return false;
    std::vector<FileProfile> identities;
    for (const std::string &file : files) identities.push_back(by_identity(file));
    if (files.size() == 1) {
        const FileProfile &lone = identities.front();
        // Both numbers must be absent: a lone file with season 0 and episode 3 still waits.
        if (lone.film || (lone.season <= 0 && lone.episode <= 0)) return false;
    }
    const Reference by_title = reference_of(identities);
    std::vector<FileProfile> named;
    for (const std::string &file : files) named.push_back(name_profile(site_set_aside(file), normalize));
    const Reference by_name = reference_of(named);
    return std::any_of(coming.begin(), coming.end(), [&](const std::string &download) {
        // aria2's control file beside one of the files: that file itself is
        // still downloading, which its arrival tells (Wait::Tool).
        if (has_control_file(download) && std::find(files.begin(), files.end(), download) != files.end())
            return false;
        const std::string plain = site_set_aside(download);
        // One match is enough, and each profile is compared with the reference built the same way.
        // The name test runs first, so the identity is read only when it fails.
        return belongs(name_profile(plain, normalize), by_name) || belongs(by_identity(plain), by_title);
    });
}

}  // namespace core::watcher
