// Ctrl+C ends the work, whatever Python and the output are doing when it comes.
#pragma once

namespace core {

// Armed once per process, by the program that owns it (the launcher):
// - an interruption that Python raised inside a finalizer (a connection pool
//   closed by the garbage collector, a hook run around a fork) is reported
//   there as ignored; it is raised again in the main thread's next step;
// - every Ctrl+C or SIGTERM that Python handles is also seen outside the
//   interpreter: a thread of its own gives up standard output or error once
//   they take nothing for 2 s, so a main thread blocked writing to a pipe
//   nobody reads (the signal landed on another thread, or just before the
//   write began, so the write was never interrupted) wakes up and stops.
void guard_interrupts();

}  // namespace core
