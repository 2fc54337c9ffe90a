#include "analyzer/mediainfo_helper.h"

#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/module_init.h"

#include "analyzer/helper_session.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>

namespace py = pybind11;
using namespace pybind11::literals;

namespace core::analyzer {

namespace {

// MediaInfo's texts come from the file's own tags: bytes that are not UTF-8
// become U+FFFD, as the host's "replace" decoding makes them.
void make_valid_utf8(std::string &text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return;
    py::str decoded = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!decoded) throw py::error_already_set();
    text = decoded.cast<std::string>();
}

void make_valid_utf8(Fields &fields) {
    Fields clean;
    for (const auto &[key, text] : fields) {
        std::string name = key, value = text;
        make_valid_utf8(name);
        make_valid_utf8(value);
        clean.insert_or_assign(std::move(name), std::move(value));
    }
    fields = std::move(clean);
}

void make_valid_utf8(HelperAnswer &answer) {
    make_valid_utf8(answer.text);
    make_valid_utf8(answer.probe.general);
    for (auto *streams : {&answer.probe.video, &answer.probe.audio, &answer.probe.text})
        for (Fields &fields : *streams) make_valid_utf8(fields);
}

std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

// One helper for the whole process, asked by one thread at a time.
HelperSession &session() {
    static auto *kept = new HelperSession();
    return *kept;
}

// A fork's child starts with a fresh gate: the parent's may be held by a
// thread the child does not have.
std::timed_mutex *gate_ = nullptr;

std::timed_mutex &gate() {
    static const bool registered = [] {
        gate_ = new std::timed_mutex();
        pthread_atfork(nullptr, nullptr, [] { gate_ = new std::timed_mutex(); });
        return true;
    }();
    (void)registered;
    return *gate_;
}

// Asks the session with the GIL released, so that other threads run while
// MediaInfo works; Ctrl+C is looked for every tenth of a second, also while
// another thread's file is being analysed.
HelperSession::Result ask_session(const std::string &program, const std::string &request,
                                  double seconds) {
    py::gil_scoped_release unlocked;
    std::unique_lock<std::timed_mutex> turn(gate(), std::defer_lock);
    while (!turn.try_lock_for(std::chrono::milliseconds(100))) {
        if (core::signalled_unlocked()) return HelperSession::Result{HelperSession::Outcome::Interrupted, {}, 0, 0};
    }
    return session().ask(program, request, seconds, &core::signalled_unlocked);
}

}  // namespace

HelperAnswer ask_mediainfo(const char *mode, const HelperTarget &target) {
    const double seconds = args::real(module_attr("MEDIAINFO_TIMEOUT_SEC"), "MEDIAINFO_TIMEOUT_SEC");
    // Beyond some thirty years the limit is none at all; not a number gives no time.
    const double limit = seconds > 1e9 ? 1e9 : seconds > 0 ? seconds : 0.0;
    py::object helper = module_attr("_MEDIAINFO_HELPER");
    const std::string program = py::module_::import("os").attr("fsencode")(helper).cast<std::string>();
    HelperRequest request;
    request.mode = mode;
    request.limit_ms = static_cast<long long>(std::ceil(limit * 1000));
    request.fs = target.fs;
    request.shown = target.shown;
    request.shown_opens = target.shown_opens;
    const HelperSession::Result result = ask_session(program, encode_request(request), limit);
    switch (result.outcome) {
        case HelperSession::Outcome::Answer: break;
        case HelperSession::Outcome::Unstartable:
            throw FileError(result.error, program,
                            "Programme d'analyse MediaInfo inutilisable : " +
                                py::str(helper).cast<std::string>() + " (" + french_reason(result.error) + ")");
        case HelperSession::Outcome::Timeout:
            throw ValueError("MediaInfo ne répond plus après " + seconds_text(seconds) +
                             " s sur le fichier : " + target.shown);
        case HelperSession::Outcome::Crashed:
            throw ValueError("MediaInfo s'est arrêté brutalement (signal " + std::to_string(result.signal) +
                             ") sur le fichier : " + target.shown);
        case HelperSession::Outcome::Garbled:
            throw ValueError("Réponse illisible de MediaInfo pour le fichier : " + target.shown);
        case HelperSession::Outcome::Interrupted: throw py::error_already_set();
    }
    std::optional<HelperAnswer> answer = decode_answer(result.message);
    if (!answer) throw ValueError("Réponse illisible de MediaInfo pour le fichier : " + target.shown);
    make_valid_utf8(*answer);
    if (answer->kind == HelperAnswer::Kind::Failure) throw ValueError(answer->text);
    const auto wanted = std::string(mode) == "probe" ? HelperAnswer::Kind::Probe : HelperAnswer::Kind::Report;
    if (answer->kind != wanted)
        throw ValueError("Réponse illisible de MediaInfo pour le fichier : " + target.shown);
    return std::move(*answer);
}

long long mediainfo_helper_pid() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::timed_mutex> turn(gate());
    return session().pid();
}

}  // namespace core::analyzer
