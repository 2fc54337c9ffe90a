#include "watcher/tree.h"

#include <algorithm>

#include "common/errors.h"
#include "common/release_tokens.h"

namespace core::watcher {

std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // pathlib keeps a leading "//" as its own root.
    const size_t root = path.starts_with("//") && !path.starts_with("///") ? 2 : path.starts_with("/") ? 1 : 0;
    if (slash < root) return path.substr(0, root);
    return path.substr(0, std::max(slash, root));
}

std::string_view name_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string with_suffix(const std::string &path, std::string_view suffix) {
    const std::string_view name = name_of(path);
    const std::string_view old = tokens::path_suffix(name);
    std::string result = path.substr(0, path.size() - old.size());
    result += suffix;
    return result;
}

bool lies_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder) || path.size() <= folder.size()) return false;
    return folder.ends_with('/') || path[folder.size()] == '/';
}

bool is_finished_folder(const std::string &folder) {
    const std::string name(name_of(folder));
    // Listed once, and only when an entry named after the folder is missing;
    // a folder that cannot be listed holds nothing more.
    std::optional<std::vector<folders::Entry>> listing;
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
        return listing && std::any_of(listing->begin(), listing->end(), [&](const folders::Entry &e) {
                   return std::string_view(e.name).ends_with(suffix);
               });
    };
    return holds(".torrent") && holds(".nfo");
}

bool is_finished_loose_file(const std::string &file) {
    return folders::exists(with_suffix(file, ".torrent")) && folders::exists(with_suffix(file, ".nfo"));
}

bool in_finished_release(const std::string &file, const std::optional<std::string> &stop) {
    const std::string folder = parent_of(file);
    std::string current = folder;
    while ((!stop || current != *stop) && parent_of(current) != current) {
        if (is_finished_folder(current)) return true;
        current = parent_of(current);
    }
    return stop && folder == *stop && is_finished_loose_file(file);
}

}  // namespace core::watcher
