// Paths between Python and plain C++: a pathlib.Path (or anything that makes
// one) on one side, the file-system bytes on the other, so that undecodable
// names cross unchanged both ways. The plain rules work on the bytes
// (std::filesystem::path, core::files); bindings convert at the boundary:
//   std::string native = core::paths::native(record["mkv"]);   // os.fsencode(Path(x))
//   py::object path = core::paths::make_path(native);          // Path(os.fsdecode(b))
//   std::string where = core::paths::resolved_native(input);   // Path(x).resolve(), as bytes
// The plain resolved form of a path already in bytes is core::files::resolved.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>
#include <string_view>

namespace core::paths {

namespace py = pybind11;

// pathlib.Path.
const py::object &path_class();

// The bytes of Path(path_like) as os.fsencode gives them; bytes stay as given.
std::string native(py::handle path_like);
// native() of each item of an iterable of paths, in order.
std::vector<std::string> natives(py::handle path_likes);
// os.fsencode of a str (a file name, a suffix): its bytes on disk.
std::string encoded(py::handle text);
// os.fsdecode of file-system bytes.
py::str text(std::string_view native);
// Path(os.fsdecode(native)).
py::object make_path(std::string_view native);

// Path(path_like).resolve(): absolute, links and ".." followed.
py::object resolved(py::handle path_like);
std::string resolved_native(py::handle path_like);

}  // namespace core::paths
