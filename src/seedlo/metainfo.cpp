/*
 * Writes the metainfo as nested bencoded dictionaries. Bencode wants the keys of a dictionary
 * sorted by bytes, and the calls are simply made in that order, so a new key must be inserted at
 * its sorted place.
 */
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
    // A lone file has a "length" and its name below; a folder has "files", whose paths are
    // relative to that name.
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
    // Lies inside "info", so it takes part in the torrent's info hash, as "source" does.
    w.integer(1);
    w.key("source");
    w.bytes(meta.source);
    w.end();
    w.end();
    return w.text();
}

}  // namespace core::seedlo
