// Non-blocking key reader of the menus: one key press per call, named in one
// vocabulary for Windows consoles and POSIX terminals.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace core::selvane {

namespace py = pybind11;

// POSIX: the name of ESC followed by `tail` ("[A" -> "up"); none when the
// sequence is not one of ours (the caller reports "escape").
std::optional<std::string> posix_sequence_name(std::string_view tail);
// POSIX: the two characters after ESC that announce a third ("[5", "[6", "[1", "[4").
bool posix_sequence_needs_third(std::string_view two);
// POSIX: enter, backspace, tab and space; none for any other character.
std::optional<std::string> posix_plain_name(std::string_view ch);
// Windows: the scan code after a 0x00/0xE0 prefix ('H' -> "up"); none for
// function keys, insert and the like.
std::optional<std::string> windows_special_name(int scan);
// Windows: enter, escape, backspace, tab and space by their byte.
std::optional<std::string> windows_plain_name(int byte);

// Whether the Windows rules apply: the host reports the platform "win32".
// Asked at each call; the Windows reader goes through the host's msvcrt.
bool windows_console();

// KeyReader.get_key: a key name, a character, the empty text, or None.
py::object get_key();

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

// The non-interactive test, made afresh at each call.
bool non_interactive();

// Whether standard input is a terminal; a closed or broken stream is none.
bool stdin_is_terminal();

}  // namespace core::selvane
