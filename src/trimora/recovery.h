// What becomes of a journal left beside a video, and the journaled edit
// itself, in plain C++ on file-system paths (bytes). An edit holds the
// video's edit lock (flock on the video) from before it reads a pending
// journal until its own journal is gone; a journal is applied only by whoever
// takes that lock without waiting, so the journal of an edit still running in
// another process is never applied under it. The edit's tool shares the lock
// (it inherits the locked descriptor) and dies with the process that started
// it: neither outlives the other holding the lock alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "trimora/journal.h"

namespace core::trimora {

// The edit lock of `video`, taken without waiting. held() is false when
// another open file holds it (an edit is running); a video that cannot be
// opened is not locked either way, and its own checks report it.
class EditLock {
public:
    explicit EditLock(const std::string &video);
    bool busy() const { return busy_; }
    // The locked descriptor (-1 when not held). A tool that edits the video
    // inherits it: the lock then lasts as long as the last of them.
    int descriptor() const { return file_.fd; }

private:
    core::files::Descriptor file_;
    bool busy_ = false;
};

// What became of a journal found beside a video.
enum class Recovery {
    None,      // no journal
    Restored,  // the video is as it was before the killed edit; the journal is gone
    Refused,   // a journal this installation cannot apply: the video stays as it lies
    Busy,      // an edit of the video is running: nothing is touched
};

struct RecoveryNews {
    Recovery what = Recovery::None;
    std::string journal;  // the journal's path
    std::string reason;   // why it is refused
    bool first = false;   // a refusal not yet reported for this journal as it lies now
};

// Whether this refusal of this journal, as it lies now, is new to the
// process: the launcher and the processor both read a video before its
// clean-up, and the autopilot looks at a waiting video again at every cycle.
bool first_refusal(const std::string &journal, const std::string &reason);

// The journal of a killed edit applied to `video` when this installation
// wrote it and the video's edit lock is free (or `locked`: held by the
// caller). A journal that cannot be read throws core::FileError.
RecoveryNews recover(const std::string &video, bool locked = false);
// Whether the journal beside `video` would be applied, read without writing.
RecoveryNews would_recover(const std::string &video);

// Before a caller reads a file (it exists): a real run puts it back; a dry run
// and the source of a copy, which are never written, only look.
enum class Reading {
    AsItLies,         // nothing to put back (or a refused journal: see news)
    Restored,         // put back
    Busy,             // its edit is running in another process
    Unrestored,       // a dry run reads a video that a real run would put back
    DamagedCopySource // a copy's source left half-edited: the run must stop
};
struct ReadingNews {
    Reading what = Reading::AsItLies;
    RecoveryNews recovery;
};
ReadingNews before_reading(const std::string &video, bool dry_run, bool copy_source);

// The same for every video of `folder` that has a journal, but `sources`
// (resolved), which are only read: each video (resolved) and its news.
std::vector<std::pair<std::string, ReadingNews>> before_writing_into(const std::string &folder, bool dry_run,
                                                                     const std::vector<std::string> &sources);

// How the tool of a journaled edit ended: its edit made, made with
// warnings (mkvpropedit's exit status 1: the edit stands), or failed.
enum class ToolEnd { Succeeded, Warned, Failed };

// How a journaled edit ended.
enum class Edit {
    Done,         // the tool succeeded; the journal is gone
    Warned,       // the tool warned, its edit made: it stands, the journal gone
    Undone,       // the tool failed: the video is as it was, the journal gone
    NotJournaled  // the journal could not be made (see `why`): the tool never ran
};
struct EditNews {
    Edit what = Edit::Done;
    std::string why;
    // NotJournaled: the errno of a journal that could not be written (or of
    // a video that could not be opened), 0 when the video itself cannot be
    // journaled (its layout, its size).
    int code = 0;
};

// `tool` run on `video` under a journal written first. Whatever stops the
// tool (ToolEnd::Failed, an exception), the bytes go back before the caller
// hears of it; an exception then goes on. The caller holds
// the video's edit lock. `marker`: the marker of the release run this edit
// belongs to (common/run_marker.h), which the journal names so that it
// applies to that run only; empty (or not one of ours) for an edit outside a
// release run.
EditNews journaled_edit(const std::string &video, const std::string &marker, const std::function<ToolEnd()> &tool);

}  // namespace core::trimora
