// The undo journal of one header edit. mkvpropedit rewrites the headers in
// place: killed halfway, it leaves a file that no tool will edit again, and
// that file may be the only copy. Before it runs, the bytes it may rewrite
// (the segment's top-level elements but the clusters and attachments, which
// it never touches, and the file's size and times) are kept in a small hidden file
// beside the video; a failed or interrupted edit puts them back.
// A download can carry a file of that name too: a journal is applied only
// when it bears this installation's seal (core::seal, "journal"), was read
// as one of its own small files, recognises the video by its witnesses and
// gives back every byte of the video's media.
// Plain C++ on file-system paths (bytes); failures throw core::Error.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::trimora {

struct Span {
    uint64_t offset = 0;
    std::string bytes;
};

struct Journal {
    std::string name;  // the video's file name
    uint64_t size = 0;
    timespec accessed{}, modified{};
    std::vector<Span> kept;       // what the edit may rewrite, in file order
    std::vector<Span> witnesses;  // bytes no edit touches, that recognise the file
    // The run whose clean-up wrote it, by its marker and identity
    // (common/run_marker.h): applied only while that run is unfinished.
    // Empty for a clean-up outside a release run, and in earlier journals.
    std::string marker, run;
};

// ".<video name>.trimora-journal" in the video's folder.
std::string journal_path(const std::string &video);
// The video name that a journal's file name stands for; none for any other name.
std::optional<std::string> journaled_name(std::string_view file_name);

// What an edit of `video`'s headers may rewrite. Throws core::ValueError when
// its layout cannot be read, when no byte of it is left out of the edit to
// recognise it by, or when its journal would be too large to be read back
// (the edit could not be undone).
Journal take_journal(const std::string &video);

std::string encode_journal(const Journal &journal);
// Throws core::ValueError on bytes that are not a whole journal.
Journal decode_journal(std::string_view data);

// Written whole and sealed (temporary name, renamed over whatever bears the
// name) before the edit starts, and flushed to disk unless `video` itself
// has writes still pending: a journal more durable than the file it restores
// buys nothing, and its flush would wait for the video's own writes (those
// of a fresh copy). True when flushed.
bool write_journal(const std::string &path, const Journal &journal, const std::string &video);
// A journal this installation wrote. Throws core::FileError with ENOENT when
// there is none, and core::ValueError giving the reason for any other file.
Journal read_journal(const std::string &path);

// Throws core::ValueError, with the reason, unless `video` is the file the
// journal describes: of its name, holding its witnesses, and with no byte of
// its media past the journal's size; and unless the run that wrote it, when
// it names one, is still unfinished: a finished release is never changed.
void check_fits(const std::string &video, const Journal &journal);
// Puts the kept bytes, the size and the times back, and flushes the file
// when `flush` (not for a video that was not on disk before the edit); the
// checks of check_fits come first.
void restore(const std::string &video, const Journal &journal, bool flush);
// Removes the journal file.
void remove_journal(const std::string &path);

}  // namespace core::trimora
