#include "processor/episode.h"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "common/files.h"
#include "common/folder_walk.h"
#include "common/regex.h"
#include "common/release_tokens.h"
#include "common/season_folders.h"
#include "common/season_siblings.h"
#include "common/show_title.h"
#include "common/title_cascade.h"
#include "common/unicode.h"
#include "common/videos.h"

namespace core::processor {

namespace fs = std::filesystem;
namespace re = core::re;
namespace uni = core::uni;
namespace titles = core::titles;

EpisodeName parse_episode_name(std::string_view name) { return titles::read_episode_name(name); }

std::vector<long long> episodes_named(std::string_view stem) { return parse_episode_name(stem).episodes; }

std::vector<long long> episodes_held(const fs::path &file, long long number) {
    const std::string name = file.filename().native();
    std::vector<long long> claimed =
        episodes_named(uni::fs_name_text(name.substr(0, name.size() - core::tokens::path_suffix(name).size())));
    if (claimed.empty() || claimed.front() != number) return {number};
    return claimed;
}

bool is_junk_episode_title(std::string_view title) {
    return titles::is_junk_title(title, core::tokens::tech_noise_with_old_codecs(), titles::PieceForm::as_written);
}

bool usable_episode_title(std::string_view title) { return titles::usable_series_title(title); }

namespace {

bool usable(std::string_view title) { return usable_episode_title(title); }

// The default workspace folder (./Workspace): no NFO search and no sibling
// numbering there, its files are unrelated releases.
constexpr std::string_view kWorkspaceFolderName = "Workspace";


bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder holding `file` and that folder's name, as pathlib gives them
// ("ep.mkv" lies in ".", whose name is empty).
fs::path folder_of(const fs::path &file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string folder_name_bytes(const fs::path &file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? std::string() : parent.filename().string();
}

// The names of the regular files of `folder` ending with `suffix`, sorted so
// that the same folder gives the same choice on every machine.
std::vector<std::string> names_ending_with(const fs::path &folder, std::string_view suffix) {
    std::vector<std::string> found;
    for (core::folders::Entry &entry : core::folders::list(folder.native())) {
        if (!ends_with(entry.name, suffix)) continue;
        if (core::folders::is_regular_file(core::folders::join(folder.native(), entry.name), entry.kind))
            found.push_back(std::move(entry.name));
    }
    return found;
}

// The widening of an arrival folder asks for the identity of every video once
// per cluster, and each identity lists its folder: listings are kept while the
// folder's entries are unchanged. A folder changed in the last seconds is
// listed again each time, since a change within the clock's granularity would
// leave its modification time as it was.
class FolderListings {
public:
    std::vector<fs::path> files_ending_with(const fs::path &folder, std::string_view suffix) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return with_folder(folder, names_ending_with(folder, suffix));
        const Key key{st.st_dev, st.st_ino, std::string(suffix)};
        const Stamp stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto found = kept_.find(key);
            if (found != kept_.end() && found->second.stamp == stamp) return with_folder(folder, found->second.names);
        }
        std::vector<std::string> names = names_ending_with(folder, suffix);
        if (settled(st)) {
            std::lock_guard<std::mutex> hold(lock_);
            if (kept_.size() >= kMostFolders) kept_.clear();
            kept_[key] = {stamp, names};
        }
        return with_folder(folder, names);
    }

private:
    using Key = std::tuple<dev_t, ino_t, std::string>;
    using Stamp = std::array<long long, 4>;
    struct Listing {
        Stamp stamp;
        std::vector<std::string> names;
    };
    static constexpr size_t kMostFolders = 4096;
    static constexpr time_t kSettledSeconds = 2;

    static bool settled(const struct stat &st) {
        const time_t now = ::time(nullptr);
        return st.st_mtim.tv_sec + kSettledSeconds < now && st.st_ctim.tv_sec + kSettledSeconds < now;
    }
    static std::vector<fs::path> with_folder(const fs::path &folder, const std::vector<std::string> &names) {
        std::vector<fs::path> paths;
        paths.reserve(names.size());
        for (const std::string &name : names) paths.push_back(folder / name);
        return paths;
    }

    std::mutex lock_;
    std::map<Key, Listing> kept_;
};

std::vector<fs::path> files_ending_with(const fs::path &folder, std::string_view suffix) {
    static FolderListings listings;
    return listings.files_ending_with(folder, suffix);
}

bool present(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Only an NFO's head is read: a download may hold a FIFO or gigabytes under that name.
constexpr size_t kNfoHeadBytes = size_t(64) << 10;

// An NFO beside the video names the release as its uploader wrote it: its
// <title> tag, else the first of its early lines that looks like a release name.
EpisodeName nfo_name(const fs::path &file, const fs::path &folder, bool in_workspace) {
    static const re::Regex title_tag(R"(<title>(.*?)</title>)", re::IGNORECASE);
    try {
        const std::string name = file.filename().native();
        if (name.empty()) return {};
        fs::path nfo = folder_of(file) / (name.substr(0, name.size() - core::tokens::path_suffix(name).size()) + ".nfo");
        if (!present(nfo) && !in_workspace) {
            std::vector<fs::path> listed = files_ending_with(folder, ".nfo");
            if (!listed.empty()) nfo = listed.front();
        }
        if (!present(nfo)) return {};
        const std::string text =
            uni::decode_utf8_dropping_errors(core::files::read_head(nfo.native(), kNfoHeadBytes));

        if (auto m = title_tag.search(text); m && !is_junk_episode_title(m->group(1)))
            return parse_episode_name(m->group(1));
        std::vector<std::string> lines;
        for (const std::string &line : uni::split_lines(text)) {
            std::string stripped = uni::strip(line);
            if (uni::length(stripped) > 3) lines.push_back(std::move(stripped));
            if (lines.size() == 10) break;
        }
        for (const std::string &line : lines) {
            std::string upper = uni::upper(line);
            bool release_like = false;
            for (std::string_view marker : {"1080P", "720P", "BLURAY", "WEB"})
                release_like = release_like || upper.find(marker) != std::string::npos;
            if (!release_like) continue;
            EpisodeName parsed = parse_episode_name(line);
            if (!is_junk_episode_title(parsed.title)) return parsed;
        }
    } catch (const std::exception &) {
        // An NFO that cannot be found, read or searched only gives nothing.
    }
    return {};
}

// A file without an episode number among numbered siblings of the same
// series takes the first number they leave free. Another file whose name
// says nothing (no title, no number) in a season folder is an episode of
// that season: it takes their series and the folder's season, and its
// number is left to the pack, which numbers each such file in turn. A
// sample beside them takes no number.
void fill_from_siblings(const fs::path &file, const fs::path &folder, const std::string &stem,
                        std::optional<long long> season_of_folder, EpisodeName &result) {
    if (!present(folder)) return;
    std::vector<fs::path> listed = files_ending_with(folder, ".mkv");
    std::erase_if(listed, [](const fs::path &sibling) { return videos::is_sample_name(sibling.filename().native()); });
    if (listed.size() < 2) return;
    const fs::path self = core::files::resolved(file);
    std::vector<std::string> names;
    for (const fs::path &sibling : listed)
        if (core::files::resolved(sibling) != self) names.push_back(uni::fs_name_text(sibling.filename().native()));

    titles::SiblingFacts siblings = titles::read_sibling_names(names);
    if (siblings.episodes.empty() || !usable(siblings.title)) return;
    // A file without its number has no title of its name but its stem's, cut before its tags.
    if (titles::same_series(siblings.title, result.title.empty() ? titles::stem_title(stem) : result.title))
        result = {siblings.title, siblings.season, titles::first_free_number(siblings.episodes)};
    else if (season_of_folder)
        result = {siblings.title, *season_of_folder, 0};
}

// No usable title: the folder names the series and the numbers left in the
// file name give the episode.
EpisodeIdentity folder_fallback(const std::string &stem, const std::string &folder_name, bool in_workspace) {
    using re::IGNORECASE;
    static const re::Regex technical_tail(
        R"(([. _-](FHD|HD|1080p|720p|480p|VOSTFR|MULTI|FRENCH|TRUEFRENCH|VFF|VFQ|RAW|10bits|10bit|8bit|x264|x265|HEVC|AVC|AAC|AC3|DTS|BluRay|WEB|WEBRip|HDTV|REMUX)).*$)",
        IGNORECASE);
    static const re::Regex bracketed(R"(\[.*?\])");
    static const re::Regex lone_number(R"((?<=[. _-])(\d{1,3})(?=[. _-]|$))");
    static const re::Regex before_first_number(R"(^(.*?)[. _-]+\d+.*$)");

    EpisodeIdentity identity{{}, 0, 0, stem};
    identity.season = titles::season_of_folder_name(folder_name).value_or(0);
    const std::string cleaned = bracketed.sub("", technical_tail.sub("", stem));
    const std::vector<re::Match> numbers = lone_number.finditer(cleaned);
    if (!numbers.empty()) identity.episode = titles::digits_value(numbers.back().group(1));
    // Without a season, three digits and no marker ("Show.101") name no episode.
    if (identity.season == 0 && identity.episode >= 100) identity.episode = 0;
    identity.title = titles::clean_title(before_first_number.sub("\\1", cleaned), {});
    if (identity.title.empty() || titles::all_digits(identity.title))
        identity.title = in_workspace ? stem : folder_name;
    return identity;
}

}  // namespace

EpisodeIdentity episode_identity(const fs::path &file, const EpisodeSources &sources) {
    static const re::Regex year(R"(\b(19\d\d|20\d\d)\b)");
    const std::string name = file.filename().native();
    const std::string stem = uni::fs_name_text(name.substr(0, name.size() - core::tokens::path_suffix(name).size()));
    const fs::path folder = folder_of(file);
    const std::string folder_name = uni::fs_name_text(folder_name_bytes(file));
    const bool in_workspace = folder_name == kWorkspaceFolderName;

    const EpisodeName from_name = parse_episode_name(stem);
    EpisodeName from_container;
    sources.container_titles([&](const std::string &title) {
        EpisodeName parsed = parse_episode_name(title);
        if (is_junk_episode_title(parsed.title)) return false;
        from_container = std::move(parsed);
        return true;
    });
    const EpisodeName from_nfo = nfo_name(file, folder, in_workspace);

    // The NFO, else the container, names the series.
    EpisodeName result = from_name;
    const EpisodeName *winner = usable(from_nfo.title) ? &from_nfo : usable(from_container.title) ? &from_container : nullptr;
    if (winner) {
        // The name's numbers win: the NFO or the container gives only those the name leaves out.
        result.title = winner->title;
        if (winner->season != 0 && !from_name.season_stated) result.season = winner->season;
        if (winner->episode != 0 && from_name.episode == 0) result.episode = winner->episode;
    }

    // Where the name is silent its folders speak: the season it does not state.
    const titles::FolderFill folders = in_workspace ? titles::FolderFill{} : titles::folder_fill(file, sources.root);
    if (folders.season) result.season = *folders.season;

    // A year in the name marks a film, whose siblings say nothing of it.
    const bool unnumbered = result.episode == 0;
    if (unnumbered && !in_workspace && !year.contains(stem)) {
        const bool name_says_nothing = from_name.title.empty() && from_name.season == 0 && from_name.episode == 0;
        fill_from_siblings(file, folder, stem,
                           name_says_nothing ? titles::season_of_folder_name(folder_name) : std::nullopt, result);
    }
    // A name without a title that its siblings did not number is an episode
    // of the show its folders give (numbered by the pack when it has no number).
    if (!folders.show.empty() && !(unnumbered && result.episode != 0))
        return {folders.show, result.season,
                result.episode != 0 ? result.episode : folder_fallback(stem, folder_name, false).episode, stem};

    if (usable(result.title)) return {result.title, result.season, result.episode, stem};
    return folder_fallback(stem, folder_name, in_workspace);
}

}  // namespace core::processor
