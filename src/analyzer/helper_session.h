// The MediaInfo helper process (helper/main.cpp) as the analyser keeps it:
// started once, then asked about one file after another on one stream, so
// that a file costs MediaInfo's work and not a process start. Plain C++.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace core::analyzer {

class HelperSession {
public:
    enum class Outcome {
        Answer,       // `message` holds the helper's answer
        Unstartable,  // the program could not be started (`error` is the errno)
        Timeout,      // no answer within the time limit
        Crashed,      // a signal killed the helper (`signal`)
        Garbled,      // it wrote something that is not one whole answer, or exited
        Interrupted,  // `interrupted` said to stop
    };
    struct Result {
        Outcome outcome = Outcome::Garbled;
        std::string message;
        int error = 0;
        int signal = 0;
    };

    // Sends one framed request to the helper running `program`, starting it
    // first when none runs (or another program does), and waits up to
    // `seconds` for its answer. `interrupted` is asked every tenth of a
    // second while waiting. Unless the answer came, the helper is killed and
    // reaped: the next request starts a fresh one. Not thread-safe: callers
    // take turns.
    Result ask(const std::string &program, const std::string &request, double seconds,
               const std::function<bool()> &interrupted);

    // The running helper's process id, 0 when none runs.
    pid_t pid();

private:
    bool start(const std::string &program, int &error);
    bool alive();
    void stop();
    void forget_inherited();
    Result end_with(Outcome outcome, int signal = 0);

    pid_t pid_ = 0;
    pid_t owner_ = 0;  // the process that started it: a fork's child must not share it
    int stream_ = -1;
    std::string program_;
};

}  // namespace core::analyzer
