/*
 * Writes, opens and judges the sealed markers that say whether a folder's run is still to be
 * finished. marker_text puts a seal line ahead of the body, and open_marker takes them apart in
 * the same order. judge_head adds the comparison with the torrent now on disk, and both
 * run_unfinished and read_unfinished decide through it. read_unfinished also accepts the earlier
 * layout by its own seal, then checks the record's kind and targets. Sealing and verifying need
 * core::seal::keep_secret to have run first, or they throw.
 */
#include "common/run_marker.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/errors.h"
#include "common/files.h"
#include "common/seal.h"

namespace core::runs {

namespace {

constexpr std::string_view kSealPurpose = "unfinished";
// line_value matches these byte for byte, spaces included, so a changed character makes markers
// already on disk fail to open.
constexpr std::string_view kSealOpen = "{\"seal\": \"", kRunOpen = " \"run\": \"",
                           kTorrentOpen = " \"torrent_before\": \"", kLineClose = "\",\n";
constexpr size_t kSealLength = 64;

// The torrent's identity names its bytes: a chmod to the same mode, a hard
// link added and removed or a touch leave it. A torrent is small; a file past
// this size is named by its size and its first bytes.
constexpr size_t kTorrentCap = size_t(16) << 20;
constexpr std::string_view kDigestForm = "sha256:";

std::string torrent_of(const std::string &folder) {
    return folder + "/" + std::string(core::files::name_of(folder)) + ".torrent";
}

// The identity that earlier versions wrote in their markers: the torrent's
// device, inode, size and times. A killed run of theirs still resumes while
// those are as it found them.
std::string metadata_identity(const std::string &folder) {
    struct stat st {};
    // An empty result never matches: torrent_unchanged compares it with a nonempty value, so a
    // torrent that is gone counts as changed.
    if (lstat(torrent_of(folder).c_str(), &st) != 0) return "";
    std::string identity;
    for (const auto field : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                             uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec),
                             uint64_t(st.st_ctim.tv_nsec)})
    {
        if (!identity.empty()) identity += ':';
        identity += std::to_string(field);
    }
    return identity;
}

std::string sealed_part(const std::string &folder_name, std::string_view body) {
    // With the folder's name in the payload, a marker copied into a folder of another name fails
    // its seal.
    std::string payload = folder_name + "\n";
    payload.append(body);
    return payload;
}

// The text of the line at `at` that starts with `open` and ends its value
// with `kLineClose`; `at` moves past it.
std::optional<std::string_view> line_value(std::string_view data, size_t &at, std::string_view open) {
    // `at` never passes the end of `data`, so substr cannot throw; it is left as it was when the
    // line does not match.
    if (data.substr(at, open.size()) != open) return std::nullopt;
    const size_t from = at + open.size();
    const size_t close = data.find(kLineClose, from);
    // kLineClose holds a newline itself, so a newline before it means that the value ran past its
    // own line.
    if (close == std::string_view::npos || data.substr(from, close - from).find('\n') != std::string_view::npos)
        return std::nullopt;
    at = close + kLineClose.size();
    return data.substr(from, close - from);
}

enum class Head { Foreign, Finished, Unfinished };

// A marker of this layout in `folder`: ours when its seal verifies, and
// unfinished while the folder's torrent is still the one its run found.
Head judge_head(const std::string &folder, std::string_view data, SealedMarker &head) {
    std::optional<SealedMarker> opened = open_marker(std::string(core::files::name_of(folder)), data);
    if (!opened) return Head::Foreign;
    head = std::move(*opened);
    // With an empty torrent_before, a torrent that now exists gives "sha256:..." and the run
    // counts as finished.
    return torrent_unchanged(folder, head.torrent_before) ? Head::Unfinished : Head::Finished;
}

}  // namespace

std::string new_run_id() { return core::seal::hex(core::seal::random_bytes(16, "identifier l'exécution")); }

std::string torrent_identity(const std::string &folder) {
    const std::string torrent = torrent_of(folder);
    struct stat st {};
    // Only a missing file gives the empty identity; another error keeps its number, so a torrent
    // that cannot be examined is not taken for none.
    if (lstat(torrent.c_str(), &st) != 0) return errno == ENOENT ? "" : "unreadable:" + std::to_string(errno);
    if (!S_ISREG(st.st_mode)) return "other:" + std::to_string(st.st_mode & S_IFMT);
    std::string bytes;
    try {
        bytes = core::files::read_head(torrent, kTorrentCap);
    } catch (const core::FileError &e) {
        return "unreadable:" + std::to_string(e.code);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Thrown rather than returned as an identity, which would read as a changed torrent and so as
    // a finished run.
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        throw core::RuntimeError("L'empreinte SHA-256 est indisponible (OpenSSL).");
    return std::string(kDigestForm) + core::seal::hex(std::string_view(reinterpret_cast<const char *>(digest), length)) +
           ":" + std::to_string(uint64_t(st.st_size));
}

bool torrent_unchanged(const std::string &folder, const std::string &before) {
    // Earlier versions wrote numbers only, separated by colons.
    const bool earlier = !before.empty() && before.find_first_not_of("0123456789:") == std::string::npos;
    // The empty value goes to torrent_identity, where it means that there is no torrent;
    // metadata_identity returns it on any lstat failure.
    return before == (earlier ? metadata_identity(folder) : torrent_identity(folder));
}

std::string marker_text(const std::string &folder_name, const std::string &run, const std::string &torrent_before,
                        std::string_view members) {
    // The body comes first because the seal covers it. Values are written without JSON escaping,
    // which holds for the hex digits of new_run_id and the letters, digits and colons of
    // torrent_identity. The torrent line ends in a comma, so `members` must bring at least one
    // member and the closing brace.
    std::string body;
    body.append(kRunOpen).append(run).append(kLineClose);
    body.append(kTorrentOpen).append(torrent_before).append(kLineClose);
    body.append(members);
    std::string text(kSealOpen);
    text.append(core::seal::tag(kSealPurpose, sealed_part(folder_name, body))).append(kLineClose);
    return text + body;
}

bool has_marker_layout(std::string_view data) { return data.starts_with(kSealOpen); }

std::optional<SealedMarker> open_marker(const std::string &folder_name, std::string_view data) {
    size_t at = 0;
    const std::optional<std::string_view> seal = line_value(data, at, kSealOpen);
    if (!seal || seal->size() != kSealLength) return std::nullopt;
    const std::string_view body = data.substr(at);
    if (!core::seal::verify(kSealPurpose, sealed_part(folder_name, body), *seal)) return std::nullopt;
    const std::optional<std::string_view> run = line_value(data, at, kRunOpen);
    if (!run) return std::nullopt;
    const std::optional<std::string_view> torrent = line_value(data, at, kTorrentOpen);
    if (!torrent) return std::nullopt;
    return SealedMarker{std::string(*run), std::string(*torrent)};
}

std::optional<SealedMarker> read_marker_head(const std::string &marker) {
    try {
        const std::string folder = core::files::parent_of(marker);
        // The seal check lies inside the try as well: without a kept secret its FileError reads as
        // no marker here, while run_unfinished passes it on.
        return open_marker(std::string(core::files::name_of(folder)), core::files::read_own_small(marker));
    } catch (const core::FileError &) {
        return std::nullopt;
    }
}

bool run_unfinished(const std::string &marker, const std::string &run) {
    std::string data;
    try {
        data = core::files::read_own_small(marker);
    } catch (const core::FileError &) {
        return false;
    }
    SealedMarker head;
    return judge_head(core::files::parent_of(marker), data, head) == Head::Unfinished && head.run == run;
}

std::filesystem::path marker_of(const std::filesystem::path &folder) {
    // "/a/Show" gives "/a/Show/.Show.unfinished"; the folder must not end in a slash, as its
    // filename would then be empty.
    return folder / ("." + folder.filename().native() + ".unfinished");
}

std::optional<std::filesystem::path> stray_target(const MarkerRecord &record, const std::filesystem::path &folder) {
    const std::filesystem::path home = core::files::resolved(folder);
    for (const MarkedVideo &video : record.videos) {
        const std::filesystem::path name = video.target.filename();
        // The name is checked apart from the parent: "/a/Show/.." has the parent "/a/Show" and
        // would otherwise pass for a target inside it.
        if (name.empty() || name == "." || name == ".." || core::files::resolved(video.target.parent_path()) != home)
            return video.target;
    }
    return std::nullopt;
}

MarkerReading read_unfinished(const std::filesystem::path &folder, const MarkerReader &fields_of) {
    MarkerReading reading;
    const std::filesystem::path marker = marker_of(folder);
    struct stat st {};
    if (::lstat(marker.c_str(), &st) != 0) return reading;
    std::string data;
    try {
        data = core::files::read_own_small(marker.native());
    } catch (const core::FileError &error) {
        reading.refusal = error.what();
        return reading;
    }
    // Clears `record` but leaves `ours`, so a refusal for a stray target still tells the caller
    // what our marker recorded.
    const auto refuse = [&](const std::string &why) {
        reading.record.reset();
        reading.refusal = "« " + marker.native() + " » " + why + " : il n'est pas suivi.";
        return reading;
    };
    const MarkerFields fields = fields_of(data);
    // Only the seal of this installation over the rest, the folder's name included, makes a marker ours.
    if (has_marker_layout(data)) {
        SealedMarker head;
        const Head state = judge_head(folder.native(), data, head);
        if (state == Head::Foreign || !fields.object) return refuse("n'a pas été écrit par cette installation");
        // Its run has written the torrent: the release is finished, whatever put the marker back.
        if (state == Head::Finished) return reading;
    } else if (!fields.object || !fields.legacy_seal ||
               !core::seal::verify(kSealPurpose, sealed_part(folder.filename().native(), fields.legacy_canonical),
                                   *fields.legacy_seal)) {
        // The earlier layout is sealed over its canonical JSON, not its raw bytes, so the check
        // relies on what `fields_of` rebuilt.
        return refuse("n'a pas été écrit par cette installation");
    }
    if (!fields.record || (fields.record->kind != "pack" && fields.record->kind != "single"))
        return refuse("n'a pas la forme d'un marqueur");
    reading.record = fields.record;
    reading.ours = reading.record;
    reading.copy_mode = fields.copy_mode;
    if (const std::optional<std::filesystem::path> stray = stray_target(*reading.record, folder))
        return refuse("envoie une vidéo hors de son dossier (" + stray->native() + ")");
    return reading;
}

}  // namespace core::runs
