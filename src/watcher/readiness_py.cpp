#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "watcher/clustering.h"
#include "watcher/folder_watcher.h"
#include "watcher/tree.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

namespace {

using namespace pybind11::literals;

// A plain, non-exclusive open for reading and a one-byte read: false when
// the system refuses (a download tool holding the file, no permission).
bool opens_for_reading(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    ssize_t got;
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got >= 0;
}

// The size of every file, in order; none when any cannot be read.
std::optional<std::vector<long long>> sizes_of(const std::vector<std::string> &paths) {
    std::vector<long long> sizes;
    for (const std::string &path : paths) {
        const std::optional<long long> size = file_size(path);
        if (!size) return std::nullopt;
        sizes.push_back(*size);
    }
    return sizes;
}

void sleep_seconds(double seconds) { py::module_::import("time").attr("sleep")(seconds); }

py::object are_files_ready(py::object, py::object file_paths, py::object wait_interval) {
    py::list files = args::list(file_paths, "file_paths");
    const double wait = args::real(wait_interval, "wait_interval");
    if (files.empty()) return py::bool_(false);
    std::vector<std::string> paths;
    for (py::handle file : files) {
        const std::string path = native_path(file);
        // A name holding a NUL byte names no file.
        if (path.find('\0') != std::string::npos || !exists(path)) return py::bool_(false);
        if (ends_with_any(name_of(path), download_temp_suffixes())) return py::bool_(false);
        if (!opens_for_reading(path)) return py::bool_(false);
        paths.push_back(path);
    }
    const std::optional<std::vector<long long>> before = sizes_of(paths);
    if (!before) return py::bool_(false);
    for (long long size : *before)
        if (size == 0) return py::bool_(false);
    sleep_seconds(wait);
    const std::optional<std::vector<long long>> after = sizes_of(paths);
    return py::bool_(after && *after == *before);
}

py::object is_file_ready(py::object self, py::object file_path, py::object wait_interval) {
    const double wait = args::real(wait_interval, "wait_interval");
    py::list one;
    one.append(file_path);
    return self.attr("are_files_ready")(one, "wait_interval"_a = wait);
}

py::object is_directory_ready(py::object self, py::object dir_path, py::object wait_interval) {
    const double wait = args::real(wait_interval, "wait_interval");
    try {
        const std::set<std::string> extensions = text_members(self.attr("valid_extensions"));
        py::list videos;
        walk_sorted(native_path(dir_path), [&](const WalkEntry &entry) {
            if (!is_regular_file(entry.path, entry.kind)) return;
            const std::optional<std::string> suffix = lower_suffix(entry.name);
            if (suffix && extensions.count(*suffix)) videos.append(make_path(entry.path));
        });
        if (videos.empty()) return py::bool_(false);
        return py::bool_(PyObject_IsTrue(
                             self.attr("are_files_ready")(videos, "wait_interval"_a = wait).ptr()) == 1);
    } catch (...) {
        py::error_already_set error = current_error();
        if (!is_ordinary(error)) throw error;
        return py::bool_(false);
    }
}

}  // namespace

void add_readiness_operations(WatcherClass &cls) {
    cls.def("are_files_ready", &are_files_ready, py::arg("file_paths"), py::arg("wait_interval") = 0.5);
    cls.def("is_file_ready", &is_file_ready, py::arg("file_path"), py::arg("wait_interval") = 0.5);
    cls.def("is_directory_ready", &is_directory_ready, py::arg("dir_path"), py::arg("wait_interval") = 0.5);
}

}  // namespace core::watcher
