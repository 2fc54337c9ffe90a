/*
 * Maps a folder's normalised path to an open descriptor in a dict stored as an attribute of the
 * Python package, so separately built modules see the same entries. The constructor adds an entry,
 * the destructor takes it out, and a writer looks up its file's parent between the two. Both sides
 * pass through the same normalisation, or the keys would not meet.
 */
#include "common/held_writes.h"

#include <fcntl.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <filesystem>

#include "common/binding.h"
#include "common/errors.h"

namespace core::paths {

namespace py = pybind11;

namespace {

// The table: the folder's absolute, normalised path (bytes) to the
// descriptor its HeldForWrites owns.
py::dict table() {
    py::module_ package = py::module_::import("core");
    constexpr const char *kName = "_folders_held_for_writes";
    if (!core::has_attr(package, kName)) package.attr(kName) = py::dict();
    return package.attr(kName);
}

std::string normal(const std::string &path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored).lexically_normal();
    // A trailing slash leaves an empty filename: "/r/a/" becomes "/r/a", while "/" stays.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute.native();
}

}  // namespace

HeldForWrites::HeldForWrites(const std::string &folder, int fd)
    : key_(normal(folder)), own_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    if (own_.fd < 0) throw core::FileError(errno, folder);
    table()[py::bytes(key_)] = own_.fd;
}

HeldForWrites::~HeldForWrites() {
    py::gil_scoped_acquire held;
    try {
        py::dict folders = table();
        const py::bytes key(key_);
        // A later holder of the same folder replaces the entry; the earlier one must not delete
        // it.
        if (folders.contains(key) && folders[key].cast<int>() == own_.fd && PyDict_DelItem(folders.ptr(), key.ptr()) != 0)
            PyErr_Clear();
    } catch (...) {
        // The table cannot be reached (the interpreter is going): it goes with it.
    }
}

PlaceToWrite place_to_write(const std::string &path) {
    const std::filesystem::path where(normal(path));
    const py::bytes key(where.parent_path().native());
    py::dict folders = table();
    // Only the immediate parent counts: with "/r" held, "/r/sub/x" goes by path.
    if (!folders.contains(key)) return {{}, core::files::at_path(path)};
    PlaceToWrite to;
    // Duplicated so the result stays usable after the holder ends.
    to.held = core::files::Descriptor{::fcntl(folders[key].cast<int>(), F_DUPFD_CLOEXEC, 0)};
    if (to.held.fd < 0) throw core::FileError(errno, path);
    to.place = {to.held.fd, where.filename().native(), path};
    return to;
}

}  // namespace core::paths
