#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include "seedlo/bencode.h"
#include "seedlo/torrent.h"

namespace seedlo {

std::string encode_metainfo(const Metainfo &meta, const Content &content,
                            const std::string &digests) {
    bencode::Writer w;
    w.begin_dict();
    w.key("announce");
    w.bytes(meta.announce);
    if (meta.comment) {
        w.key("comment");
        w.bytes(*meta.comment);
    }
    w.key("created by");
    w.bytes(meta.created_by);
    w.key("creation date");
    w.integer(meta.creation_date);
    w.key("info");
    w.begin_dict();
    if (content.single_file) {
        w.key("length");
        w.integer(content.content_size);
    } else {
        w.key("files");
        w.begin_list();
        for (const FileEntry &f : content.files) {
            w.begin_dict();
            w.key("length");
            w.integer(f.length);
            w.key("path");
            w.begin_list();
            for (const std::string &c : f.components) w.bytes(c);
            w.end();
            w.end();
        }
        w.end();
    }
    w.key("name");
    w.bytes(content.name);
    w.key("piece length");
    w.integer(meta.piece_size);
    w.key("pieces");
    w.bytes(digests);
    w.key("private");
    w.integer(1);
    w.key("source");
    w.bytes(meta.source);
    w.end();
    w.end();
    return w.text();
}

// No fsync: right after a large copy it would wait for the whole copy to reach
// the disk; the rename alone keeps a half-written file from ever showing.
void write_atomically(const std::string &path, const std::string &data) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    int fd = -1;
    size_t thread_id = std::hash<std::thread::id>()(std::this_thread::get_id());
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder + "/." + name + "." + std::to_string(getpid()) + "-" +
               std::to_string(thread_id % 1000000) + "-" + std::to_string(attempt) + ".tmp";
        // The umask applies as for any file the user creates.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) throw FileError(errno, path);
    }
    auto fail = [&](int code) {
        close(fd);
        unlink(temp.c_str());
        throw FileError(code, path);
    };
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        int code = errno;
        unlink(temp.c_str());
        throw FileError(code, path);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        unlink(temp.c_str());
        throw FileError(code, path);
    }
}

}  // namespace seedlo
