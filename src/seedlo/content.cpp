#include "seedlo/torrent.h"


#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/files.h"
#include "common/strings.h"
#include "common/unicode.h"

namespace core::seedlo {

int64_t optimal_piece_size(int64_t total_bytes) {
    if (total_bytes < GiB) return MiB;
    if (total_bytes < 2 * GiB) return 2 * MiB;
    if (total_bytes < 3 * GiB) return 4 * MiB;
    if (total_bytes < 8 * GiB) return 8 * MiB;
    return 16 * MiB;
}

int hashing_threads(std::optional<long long> processors) {
    if (!processors || *processors <= 0) return 4;
    return static_cast<int>(std::min<long long>(*processors, 8));
}

const std::vector<std::string> &exclude_globs() {
    static const std::vector<std::string> globs = {
        "*.nfo", "*.torrent", "*.txt", "*.png", "*.jpg", "*.jpeg",
        "*.url", "*.html", "*.exe", ".DS_Store", "Thumbs.db"};
    return globs;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || core::str::ascii_lower(pattern[p]) == core::str::ascii_lower(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_excluded(std::string_view name, std::string_view relative_path) {
    // Full case folding, as the host's casefold: "Thumbſ.db" is a Thumbs.db too.
    std::string folded_name = core::uni::casefold(name);
    std::string folded_path = core::uni::casefold(relative_path);
    for (const std::string &glob : exclude_globs())
        if (glob_match(glob, folded_name) || glob_match(glob, folded_path)) return true;
    return false;
}

namespace {

FileStamp stamp_of(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

std::string join_relative(const std::vector<std::string> &components) {
    return core::str::join(components, "/");
}

struct Walker {
    Content &content;
    // A sub-folder that cannot be listed would silently drop files from the
    // torrent: it fails the build, while the size total just skips it.
    std::optional<FileError> unlisted;
    // Device and inode of the folders from the target down to the one being listed.
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    void walk(const std::string &folder, std::vector<std::string> &inside, bool hidden) {
        std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
        if (!dir) {
            if (!unlisted) unlisted.emplace(errno, folder);
            return;
        }
        std::vector<std::string> names;
        while (dirent *entry = readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        dir.reset();
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            std::string path = folder + "/" + name;
            struct stat st;
            // Entries that cannot be examined (dangling links, no permission) are passed over.
            if (stat(path.c_str(), &st) != 0) continue;
            bool entry_hidden = hidden || name[0] == '.';
            inside.push_back(name);
            if (S_ISDIR(st.st_mode)) {
                // Linked folders are followed, except one leading back up the path: a loop.
                std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
                if (std::find(ancestors.begin(), ancestors.end(), id) == ancestors.end()) {
                    ancestors.push_back(id);
                    walk(path, inside, entry_hidden);
                    ancestors.pop_back();
                }
            } else if (S_ISREG(st.st_mode)) {
                content.total_size += st.st_size;
                // Hidden and empty files stay out, as the common torrent tools do.
                if (!entry_hidden && st.st_size > 0 && !is_excluded(name, join_relative(inside))) {
                    content.files.push_back({path, inside, static_cast<int64_t>(st.st_size), stamp_of(st)});
                    content.content_size += st.st_size;
                }
            }
            inside.pop_back();
        }
    }
};

}  // namespace

Content scan(const std::string &root) {
    Content content;
    content.root = root;
    content.name = core::files::name_of(root);
    struct stat st;
    if (stat(root.c_str(), &st) != 0) throw FileError(errno, root);
    if (S_ISREG(st.st_mode)) {
        content.single_file = true;
        content.total_size = st.st_size;
        if (is_excluded(content.name, content.name))
            throw core::ValueError("Rien à mettre dans le torrent : le fichier « " + root +
                               " » est un fichier annexe, exclu des torrents.");
        content.content_size = st.st_size;
        if (st.st_size > 0) content.files.push_back({root, {content.name}, content.total_size, stamp_of(st)});
    } else if (S_ISDIR(st.st_mode)) {
        Walker walker{content, std::nullopt, {{st.st_dev, st.st_ino}}};
        std::vector<std::string> inside;
        walker.walk(root, inside, false);
        if (walker.unlisted) throw *walker.unlisted;
    } else {
        throw FileError(0, root, "« " + root + " » n'est ni un fichier ni un dossier.");
    }
    if (content.files.empty()) {
        if (content.single_file)
            throw core::ValueError("Rien à mettre dans le torrent : le fichier « " + root +
                               " » est vide.");
        throw core::ValueError("Rien à mettre dans le torrent : le dossier « " + root +
                           " » ne contient aucun fichier à partager.");
    }
    return content;
}

bool is_part_of(const std::string &path, const Content &content) {
    struct stat out;
    if (stat(path.c_str(), &out) != 0) return false;
    auto same = [&](const std::string &other) {
        struct stat st;
        return stat(other.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    };
    if (same(content.root)) return true;
    return std::any_of(content.files.begin(), content.files.end(),
                       [&](const FileEntry &f) { return same(f.path); });
}

void check_unchanged(const Content &content) {
    for (const FileEntry &f : content.files) {
        struct stat st;
        if (stat(f.path.c_str(), &st) != 0) throw FileError(errno, f.path);
        if (stamp_of(st) != f.stamp)
            throw FileError(0, f.path, "Le fichier « " + f.path + " » a changé pendant le hachage.");
    }
}

void create_folders(const std::string &folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileError(error.value(), folder);
}

}  // namespace core::seedlo
