/*
 * Turns a folder or a list of files into numbered season packs and plans their paths.
 * collect_pack_files gathers the videos, group_seasons splits them by season and show and refuses
 * conflicts, number_group numbers one group, and the plan functions check name lengths before
 * building paths. Files, claims and numbers are tied by index alone, so their vectors must keep
 * the same length and order until the final sort by number. No state is kept between calls, and
 * remove_emptied_source_root is the one function here that deletes folders.
 */
#include "processor/season_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "common/beneath.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/folder_walk.h"
#include "common/release_tokens.h"
#include "common/videos.h"
#include "common/season_folders.h"
#include "common/season_siblings.h"
#include "common/show_title.h"
#include "common/strings.h"
#include "common/title_cascade.h"
#include "common/unicode.h"
#include "processor/episode.h"

namespace core::processor {

namespace fs = std::filesystem;

// Samples are set apart instead of dropped, so that collect_pack_files can report them to its
// caller.
CollectedVideos collect_videos_below(const fs::path &root) {
    // The walk's sorted pre-order is already the path order.
    CollectedVideos found;
    folders::walk(root.native(), [&](const folders::WalkEntry &entry) {
        if (!folders::is_regular_file(entry.path, entry.kind) || !videos::is_supported_video(entry.name)) return;
        (videos::is_sample(root.native(), entry.path) ? found.samples : found.videos).emplace_back(entry.path);
    });
    return found;
}

// Keeps the caller's order and drops repeats, missing files and anything that is not a supported
// video. Samples are not looked for: a file listed by name is kept even if it is one.
std::vector<fs::path> given_videos(const std::vector<fs::path> &listed, const HeldFolders &held) {
    std::vector<fs::path> given;
    std::set<fs::path> seen;
    for (const fs::path &path : listed) {
        std::error_code ignored;
        // Normalised by text alone, without following links: "show/../a.mkv" becomes "a.mkv". The
        // arrival test below needs this form, or ".." could make a path look as if it lay beneath
        // that folder.
        const fs::path lexical = fs::absolute(path, ignored).lexically_normal();
        if (held.below_arrival(lexical)) {
            // Beneath the arrival folder a path holds no link: it is its own resolved form.
            const HeldFolders::Held at = held.place_of(lexical);
            struct stat st {};
            // Looked up from the held folder's descriptor without following a final link, so the
            // entry itself is examined. A failed lookup skips the file, as for a missing one in
            // the other branch.
            if (fstatat(at.place.folder, at.place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) core::files::refuse_link_on_the_way(lexical.native());
            if (!S_ISREG(st.st_mode) || !videos::is_supported_video(lexical.filename().native())) continue;
            // `seen` serves both branches, so a file listed twice is kept at its first place.
            if (seen.insert(lexical).second) given.push_back(lexical);
            continue;
        }
        // Outside the arrival folder links are followed, but the video suffix is judged on the
        // listed name, not on the name of the link's target.
        if (!fs::is_regular_file(path, ignored) || !videos::is_supported_video(path.filename().native())) continue;
        // Two links to one file resolve to the same path and so count once.
        fs::path resolved = core::files::resolved(path);
        if (seen.insert(resolved).second) given.push_back(std::move(resolved));
    }
    return given;
}

// The next copy runs while the current target is being cleaned. When the next source is that same
// target, the copy would read a file under modification, so it has to wait.
bool copies_next_ahead(PlaceMode place, const EpisodePlan &current, const EpisodePlan &next) {
    return place == PlaceMode::Copy && next.source != current.target;
}

// With 3 of 10 videos placed and no NFO, the list is "7 épisode(s)", "le NFO", "le torrent". The
// torrent is listed unconditionally.
std::string missing_from_pack(size_t placed, size_t count, bool nfo_written) {
    std::vector<std::string> missing;
    // The test also keeps the unsigned subtraction from wrapping round.
    if (placed < count) missing.push_back(std::to_string(count - placed) + " épisode(s)");
    if (!nfo_written) missing.push_back("le NFO");
    missing.push_back("le torrent");
    return core::str::french_enumeration(missing);
}

// Bytes are summed over all regular files, NFO and others included, while `videos` counts
// supported videos, samples among them.
FolderContents measure_folder(const fs::path &root) {
    FolderContents contents;
    folders::walk(
        root.native(),
        [&](const folders::WalkEntry &entry) {
            if (!folders::is_regular_file(entry.path, entry.kind)) return;
            const std::optional<folders::Stamp> stamp = folders::stamp(entry.path);
            // A file that vanishes between the walk and this call stops the measure: leaving it
            // out would give a total that is too small. Unreadable folders throw for the same
            // reason.
            if (!stamp) throw core::FileError(errno, entry.path);
            contents.bytes += static_cast<unsigned long long>(stamp->size);
            if (videos::is_supported_video(entry.name)) ++contents.videos;
        },
        folders::Unreadable::Throw);
    return contents;
}

namespace {

// A refusal naming two files, as their paths read (undecodable bytes kept).
core::ValueError naming_two(const std::string &before, const fs::path &first, const std::string &between,
                            const fs::path &second, const std::string &after) {
    const std::string first_text = uni::fs_name_text(first.native());
    const std::string second_text = uni::fs_name_text(second.native());
    // True when either name reads differently from its raw bytes. The error carries this flag
    // beside its message.
    const bool carries = first_text != first.native() || second_text != second.native();
    return core::ValueError(before + first_text + between + second_text + after, carries);
}

core::ValueError duplicate_episode(long long season, long long episode, const fs::path &first, const fs::path &second) {
    return naming_two("Deux fichiers revendiquent l'épisode S" + core::titles::two_digits(season) + "E" +
                          core::titles::two_digits(episode) + " : ",
                      first, " et ", second, ". Gardez-en un seul pour former le pack.");
}

}  // namespace

namespace {

// The suffix is cut from the raw bytes before the conversion to text, because its length is
// counted in those bytes and the conversion may change them.
std::string stem_text(const fs::path &file) {
    const std::string name = file.filename().native();
    return uni::fs_name_text(name.substr(0, name.size() - core::tokens::path_suffix(name).size()));
}

}  // namespace

// Only titles read from the names are compared. A file whose name gives neither season nor
// episode, or no usable title, is passed over and cannot cause a refusal.
void require_one_show(const std::vector<fs::path> &files) {
    struct Named {
        std::string title;
        // Points into the caller's vector, which must not change while the readings are in use.
        const fs::path *file;
    };
    std::vector<Named> readings;  // each title once, with its first file
    for (const fs::path &file : files) {
        const EpisodeName reading = parse_episode_name(stem_text(file));
        if ((reading.season <= 0 && reading.episode <= 0) || !usable_episode_title(reading.title)) continue;
        // A title without a letter or digit says nothing of its show.
        if (core::titles::show_key(reading.title).name.empty()) continue;
        // A title already kept has been compared with the others before it, so repeating it would
        // add nothing.
        const auto known = [&](const Named &kept) { return kept.title == reading.title; };
        if (std::any_of(readings.begin(), readings.end(), known)) continue;
        // Compared with all kept titles, not just the first: two titles may each match a third
        // without matching each other.
        for (const Named &kept : readings)
            if (!core::titles::same_series(kept.title, reading.title))
                throw naming_two("Ce pack mélange deux séries : « ", *kept.file, " » et « ", file,
                                 " ». Gardez une seule série par dossier.");
        readings.push_back({reading.title, &file});
    }
}

// Works in two passes: files with a claim take their number first, then those without one fill
// what is left, in file order. `claimed` and `files` must have the same length. With claims 0, 1
// and 3, the first file waits and receives 2.
SeasonNumbering number_season(long long season, const std::vector<long long> &claimed,
                              const std::vector<fs::path> &files) {
    SeasonNumbering numbering{std::vector<long long>(claimed.size(), 0), std::vector<bool>(claimed.size(), false)};
    std::map<long long, size_t> claimant;
    for (size_t i = 0; i < claimed.size(); ++i) {
        // Zero or a negative claim means that no episode number was read.
        if (claimed[i] <= 0) {
            numbering.waited[i] = true;
            continue;
        }
        // A file whose name gives several episodes claims each of them.
        for (long long episode : episodes_held(files[i], claimed[i])) {
            // emplace leaves an existing holder in place, so `held` names the first claimant. The
            // same file may claim a number twice; a different file is refused. A file holding 3
            // and 4 thus conflicts with another claiming 4.
            const auto [held, fresh] = claimant.emplace(episode, i);
            if (!fresh && held->second != i) throw duplicate_episode(season, episode, files[held->second], files[i]);
        }
        // A file with several episodes is numbered by its claim alone. Its other episodes stay in
        // `claimant`, so no waiting file can receive them.
        numbering.numbers[i] = claimed[i];
    }
    std::set<long long> used;
    for (const auto &[number, file] : claimant) used.insert(number);
    // The gaps are recounted for each waiting file: numbers kept above never move.
    for (size_t i = 0; i < claimed.size(); ++i) {
        if (!numbering.waited[i]) continue;
        numbering.numbers[i] = core::titles::first_free_number(used);
        // Recorded at once, or the next waiting file would be given the same number.
        used.insert(numbering.numbers[i]);
    }
    return numbering;
}

// A non-empty list wins over the folder, and then neither callback is called. Having neither list
// nor folder is an error, whereas a folder without videos gives an empty result, which
// require_episodes refuses.
std::vector<fs::path> collect_pack_files(const std::vector<fs::path> &listed, const std::optional<fs::path> &folder,
                                         const fs::path &arrival,
                                         const std::function<void(const fs::path &)> &check_folder,
                                         const std::function<void(const fs::path &)> &sample_left) {
    if (!listed.empty()) return given_videos(listed, HeldFolders(arrival));
    if (!folder) throw core::ValueError("Veuillez fournir un dossier ou une liste de fichiers.");
    // A missing folder, or a file given in its place, holds no episode.
    std::error_code unreadable;
    if (!fs::is_directory(*folder, unreadable)) return {};
    // Called before the walk, so that a check that throws stops the collection before anything
    // below is read.
    check_folder(*folder);
    CollectedVideos found = collect_videos_below(*folder);
    for (const fs::path &sample : found.samples) sample_left(sample);
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    return std::move(found.videos);
}

// Adds the files that `placed` gives to the collection and returns them, resolved, so that they
// can be told from the new ones.
std::set<fs::path> join_placed(std::vector<fs::path> &collected, const std::function<std::vector<fs::path>()> &placed) {
    std::set<fs::path> joined;
    // With nothing new collected, `placed` is not even called: earlier files alone do not make a
    // pack.
    if (collected.empty()) return joined;
    for (const fs::path &file : placed()) collected.push_back(*joined.insert(core::files::resolved(file)).first);
    return joined;
}

// One file that does not name a film is enough to pass.
void require_episodes(const std::vector<fs::path> &files) {
    const auto film = [](const fs::path &file) { return core::titles::names_a_film(file); };
    // Must come first: all_of is true for an empty list, and front() below needs an element.
    if (files.empty()) throw core::FileError(ENOENT, "", "Aucun fichier vidéo trouvé à traiter.");
    if (!std::all_of(files.begin(), files.end(), film)) return;
    const std::string name = uni::fs_name_text(files.front().filename().native());
    throw core::ValueError("Aucun épisode à réunir en pack : « " + name +
                               " » est un film (une année, aucun numéro d'épisode). Traitez-le comme un fichier seul.",
                           name != files.front().filename().native());
}

namespace {

// A season's files, by their index in the collection, as one pack.
struct Forming {
    std::string show;  // the folders' show; empty for the files whose names speak
    std::vector<size_t> members;
};

// The title the names of a pack's files give: the first that may name a series.
std::string named_title(const std::vector<fs::path> &files, const std::vector<size_t> &members) {
    // Members are tried in their given order, and an empty string means that no name gave a usable
    // title.
    for (size_t member : members) {
        std::string title = parse_episode_name(stem_text(files[member])).title;
        if (usable_episode_title(title)) return title;
    }
    return {};
}

// The packs of one season: the files whose names speak in one, each other
// file with the show of its folders.
std::vector<Forming> form_season(const std::vector<fs::path> &files, const std::vector<size_t> &members,
                                 const fs::path &root) {
    // Slot 0 is reserved for the files whose folders give no show. It exists even when empty, so
    // the search among folder shows can start at 1.
    std::vector<Forming> packs(1);
    std::vector<size_t> by_folders;
    for (size_t member : members) {
        const std::string show = core::titles::folder_fill(files[member], root).show;
        (show.empty() ? packs.front().members : by_folders).push_back(member);
    }
    // Needs slot 0 complete, which is why files with a folder show were set aside in the first
    // loop.
    const std::string named = named_title(files, packs.front().members);
    for (size_t member : by_folders) {
        const std::string show = core::titles::folder_fill(files[member], root).show;
        // A file joins the named pack when its folder show is the same series, else an existing
        // pack of that show, else it opens a new one. "Show/02.mkv" can thus join
        // "Show.S01E01.mkv", while "Other/01.mkv" forms its own pack.
        Forming *taker = nullptr;
        if (!named.empty() && core::titles::same_series(named, show)) taker = &packs.front();
        for (size_t i = 1; taker == nullptr && i < packs.size(); ++i)
            if (core::titles::same_series(packs[i].show, show)) taker = &packs[i];
        // emplace_back may move the vector's elements, so the pointer is taken from its result and
        // not kept beyond this turn of the loop.
        if (taker == nullptr) taker = &packs.emplace_back(Forming{show, {}});
        taker->members.push_back(member);
    }
    // Done after the loop, since removing slot 0 earlier would shift the indexes. It also
    // guarantees that front() below has an element.
    std::erase_if(packs, [](const Forming &pack) { return pack.members.empty(); });
    // Files taken in by their folder show were appended last. Sorting restores the collection's
    // order and puts the smallest index first, which then orders the packs.
    for (Forming &pack : packs) std::sort(pack.members.begin(), pack.members.end());
    std::stable_sort(packs.begin(), packs.end(),
                     [](const Forming &a, const Forming &b) { return a.members.front() < b.members.front(); });
    return packs;
}

}  // namespace

// Groups come out by ascending season, then by the first file of each pack. `read` is called once
// per file here, and its season and episode decide the grouping and the claims.
std::vector<SeasonGroup> group_seasons(const std::vector<fs::path> &files, const EpisodeReader &read,
                                       const FileTest &placed_before, const fs::path &root) {
    std::map<long long, std::vector<size_t>> seasons;
    std::vector<long long> claims;
    for (size_t i = 0; i < files.size(); ++i) {
        const EpisodeReading reading = read(files[i]);
        seasons[reading.season].push_back(i);
        // Pushed for each file in turn, so claims[i] belongs to files[i] whatever season it falls
        // in.
        claims.push_back(reading.episode);
    }
    std::vector<SeasonGroup> groups;
    for (const auto &[season, members] : seasons) {
        for (const Forming &pack : form_season(files, members, root)) {
            SeasonGroup group{season, {}, pack.show};
            std::vector<long long> claimed;
            for (size_t member : pack.members) {
                group.files.push_back(files[member]);
                claimed.push_back(claims[member]);
            }
            std::vector<fs::path> named;
            // Files placed before are left out of the title comparison only: they still count in
            // the duplicate check below.
            std::copy_if(group.files.begin(), group.files.end(), std::back_inserter(named),
                         [&](const fs::path &file) { return !placed_before(file); });
            require_one_show(named);
            // Called for its refusal of duplicate episodes. The numbers are dropped here and
            // worked out again by number_group.
            number_season(season, claimed, group.files);
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

// A group without a show may still hold files whose folders name one, as form_season lets them
// join the named pack. The lowest-numbered episode is then asked, and the answer may still be
// empty.
std::string pack_show(const SeasonGroup &group, const NumberedSeason &numbered, const fs::path &root) {
    if (!group.show.empty() || numbered.episodes.empty()) return group.show;
    return core::titles::folder_fill(numbered.episodes.front().file, root).show;
}

fs::path folder_rules_root(const fs::path &arrival, const std::optional<fs::path> &folder) {
    if (!arrival.empty() || !folder) return arrival;
    // The parent is taken so that the folder's own name lies below the root: for "/v/Show" the
    // root is "/v".
    return core::files::resolved(*folder).parent_path();
}

// `read` must answer as it did for group_seasons, or the duplicates accepted there could differ
// from those met here.
NumberedSeason number_group(const SeasonGroup &group, const EpisodeReader &read) {
    std::vector<long long> claims;
    for (const fs::path &file : group.files) claims.push_back(read(file).episode);
    const SeasonNumbering numbering = number_season(group.season, claims, group.files);
    NumberedSeason numbered;
    for (size_t i = 0; i < group.files.size(); ++i) {
        numbered.episodes.push_back({group.files[i], numbering.numbers[i]});
        // Copied before the sort, so `assigned` keeps the order of the files.
        if (numbering.waited[i]) numbered.assigned.push_back(numbered.episodes.back());
    }
    // Must follow the loop, which relies on files and numbers sharing an index.
    std::stable_sort(numbered.episodes.begin(), numbered.episodes.end(),
                     [](const NumberedEpisode &a, const NumberedEpisode &b) { return a.number < b.number; });
    return numbered;
}

std::string season_tag(long long season) { return "S" + core::titles::two_digits(season); }

// `episode` is called only when the folders give a season. For season 2, a number of 5 gives an
// episode tag, and 0 gives the season tag alone.
std::optional<std::string> folder_tv_tag(const core::titles::FolderFill &folders,
                                         const std::function<long long()> &episode) {
    if (!folders.season) return std::nullopt;
    const long long number = episode();
    return number > 0 ? core::titles::episode_tag(*folders.season, {number}) : season_tag(*folders.season);
}

PackPlan plan_pack_folder(std::string_view name, const fs::path &workspace, CopyMode mode) {
    require_name_fits(name, {});
    return plan_pack(name, workspace, mode);
}

EpisodePlan plan_pack_episode(const PackPlan &pack, std::string_view name, std::string_view suffix,
                              const fs::path &source) {
    // The suffix is counted with the name, so a name that fits a folder may be refused for an
    // episode.
    require_name_fits(name, suffix);
    return plan_episode(pack, name, suffix, source);
}

// Only a copy leaves its sources in place to be read; for the other modes the list is empty.
std::vector<fs::path> read_only_sources(const PackPlan &pack, const std::vector<EpisodePlan> &episodes) {
    std::vector<fs::path> sources;
    if (pack.place == PlaceMode::Copy)
        for (const EpisodePlan &episode : episodes) sources.push_back(episode.source);
    return sources;
}

// Only a real run that moves its files can empty a source. Without a folder the workspace is
// returned, which remove_emptied_source_root leaves alone when given the same workspace.
std::optional<fs::path> emptied_source_root(bool dry_run, CopyMode mode, const std::optional<fs::path> &folder,
                                            const fs::path &workspace) {
    if (dry_run || mode != CopyMode::Move) return std::nullopt;
    return folder ? *folder : workspace;
}

namespace {

// Compares whole components, so "/a/bc" does not lie inside "/a/b". The last test makes it strict:
// a path is not inside itself. Both paths should be resolved beforehand.
bool lies_inside(const fs::path &inner, const fs::path &outer) {
    auto a = inner.begin(), b = outer.begin();
    for (; b != outer.end(); ++a, ++b)
        if (a == inner.end() || *a != *b) return false;
    return a != inner.end();
}

// Thrown to leave the walk at the first entry that is not a folder.
struct NotOnlyFolders {};

// The folders below `root`, deepest first, when nothing else is there;
// nothing when any other entry is found or a folder cannot be read.
std::optional<std::vector<fs::path>> only_folders_below(const fs::path &root) {
    std::vector<fs::path> found;
    try {
        folders::walk(
            root.native(),
            [&](const folders::WalkEntry &entry) {
                if (entry.kind != folders::EntryKind::Folder) throw NotOnlyFolders{};
                found.emplace_back(entry.path);
            },
            folders::Unreadable::Throw);
    } catch (const NotOnlyFolders &) {
        return std::nullopt;
    } catch (const core::FileError &) {
        return std::nullopt;
    }
    // Depth is the number of path components: "/s/a/b" comes before "/s/a", because rmdir refuses
    // a folder that still holds another.
    std::stable_sort(found.begin(), found.end(), [](const fs::path &a, const fs::path &b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    // An empty list differs from no value: it means that the root holds nothing and may be removed
    // itself.
    return found;
}

}  // namespace

// Does its work silently: any doubt or failure leaves the folder, or what remains of it, in place.
void remove_emptied_source_root(const fs::path &root, const fs::path &workspace,
                                const std::vector<fs::path> &pack_folders) {
    try {
        std::error_code ec;
        if (!fs::exists(root, ec)) return;
        const fs::path source = core::files::resolved(root);
        if (source == core::files::resolved(workspace)) return;
        for (const fs::path &pack : pack_folders) {
            const fs::path placed = core::files::resolved(pack);
            // A source that is a pack folder, or contains one, is kept.
            if (placed == source || lies_inside(placed, source)) return;
        }
        if (!fs::is_directory(source, ec)) return;
        // The whole tree is examined before the first removal, so one file found anywhere below
        // leaves all the folders standing.
        std::optional<std::vector<fs::path>> folders = only_folders_below(source);
        if (!folders) return;
        // rmdir only: a file that turns up meanwhile stops the removal where it lies.
        for (const fs::path &folder : *folders)
            if (::rmdir(folder.c_str()) != 0) return;
        ::rmdir(source.c_str());
    } catch (const std::exception &) {
        // The source folder only stays.
    }
}

}  // namespace core::processor
