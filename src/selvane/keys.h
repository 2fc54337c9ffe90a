// Non-blocking key reader of the menus: one key press per call, named in one
// vocabulary for Windows consoles and POSIX terminals.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace core::selvane {

namespace py = pybind11;

// Whether the Windows rules apply: the host reports the platform "win32".
// Asked at each call; the Windows reader goes through the host's msvcrt.
bool windows_console();

// KeyReader.get_key: a key name, a character, the empty text, or None.
py::object get_key();

// One poll of KeyReader.get_key as the module holds it now, so that a
// reader put in its place (a subclass, a scripted one) drives the menus.
py::object poll_key();

// While one lives, standard input (when it is a terminal) stays without line
// buffering and without echo, with signals kept: keys typed between two polls
// wait in the terminal's own queue, unread and unshown, until a poll takes
// them one by one. The saved attributes come back with TCSADRAIN when the
// last session ends, whatever way it ends.
class KeySession {
public:
    KeySession();
    ~KeySession();
    KeySession(const KeySession &) = delete;
    KeySession &operator=(const KeySession &) = delete;

private:
    bool active_ = false;
};

// The non-interactive test, made afresh at each call: the module setting
// NON_INTERACTIVE (a host that must never wait for a key sets it), a
// non-empty PYTEST_CURRENT_TEST in the environment, or no terminal on
// standard input.
bool non_interactive();

// Whether standard input is a terminal; a closed or broken stream is none.
bool stdin_is_terminal();

}  // namespace core::selvane
