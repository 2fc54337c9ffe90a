#include "common/interrupts.h"

#include "common/console.h"

#include <pybind11/pybind11.h>

#include <csignal>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#endif

namespace py = pybind11;

namespace core {

namespace {

// Called by Python with the report of an error it could not raise. Written in
// C++ on purpose: Python code run here would take the interruption set below
// at its first step, and lose it again.
void keep_interruptions(py::object previous, py::handle unraisable) {
    const py::object type = unraisable.attr("exc_type");
    if (!PyType_Check(type.ptr()) || PyObject_IsSubclass(type.ptr(), PyExc_KeyboardInterrupt) != 1) {
        previous(unraisable);
        return;
    }
    // SIGINT ignored (started in the background): the SIGTERM handler of the
    // launcher is what raised it.
    py::object getsignal = py::module_::import("signal").attr("getsignal");
    for (const int signum : {SIGINT, SIGTERM}) {
        if (PyCallable_Check(getsignal(signum).ptr())) {
            PyErr_SetInterruptEx(signum);
            return;
        }
    }
}

#ifndef _WIN32
// Python's own signal handler writes the number of each signal it takes to
// this pipe, in whichever thread the signal lands, and for a handler set
// later (the launcher's SIGTERM) too.
int wakeup_pipe[2] = {-1, -1};

void watch_output_after_interrupts() {
    for (;;) {
        unsigned char signals[64];
        const ssize_t got = ::read(wakeup_pipe[0], signals, sizeof signals);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (std::any_of(signals, signals + got, [](unsigned char signum) {
                return signum == SIGINT || signum == SIGTERM;
            }))
            give_up_stalled_streams();
    }
}

void watch_interrupts_outside_the_interpreter() {
    if (::pipe2(wakeup_pipe, O_CLOEXEC) != 0) return;
    // The handler never waits: a full pipe already holds the news.
    ::fcntl(wakeup_pipe[1], F_SETFL, O_NONBLOCK);
    const auto give_back = [] {
        ::close(wakeup_pipe[0]);
        ::close(wakeup_pipe[1]);
    };
    // Refused outside the main thread; another wake-up descriptor (an event loop's) is left in place.
    try {
        py::module_ signal = py::module_::import("signal");
        const int before =
            py::int_(signal.attr("set_wakeup_fd")(wakeup_pipe[1], py::arg("warn_on_full_buffer") = false))
                .cast<int>();
        if (before != -1) {
            signal.attr("set_wakeup_fd")(before);
            give_back();
            return;
        }
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_ValueError)) throw;
        give_back();
        return;
    }
    // The watching thread takes no signal itself.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(watch_output_after_interrupts).detach();
    } catch (const std::system_error &) {
        // Without its reader the pipe fills and the handler's writes fail quietly.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
#endif

}  // namespace

void guard_interrupts() {
    static bool armed = false;
    if (armed) return;
    armed = true;
    py::module_ sys = py::module_::import("sys");
    py::object previous = sys.attr("unraisablehook");
    sys.attr("unraisablehook") = py::cpp_function(
        [previous](py::handle unraisable) { keep_interruptions(previous, unraisable); }, py::arg("unraisable"));
#ifndef _WIN32
    watch_interrupts_outside_the_interpreter();
#endif
}

}  // namespace core
