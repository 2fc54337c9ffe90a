/*
 * Turns a target path into the ordered list of files a torrent will describe, and keeps the guards
 * around that list. scan examines the target, walks a folder recursively and stamps the files it
 * keeps. leave_out_torrent may then drop entries from the same Content, is_part_of tests an output
 * path against what is left, and check_unchanged compares the stamps once hashing is over. The
 * order counts: is_part_of run before leave_out_torrent would take an older torrent, hard-linked
 * into the folder under another name, for content.
 */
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

// Upper bounds are exclusive: exactly 1 GiB gets 2 MiB pieces and exactly 8 GiB gets 16 MiB. A 5
// GiB total gets 8 MiB, which makes 640 pieces.
int64_t optimal_piece_size(int64_t total_bytes) {
    if (total_bytes < GiB) return MiB;
    if (total_bytes < 2 * GiB) return 2 * MiB;
    if (total_bytes < 3 * GiB) return 4 * MiB;
    if (total_bytes < 8 * GiB) return 8 * MiB;
    return 16 * MiB;
}

int hashing_threads(std::optional<long long> processors) {
    // A count of zero or less is treated like an unknown one.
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
    // Only the last '*' is remembered; on a mismatch it takes in one more byte and matching
    // resumes after it. With "*.nfo" on "a.b.nfo", the star first swallows "a", then fails at "b"
    // after the first dot, and ends up holding "a.b".
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even
        // where the text holds a '*' too.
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
    // The text is used up: trailing stars match nothing, and any other pattern byte left over
    // means no match.
    return p == pattern.size();
}

bool is_excluded(std::string_view name, std::string_view relative_path) {
    // Full case folding, as the host's casefold: "Thumbſ.db" is a Thumbs.db too.
    std::string folded_name = core::uni::casefold(name);
    // The bare name is tested as well because a glob without a star, such as ".DS_Store", would
    // not match the path "sub/.DS_Store".
    std::string folded_path = core::uni::casefold(relative_path);
    for (const std::string &glob : exclude_globs())
        if (glob_match(glob, folded_name) || glob_match(glob, folded_path)) return true;
    return false;
}

namespace {

// Seconds and nanoseconds become one count, so 1.5 s gives 1500000000. The seconds are widened to
// 64 bits before the multiplication.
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

    // `inside` is one stack shared by the whole recursion: it holds the components below the
    // target, and each entry pushes its name and pops it again. `hidden` is true once a parent
    // folder's name starts with a dot.
    void walk(const std::string &folder, std::vector<std::string> &inside, bool hidden) {
        std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
        if (!dir) {
            // Only the first failure is kept and the walk goes on; scan throws it at the end.
            if (!unlisted) unlisted.emplace(errno, folder);
            return;
        }
        std::vector<std::string> names;
        while (dirent *entry = readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        // Closed before going down, so a deep tree does not hold one open descriptor per level.
        dir.reset();
        // readdir promises no order. Sorting fixes the torrent order, which decides where each
        // file's bytes fall in the pieces.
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
                // Only the current path is compared, so a folder reached through two sibling links
                // is listed twice, once under each name.
                if (std::find(ancestors.begin(), ancestors.end(), id) == ancestors.end()) {
                    ancestors.push_back(id);
                    walk(path, inside, entry_hidden);
                    ancestors.pop_back();
                }
            } else if (S_ISREG(st.st_mode)) {
                // Added before the filters: hidden and excluded files count in total_size, while
                // content_size grows only with the files kept.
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

namespace {

// Needed both after the scan and after leave_out_torrent, since either can end with an empty list.
void require_files(const Content &content) {
    if (!content.files.empty()) return;
    if (content.single_file)
        throw core::ValueError("Rien à mettre dans le torrent : le fichier « " + content.root + " » est vide.");
    throw core::ValueError("Rien à mettre dans le torrent : le dossier « " + content.root +
                           " » ne contient aucun fichier à partager.");
}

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
        // A lone excluded file gets its own message here. A lone hidden file is accepted, as the
        // dot rule applies only inside the walk.
        if (is_excluded(content.name, content.name))
            throw core::ValueError("Rien à mettre dans le torrent : le fichier « " + root +
                               " » est un fichier annexe, exclu des torrents.");
        content.content_size = st.st_size;
        // An empty file adds no entry, so require_files below reports it.
        if (st.st_size > 0) content.files.push_back({root, {content.name}, content.total_size, stamp_of(st)});
    } else if (S_ISDIR(st.st_mode)) {
        // The target itself starts the ancestor list, so a link inside that leads back to it is
        // seen as a loop.
        Walker walker{content, std::nullopt, {{st.st_dev, st.st_ino}}};
        std::vector<std::string> inside;
        walker.walk(root, inside, false);
        if (walker.unlisted) throw *walker.unlisted;
    } else {
        throw FileError(0, root, "« " + root + " » n'est ni un fichier ni un dossier.");
    }
    require_files(content);
    return content;
}

bool is_part_of(const std::string &path, const Content &content) {
    struct stat out;
    // An output that does not exist yet cannot be content.
    if (stat(path.c_str(), &out) != 0) return false;
    auto same = [&](const std::string &other) {
        struct stat st;
        return stat(other.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    };
    if (same(content.root)) return true;
    return std::any_of(content.files.begin(), content.files.end(),
                       [&](const FileEntry &f) { return same(f.path); });
}

namespace {

constexpr size_t kNotBencode = std::string_view::npos;

// Where the bencoded value at `at` ends, or kNotBencode.
size_t skip_bencoded(std::string_view bytes, size_t at, int depth) {
    // The depth limit bounds the recursion, so heavily nested bytes cannot exhaust the stack.
    if (at >= bytes.size() || depth > 64) return kNotBencode;
    const char kind = bytes[at];
    if (kind == 'i') {
        const size_t end = bytes.find('e', at + 1);
        return end == std::string_view::npos || end == at + 1 ? kNotBencode : end + 1;
    }
    if (kind == 'l' || kind == 'd') {
        // Keys and values of a dictionary are skipped one after the other, just like list items.
        for (++at; at < bytes.size() && bytes[at] != 'e';)
            if ((at = skip_bencoded(bytes, at, depth + 1)) == kNotBencode) return kNotBencode;
        return at < bytes.size() ? at + 1 : kNotBencode;
    }
    // A string is a decimal length, a colon and that many bytes: "4:info" at 0 stops the digits at
    // 1 and ends at 1 + 1 + 4 = 6. The limit of 12 digits keeps the length far from overflowing 64
    // bits.
    size_t length = 0, digit = at;
    for (; digit < bytes.size() && digit - at < 12 && bytes[digit] >= '0' && bytes[digit] <= '9'; ++digit)
        length = length * 10 + size_t(bytes[digit] - '0');
    if (digit == at || digit >= bytes.size() || bytes[digit] != ':' || length > bytes.size() - digit - 1)
        return kNotBencode;
    return digit + 1 + length;
}

// A torrent is small: a larger file at the torrent's name is none of ours.
constexpr size_t kLargestTorrent = size_t(64) << 20;

}  // namespace

bool reads_as_torrent(std::string_view bytes) {
    if (bytes.empty() || bytes.front() != 'd' || skip_bencoded(bytes, 0, 0) != bytes.size()) return false;
    for (size_t at = 1; bytes[at] != 'e';) {
        const size_t key_end = skip_bencoded(bytes, at, 1);
        const std::string_view key = bytes.substr(at, key_end - at);
        // The key is compared in its encoded form, length prefix included, and only at the top
        // level.
        if (key == "4:info" && bytes[key_end] == 'd') return true;
        at = skip_bencoded(bytes, key_end, 1);
    }
    return false;
}

void leave_out_torrent(const std::string &output, Content &content) {
    struct stat out;
    // lstat keeps a symbolic link from counting as the torrent itself. With fewer than two links,
    // the file has no second name to look for.
    if (lstat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode) || out.st_nlink < 2) return;
    try {
        // A video hard-linked at the output path does not read as a torrent, so it stays in the
        // content, where is_part_of will find it.
        if (!reads_as_torrent(core::files::read_own_small(output, kLargestTorrent))) return;
    } catch (const core::FileError &) {
        return;
    }
    std::erase_if(content.files, [&](const FileEntry &file) {
        struct stat st;
        const bool torrent = stat(file.path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
        // total_size keeps its value, so the piece size chosen from it does not depend on this
        // removal.
        if (torrent) content.content_size -= file.length;
        return torrent;
    });
    require_files(content);
}

void check_unchanged(const Content &content) {
    for (const FileEntry &f : content.files) {
        struct stat st;
        if (stat(f.path.c_str(), &st) != 0) throw FileError(errno, f.path);
        // Device and inode are part of the stamp, so a file swapped for another of the same size
        // and time is noticed too.
        if (stamp_of(st) != f.stamp)
            throw FileError(0, f.path, "Le fichier « " + f.path + " » a changé pendant le hachage.");
    }
}

void create_folders(const std::string &folder) {
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, error);
    if (error) throw FileError(error.value(), folder);
}

}  // namespace core::seedlo
