#include "processor/season_pack.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/files.h"
#include "common/release_tokens.h"
#include "common/season_siblings.h"

namespace core::processor {

namespace fs = std::filesystem;

std::vector<fs::path> collect_videos_below(const fs::path &root,
                                           const std::function<bool(std::string_view suffix)> &supported) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && walk != end; walk.increment(ec)) {
        std::error_code kind_ec;
        if (!walk->is_regular_file(kind_ec)) continue;
        const std::string name = walk->path().filename().native();
        if (supported(core::tokens::path_suffix(name))) found.push_back(walk->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

FolderContents measure_folder(const fs::path &root, const std::function<bool(std::string_view suffix)> &supported) {
    FolderContents contents;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        contents.bytes += entry.file_size();
        if (supported(core::tokens::path_suffix(entry.path().filename().native()))) ++contents.videos;
    }
    return contents;
}

SeasonNumbering number_season(const std::vector<long long> &claimed) {
    SeasonNumbering numbering{std::vector<long long>(claimed.size(), 0), std::vector<bool>(claimed.size(), false)};
    std::set<long long> used;
    for (size_t i = 0; i < claimed.size(); ++i) {
        if (claimed[i] > 0 && used.insert(claimed[i]).second)
            numbering.numbers[i] = claimed[i];
        else
            numbering.waited[i] = true;
    }
    // The gaps are recounted for each waiting file: numbers kept above never move.
    for (size_t i = 0; i < claimed.size(); ++i) {
        if (!numbering.waited[i]) continue;
        numbering.numbers[i] = core::titles::first_free_number(used);
        used.insert(numbering.numbers[i]);
    }
    return numbering;
}

namespace {

bool lies_inside(const fs::path &inner, const fs::path &outer) {
    auto a = inner.begin(), b = outer.begin();
    for (; b != outer.end(); ++a, ++b)
        if (a == inner.end() || *a != *b) return false;
    return a != inner.end();
}

// The folders below `root`, deepest first, when nothing else is there;
// nothing when any other entry is found or a folder cannot be read.
std::optional<std::vector<fs::path>> only_folders_below(const fs::path &root) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, ec);
    for (fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
        if (ec) return std::nullopt;
        if (!walk->is_directory(ec) || walk->is_symlink(ec) || ec) return std::nullopt;
        folders.push_back(walk->path());
    }
    if (ec) return std::nullopt;
    std::sort(folders.begin(), folders.end(), [](const fs::path &a, const fs::path &b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    return folders;
}

}  // namespace

void remove_emptied_source_root(const fs::path &root, const fs::path &workspace,
                                const std::vector<fs::path> &pack_folders) {
    try {
        std::error_code ec;
        if (!fs::exists(root, ec)) return;
        const fs::path source = core::files::resolved(root);
        if (source == core::files::resolved(workspace)) return;
        for (const fs::path &pack : pack_folders) {
            const fs::path placed = core::files::resolved(pack);
            if (placed == source || lies_inside(placed, source)) return;
        }
        if (!fs::is_directory(source, ec)) return;
        std::optional<std::vector<fs::path>> folders = only_folders_below(source);
        if (!folders) return;
        // rmdir only: a file that turns up meanwhile stops the removal where it lies.
        for (const fs::path &folder : *folders)
            if (!fs::remove(folder, ec) || ec) return;
        fs::remove(source, ec);
    } catch (const std::exception &) {
        // The source folder only stays.
    }
}

}  // namespace core::processor
