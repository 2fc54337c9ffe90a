// mediainfo_helper
//
// Runs MediaInfoLib for the analyser, one file after another: it reads
// requests on its standard input and writes one answer for each on its
// standard output (mediainfo_fields.h). It ends at the end of its input,
// which comes when the caller closes its side or dies. The caller kills it
// when a file takes longer than the request allows; its own alarm ends it
// as well should the caller die meanwhile.
#include "analyzer/helper/mediainfo_probe.h"
#include "analyzer/mediainfo_fields.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <string>

namespace an = core::analyzer;

namespace {

// Seconds of idleness between two looks at whether the caller still lives:
// a process forked from it may hold its side of the stream open.
constexpr int kIdleLookMs = 1000;

void arm_alarm(long long limit_ms) {
    if (limit_ms <= 0) return;
    const long long seconds = limit_ms / 1000 + 2;
    alarm(static_cast<unsigned>(seconds > 86400LL * 365 ? 86400LL * 365 : seconds));
}

// The answers keep the real standard output; anything the library itself
// might print goes to /dev/null so it cannot garble them.
int answer_channel() {
    int channel = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return channel;
}

bool write_all(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

an::HelperAnswer serve(const an::HelperRequest &request) {
    an::HelperAnswer answer;
    try {
        if (request.mode == "probe") {
            answer.probe = an::probe_file(request.shown, request.fs, request.shown_opens);
            answer.kind = an::HelperAnswer::Kind::Probe;
        } else {
            answer.text = an::text_report(request.shown, request.fs, request.shown_opens);
            answer.kind = an::HelperAnswer::Kind::Report;
        }
    } catch (const an::ProbeError &e) {
        answer.kind = an::HelperAnswer::Kind::Failure;
        answer.text = e.what();
    }
    return answer;
}

}  // namespace

int main(int argc, char **) {
    if (argc != 1) return 2;
    // Ctrl+C at the terminal is the caller's to handle; it ends us as needed.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
    const pid_t caller = getppid();
    // Every path it is given is absolute: it holds no folder of the caller's busy.
    if (chdir("/") != 0) return 3;
    const int channel = answer_channel();
    if (channel < 0) return 3;
    // MediaInfo opens by name through the locale's encoding, as the caller would.
    std::setlocale(LC_CTYPE, "");
    an::FrameReader reader;
    char buffer[1 << 14];
    while (true) {
        std::string message;
        const an::FrameReader::State state = reader.next(message);
        if (state == an::FrameReader::State::Broken) return 2;
        if (state == an::FrameReader::State::Ready) {
            std::optional<an::HelperRequest> request = an::decode_request(message);
            if (!request) return 2;
            arm_alarm(request->limit_ms);
            const std::string answer = an::frame(an::encode_answer(serve(*request)));
            alarm(0);
            if (!write_all(channel, answer)) return 3;
            continue;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kIdleLookMs);
        if (ready < 0 && errno != EINTR) return 3;
        if (ready <= 0) {
            if (getppid() != caller) return 0;
            continue;
        }
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        reader.feed(buffer, static_cast<size_t>(got));
    }
}
