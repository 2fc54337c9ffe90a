#include "common/interrupts.h"

#include "common/console.h"

#include <pybind11/pybind11.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
int interrupt_pipe[2] = {-1, -1};
struct sigaction interpreter_handler {};

extern "C" void on_interrupt(int signum, siginfo_t *info, void *context) {
    const int saved = errno;
    if ((interpreter_handler.sa_flags & SA_SIGINFO) != 0)
        interpreter_handler.sa_sigaction(signum, info, context);
    else
        interpreter_handler.sa_handler(signum);
    const char byte = 1;
    (void)!::write(interrupt_pipe[1], &byte, 1);
    errno = saved;
}

void watch_output_after_interrupts() {
    for (;;) {
        char bytes[64];
        const ssize_t got = ::read(interrupt_pipe[0], bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        give_up_stalled_streams();
    }
}

void watch_interrupts_outside_the_interpreter() {
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0) return;
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL);
    if (!handled) return;
    if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) return;
    // A signal handler never waits: a full pipe already holds the news.
    ::fcntl(interrupt_pipe[1], F_SETFL, O_NONBLOCK);
    // The watching thread takes no signal itself: Ctrl+C is for the main thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(watch_output_after_interrupts).detach();
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    interpreter_handler = current;
    struct sigaction chained = current;
    chained.sa_sigaction = &on_interrupt;
    chained.sa_flags = current.sa_flags | SA_SIGINFO;
    ::sigaction(SIGINT, &chained, nullptr);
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
