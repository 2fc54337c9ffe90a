/*
 * Opens a media file through MediaInfoLib and hands back either maps of raw fields or the
 * library's text report. Both entry points first go through open_or_throw, which checks the path,
 * lets the library open it by name where that is allowed, and otherwise feeds it the bytes. A
 * probe copies the wanted parameters out while the library object is open, closes it, then reads a
 * transport stream once more for frame rates the library left out. An unreadable file surfaces as
 * a ProbeError.
 */
#ifndef UNICODE
#define UNICODE  // Debian's MediaInfoLib is built on wide strings
#endif
#include "analyzer/helper/mediainfo_probe.h"
#include "analyzer/helper/avc_timing.h"
#include "common/regular_open.h"

#include <MediaInfo/MediaInfo.h>
#include <ZenLib/Ztring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace core::analyzer {

namespace {

namespace MI = MediaInfoLib;

std::wstring widen(const std::string &utf8) { return ZenLib::Ztring().From_UTF8(utf8); }

std::string narrow(const std::wstring &wide) { return ZenLib::Ztring(wide).To_UTF8(); }

// MediaInfo opens files through the C locale's encoding, which fails on
// non-ASCII names under LC_ALL=C; we then read the file ourselves and feed it.
bool feed_from_file(MI::MediaInfo &info, const std::string &fs_path, const std::wstring &path) {
    struct stat st {};
    int fd = core::files::open_regular_fd(AT_FDCWD, fs_path.c_str(), O_RDONLY, false, st);
    if (fd < 0) return false;
    if (st.st_size == 0) {
        close(fd);
        return false;
    }
    const auto size = static_cast<ZenLib::int64u>(st.st_size);
    info.Option(L"File_FileName", path);
    // The library must know the total size before the first bytes arrive, since it works out from
    // it where to ask for a jump.
    info.Open_Buffer_Init(size, 0);
    std::vector<ZenLib::int8u> buffer(1 << 16);
    ZenLib::int64u offset = 0;
    while (true) {
        ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        // A read error ends the loop just as the end of the file does; what was fed so far is
        // still finalised and judged below.
        if (got <= 0) break;
        offset += static_cast<ZenLib::int64u>(got);
        const size_t status = info.Open_Buffer_Continue(buffer.data(), static_cast<size_t>(got));
        if (status & 0x08) break;  // finalised: MediaInfo has seen enough
        // The library may ask to go elsewhere, to an index near the end for instance; -1 means
        // read on. If it asks for 900000 after the first 65536 bytes, the next pread starts at
        // 900000, and the second Init tells the library that the coming bytes belong there.
        const ZenLib::int64u jump = info.Open_Buffer_Continue_GoTo_Get();
        if (jump != static_cast<ZenLib::int64u>(-1)) {
            offset = jump;
            info.Open_Buffer_Init(size, offset);
        }
    }
    close(fd);
    info.Open_Buffer_Finalize();
    // Bytes the library did not recognise can still leave a General stream, so success also needs
    // a Format in it.
    return info.Count_Get(MI::Stream_General) > 0 && !info.Get(MI::Stream_General, 0, L"Format").empty();
}

void open_or_throw(MI::MediaInfo &info, const std::string &shown_path, const std::string &fs_path,
                   bool shown_path_opens_file) {
    const std::wstring path = widen(shown_path);
    // MediaInfo opens the path itself, and would wait for ever on a FIFO put in the video's place.
    struct stat st {};
    const int checked = core::files::open_regular_fd(AT_FDCWD, fs_path.c_str(), O_RDONLY, false, st);
    // A negative descriptor with errno at 0 is taken to mean that the path exists but is no
    // regular file. Other open failures fall through and end in the general message below if
    // neither way of opening works.
    if (checked < 0 && errno == 0) throw ProbeError("N'est pas un fichier ordinaire : " + shown_path);
    if (checked >= 0) close(checked);
    // A shown name with replacement characters could open a different file.
    if (shown_path_opens_file && info.Open(path) != 0) return;
    if (feed_from_file(info, fs_path, path)) return;
    throw ProbeError("MediaInfo ne peut pas lire le fichier : " + shown_path);
}

// Gives one map per stream, in the library's order. An empty value gets no key, so a reader need
// not tell "absent" from "empty"; a stream without values still adds an empty map, which keeps the
// stream count right.
std::vector<Fields> read_streams(MI::MediaInfo &info, MI::stream_t kind,
                                 const std::vector<std::string> &names) {
    std::vector<Fields> streams;
    const size_t count = info.Count_Get(kind);
    for (size_t i = 0; i < count; ++i) {
        Fields fields;
        for (const std::string &name : names) {
            std::string value = narrow(info.Get(kind, i, widen(name)));
            if (!value.empty()) fields.emplace(name, std::move(value));
        }
        streams.push_back(std::move(fields));
    }
    return streams;
}

// MediaInfo gives no rate for H.264 in a transport stream that does not
// mark its rate as fixed: the rate its own timing information declares
// stands in for it.
void fill_stream_frame_rates(Probe &probe, const std::string &fs_path) {
    const auto container = probe.general.find("Format");
    if (container == probe.general.end() || (container->second != "MPEG-TS" && container->second != "BDAV"))
        return;
    // Opened at the first track that needs it and shared by the later ones, which works because
    // the scan uses pread and leaves no file position behind.
    int fd = -1;
    for (Fields &video : probe.video) {
        const auto format = video.find("Format");
        const auto id = video.find("ID");
        if (video.count("FrameRate") || format == video.end() || format->second != "AVC" || id == video.end())
            continue;
        unsigned pid = 0;
        // The limit of five digits keeps pid from overflowing. "4113 (0x1011)" stops at the space
        // and gives 4113.
        size_t digits = 0;
        // The packet identifier leads the ID ("256", or "4113 (0x1011)" in some forms).
        while (digits < id->second.size() && digits < 5 && id->second[digits] >= '0' && id->second[digits] <= '9')
            pid = pid * 10 + static_cast<unsigned>(id->second[digits++] - '0');
        // A packet identifier has 13 bits, so 8191 is the largest; a longer number cut to five
        // digits, such as 12345, is refused here too.
        if (digits == 0 || pid > 0x1FFF) continue;
        struct stat st {};
        if (fd < 0) fd = core::files::open_regular_fd(AT_FDCWD, fs_path.c_str(), O_RDONLY, false, st);
        if (fd < 0) return;
        if (const std::optional<double> rate = transport_stream_frame_rate(fd, pid)) {
            char text[32];
            // A time scale of 48000 with 1001 units per tick gives 48000 / 2002, written "23.976".
            // Rates lie between 1 and 300, so the text fits the buffer easily.
            std::snprintf(text, sizeof text, "%.3f", *rate);
            video["FrameRate"] = text;
        }
    }
    if (fd >= 0) close(fd);
}

}  // namespace

Probe probe_file(const std::string &shown_path, const std::string &fs_path,
                 bool shown_path_opens_file) {
    MI::MediaInfo info;
    open_or_throw(info, shown_path, fs_path, shown_path_opens_file);
    Probe probe;
    auto general = read_streams(info, MI::Stream_General, general_parameters());
    if (!general.empty()) probe.general = std::move(general.front());
    probe.video = read_streams(info, MI::Stream_Video, video_parameters());
    probe.audio = read_streams(info, MI::Stream_Audio, audio_parameters());
    probe.text = read_streams(info, MI::Stream_Text, text_parameters());
    info.Close();
    // Runs after the video maps are filled, since it looks in them for tracks without a FrameRate
    // and writes the result back there.
    fill_stream_frame_rates(probe, fs_path);
    return probe;
}

std::string text_report(const std::string &shown_path, const std::string &fs_path,
                        bool shown_path_opens_file) {
    MI::MediaInfo info;
    open_or_throw(info, shown_path, fs_path, shown_path_opens_file);
    std::string report = narrow(info.Inform());
    info.Close();
    std::string out;
    out.reserve(report.size());
    for (size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\r') {
            // The CR of a CRLF is dropped and its LF copied on the next turn; a lone CR becomes an
            // LF. "a\r\nb\rc" comes out as "a\nb\nc".
            if (i + 1 < report.size() && report[i + 1] == '\n') continue;
            out += '\n';
        } else {
            out += report[i];
        }
    }
    return out;
}

}  // namespace core::analyzer
