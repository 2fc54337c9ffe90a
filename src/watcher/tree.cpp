/*
 * Reads the arrival tree from disk and tells finished releases from open ones, picks videos and
 * removes empty folders; the removal is the one step that changes the disk. The finished tests
 * build on one another: a climb through the parent folders asks the folder test at each step, and
 * the loose-file test covers a video lying directly in the stop folder. The scans pass a callback
 * to a folder walk and drop entries by kind and name before asking the disk for more. Nothing is
 * remembered between calls, so an answer holds for the moment of reading.
 */
#include "watcher/tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/beneath.h"
#include "common/errors.h"
#include "common/release_tokens.h"
#include "common/videos.h"
#include "watcher/clustering.h"

namespace core::watcher {

// The name is the last piece of the path, so cutting the old suffix's length off the whole path is
// enough: "/in/a.mkv" with ".nfo" gives "/in/a.nfo". A name without a suffix just gets the new one
// appended.
std::string with_suffix(const std::string &path, std::string_view suffix) {
    const std::string_view name = name_of(path);
    const std::string_view old = tokens::path_suffix(name);
    std::string result = path.substr(0, path.size() - old.size());
    result += suffix;
    return result;
}

// The character after the folder must be a slash, or "/in/ab" would count as below "/in/a". A
// folder that itself ends in a slash, such as "/", has already matched it. The size test comes
// first and keeps the index within the path.
bool lies_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder) || path.size() <= folder.size()) return false;
    return folder.ends_with('/') || path[folder.size()] == '/';
}

bool is_finished_folder(const std::string &folder) {
    const std::string name(name_of(folder));
    // Listed once, and only when an entry named after the folder is missing;
    // a folder that cannot be listed holds nothing more.
    std::optional<std::vector<folders::Entry>> listing;
    // Set before the listing is tried, so a listing that failed for the first suffix is not tried
    // again for the second.
    bool listed = false;
    auto holds = [&](std::string_view suffix) {
        if (folders::exists(folders::join(folder, name + std::string(suffix)))) return true;
        if (!listed) {
            listed = true;
            try {
                listing = folders::list(folder);
            } catch (const FileError &) {
            }
        }
        // The comparison is case-sensitive and looks at the end of the name alone: "other.nfo"
        // counts, "other.NFO" does not.
        return listing && std::any_of(listing->begin(), listing->end(), [&](const folders::Entry &e) {
                   return std::string_view(e.name).ends_with(suffix);
               });
    };
    return holds(".torrent") && holds(".nfo");
}

bool is_finished_loose_file(const std::string &file) {
    return folders::exists(with_suffix(file, ".torrent")) && folders::exists(with_suffix(file, ".nfo"));
}

// Folders are compared as text, so `stop` has to be written the way the parents of `file` are;
// otherwise the climb passes it and goes on to the root, where a path is its own parent. With stop
// "/in", the file "/in/a/b/x.mkv" has "/in/a/b" and then "/in/a" tested.
bool in_finished_release(const std::string &file, const std::optional<std::string> &stop) {
    const std::string folder = parent_of(file);
    std::string current = folder;
    while ((!stop || current != *stop) && parent_of(current) != current) {
        if (is_finished_folder(current)) return true;
        current = parent_of(current);
    }
    // When the file lies directly in the stop folder the loop has not run at all, and its own
    // torrent and NFO decide.
    return stop && folder == *stop && is_finished_loose_file(file);
}

// Only the name's suffix is lower-cased, so `extensions` must hold lower-case entries. A name
// without a suffix never matches.
bool has_video_suffix(std::string_view name, const std::set<std::string> &extensions) {
    const std::optional<std::string> suffix = videos::lower_suffix(name);
    return suffix && extensions.count(*suffix);
}

std::vector<std::string> videos_under(const std::string &root, const std::set<std::string> &extensions) {
    std::vector<std::string> found;
    folders::walk(root, [&](const folders::WalkEntry &entry) {
        if (folders::is_regular_file(entry.path, entry.kind) && has_video_suffix(entry.name, extensions))
            found.push_back(entry.path);
    });
    return found;
}

namespace {

// Whether the file at `path` lies in a folder named as a download in
// progress: Safari writes "X.mkv.download/X.mkv", a bundle renamed at the end.
bool in_download_folder(const std::string &path) {
    return video_once_downloaded(name_of(parent_of(path))).has_value();
}

}  // namespace

std::vector<ScanEntry> scan_entries(int held, const std::string &watch, const std::set<std::string> &extensions,
                                    const std::function<void()> &tick) {
    std::vector<ScanEntry> found;
    folders::walk_held(
        held, watch,
        [&](const folders::WalkEntry &entry) {
            if (!folders::is_regular_file(entry.path, entry.kind)) return;
            if (!has_video_suffix(entry.name, extensions)) return;
            if (ends_with_any(entry.name, side_file_suffixes())) return;
            if (in_download_folder(entry.path)) return;
            // The resolved path and the facts are asked of the disk only for names that passed the
            // filters. They are separate queries, so one can be missing while the other is there.
            found.push_back({entry.path, folders::real_path(entry.path), videos::is_sample(watch, entry.path),
                             folders::file_facts(entry.path)});
        },
        folders::Unreadable::PassOver, tick);
    return found;
}

std::vector<std::string> unfinished_entries(const std::string &watch, const std::set<std::string> &extensions) {
    std::vector<std::string> unfinished;
    for (const folders::Entry &child : folders::list(watch)) {
        const std::string path = folders::join(watch, child.name);
        // A regular file ends here whatever its suffix: one that is no wanted video is left out
        // and is not tried as a folder.
        if (folders::is_regular_file(path, child.kind)) {
            if (has_video_suffix(child.name, extensions) && !is_finished_loose_file(path)) unfinished.push_back(path);
        } else if (folders::is_folder_entry(path, child.kind) && !is_finished_folder(path)) {
            // The folder goes in before its contents, and the contents are taken unfiltered,
            // subfolders and files of any suffix included.
            unfinished.push_back(path);
            folders::walk(path, [&](const folders::WalkEntry &entry) { unfinished.push_back(entry.path); });
        }
    }
    return unfinished;
}

std::vector<std::string> candidate_videos(const std::string &root, const std::set<std::string> &targets,
                                          const std::set<folders::FileId> &target_ids) {
    std::vector<std::string> candidates;
    // Starting from the targets' ids lets one insert answer both questions: whether the file is a
    // target under another name, and whether the walk has met it before.
    std::set<folders::FileId> seen = target_ids;
    try {
        folders::walk(root, [&](const folders::WalkEntry &entry) {
            // A link is not followed: what it leads to is nobody's episode here.
            if (entry.kind != folders::EntryKind::File) return;
            if (!videos::is_supported_video(entry.name)) return;
            if (ends_with_any(entry.name, download_temp_suffixes()) || in_download_folder(entry.path)) return;
            if (videos::is_sample(root, entry.path)) return;
            const std::optional<std::string> real = folders::real_path(entry.path);
            // One path that cannot be resolved gives up the whole walk: the handler below empties
            // the list, so the caller gets either a full answer or none.
            if (!real) throw FileError(errno, entry.path);
            if (targets.count(*real)) return;
            // A file whose id cannot be read is kept, since nothing shows that it is a duplicate.
            if (const std::optional<folders::FileId> id = folders::file_id(entry.path); id && !seen.insert(*id).second)
                return;
            candidates.push_back(entry.path);
        });
    } catch (const FileError &) {
        candidates.clear();
    }
    return candidates;
}

std::vector<std::string> downloads_below(const std::string &root) {
    std::vector<std::string> names;
    folders::walk(root, [&](const folders::WalkEntry &entry) {
        // A download tool's bundle (Safari's "X.mkv.download" folder) is a download as a whole.
        if (!folders::is_regular_file(entry.path, entry.kind) && !folders::is_folder_entry(entry.path, entry.kind))
            return;
        // The finished name is placed beside the entry, not inside it: the bundle
        // "/in/X.mkv.download" gives "/in/X.mkv".
        if (std::optional<std::string> finished = video_once_downloaded(entry.name))
            names.push_back(folders::join(parent_of(entry.path), *finished));
    });
    return names;
}

void remove_emptied_folders(const std::string &watch, const std::function<void()> &tick) {
    struct Found {
        std::string path;
        size_t depth;
        folders::EntryKind kind;
    };
    std::vector<Found> found;
    // The entries are gathered first and removed afterwards, so the walk does not run over a tree
    // that is changing under it.
    folders::walk(
        watch, [&](const folders::WalkEntry &entry) { found.push_back({entry.path, entry.depth, entry.kind}); },
        folders::Unreadable::PassOver, tick);
    // With "a/b/c" all empty, c goes first, then b is found empty, then a. In the opposite order a
    // and b would still hold something when their turn came.
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.depth > b.depth; });
    // A folder holding a torrent or an NFO is never empty, so it stays. Each
    // is removed from its parent reached beneath the arrival folder: never a
    // folder that a link swapped in on the way leads to.
    const files::Descriptor root{::open(watch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) return;
    for (const Found &entry : found) {
        // Listed anew at this point, because removals deeper down may have emptied the folder
        // since the walk. This stands outside the try, so a listing that fails ends the pass with
        // its error.
        if (!folders::is_folder_entry(entry.path, entry.kind) || !folders::list(entry.path).empty()) continue;
        try {
            // The result of the removal is not looked at: the system refuses to remove a folder
            // that is not empty, so one that gained a file after the listing stays.
            const files::HeldEntry held = files::hold_beneath(root.fd, watch, entry.path);
            ::unlinkat(held.folder.fd, held.name.c_str(), AT_REMOVEDIR);
        } catch (const FileError &) {
            // A link on the way, or a folder gone: it is not removed.
        }
    }
}

}  // namespace core::watcher
