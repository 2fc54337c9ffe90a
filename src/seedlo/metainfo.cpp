#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "seedlo/bencode.h"
#include "seedlo/torrent.h"

namespace core::seedlo {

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
    core::files::Temporary temp = core::files::create_beside(path);
    auto fail = [&](int code) {
        close(temp.fd);
        unlink(temp.path.c_str());
        throw FileError(code, path);
    };
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = write(temp.fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (close(temp.fd) != 0) {
        int code = errno;
        unlink(temp.path.c_str());
        throw FileError(code, path);
    }
    if (rename(temp.path.c_str(), path.c_str()) != 0) {
        int code = errno;
        unlink(temp.path.c_str());
        throw FileError(code, path);
    }
}

}  // namespace core::seedlo
