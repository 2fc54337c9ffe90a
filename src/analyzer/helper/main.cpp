// mediainfo_helper MODE SECONDS FS_PATH SHOWN_PATH SHOWN_OPENS
//
// Runs MediaInfoLib on one file for the analyser and writes one answer
// (mediainfo_fields.h) on its standard output. MODE is "probe" or "report";
// SECONDS the caller's time limit; SHOWN_OPENS "1" when SHOWN_PATH may be
// opened by name. The caller kills it after SECONDS; its own alarm ends it
// as well should the caller die first.
#include "analyzer/helper/mediainfo_probe.h"
#include "analyzer/mediainfo_fields.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace an = core::analyzer;

namespace {

void end_with_the_caller(const char *seconds_arg) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    const double seconds = std::strtod(seconds_arg, nullptr);
    if (std::isfinite(seconds) && seconds > 0)
        alarm(static_cast<unsigned>(std::min(std::ceil(seconds), 86400.0 * 365)) + 1);
}

// The answer keeps the real standard output; anything the library itself
// might print goes to /dev/null so it cannot garble the answer.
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
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) return 2;
    const std::string mode = argv[1];
    if (mode != "probe" && mode != "report") return 2;
    end_with_the_caller(argv[2]);
    const int channel = answer_channel();
    if (channel < 0) return 3;
    // MediaInfo opens by name through the locale's encoding, as the caller would.
    std::setlocale(LC_CTYPE, "");
    const std::string fs_path = argv[3], shown_path = argv[4];
    const bool shown_opens = std::strcmp(argv[5], "1") == 0;
    an::HelperAnswer answer;
    try {
        if (mode == "probe") {
            answer.probe = an::probe_file(shown_path, fs_path, shown_opens);
            answer.kind = an::HelperAnswer::Kind::Probe;
        } else {
            answer.text = an::text_report(shown_path, fs_path, shown_opens);
            answer.kind = an::HelperAnswer::Kind::Report;
        }
    } catch (const an::ProbeError &e) {
        answer.kind = an::HelperAnswer::Kind::Failure;
        answer.text = e.what();
    }
    return write_all(channel, an::encode_answer(answer)) ? 0 : 3;
}
