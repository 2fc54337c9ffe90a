/*
 * Turns a path given from Python into a checked pathlib.Path, and binds those checks as functions
 * of the module. A path is resolved, handed to a plain rule that throws to refuse it, and given
 * back only once the rule has returned. A path below a given arrival folder takes another way: it
 * is made absolute and normalised as text, then checked beneath that folder. The season folder
 * check builds on the folder check and adds the search for videos.
 */
#include "processor/input_py.h"

#include "common/args.h"
#include "common/beneath.h"
#include "common/errors.h"
#include "common/py_paths.h"
#include "processor/input.h"
#include "processor/season_pack.h"

namespace core::processor {

namespace {

// The rule is run on the resolved path and that same object is returned, so the caller works on
// what was checked, and the messages show the resolved path rather than the text given.
template <typename Check>
py::object checked(py::handle value, const char *param, Check check) {
    py::object fs = core::args::fs_path(value, param);
    py::object resolved = core::paths::resolved(core::paths::make_path(core::paths::native(fs)));
    check(core::paths::native(resolved), core::args::display_text(py::str(resolved)));
    return resolved;
}

}  // namespace

py::object checked_input(py::handle value, const char *param, const std::filesystem::path &beneath) {
    if (!beneath.empty()) {
        namespace fs = std::filesystem;
        const fs::path given = core::paths::native(core::args::fs_path(value, param));
        std::error_code ignored;
        // Both paths are normalised as text before they are compared: with /in as the folder,
        // /in/a/../b.mkv becomes /in/b.mkv and stays below it, while /in/../x.mkv becomes /x.mkv
        // and falls through to the resolving check.
        const fs::path lexical = fs::absolute(given, ignored).lexically_normal();
        const fs::path folder = fs::absolute(beneath, ignored).lexically_normal();
        if (core::files::lies_beneath(lexical.native(), folder.native())) {
            // Below a folder another user may write, the path is taken as it is written, never
            // through a link: resolving it would follow whatever was swapped in on the way.
            py::object path = core::paths::make_path(lexical.native());
            check_input_file_beneath(folder, lexical, core::args::display_text(py::str(path)));
            return path;
        }
    }
    return checked(value, param, check_input_file);
}

py::object checked_input_folder(py::handle value, const char *param) {
    return checked(value, param, check_input_folder);
}

void bind_input_check(py::module_ &m) {
    m.def(
        "check_input_file",
        [](py::object path, py::object beneath) {
            // None becomes an empty path, which checked_input takes as no arrival folder at all.
            return checked_input(path, "path",
                                 beneath.is_none() ? std::filesystem::path()
                                                   : std::filesystem::path(core::paths::native(
                                                         core::args::fs_path(beneath, "beneath"))));
        },
        py::arg("path"), py::arg("beneath") = py::none(),
        "The resolved path of a video a release can be made from; refuses a missing path, one that "
        "is not an ordinary file and an unsupported container, with the processor's French errors. "
        "A path below `beneath` (an arrival folder another user may write) is kept as written and "
        "refused when a link lies on its way.");
    m.def("check_input_folder", [](py::object path) { return checked_input_folder(path, "path"); },
          py::arg("path"),
          "The resolved path of a folder of episodes; refuses a missing path and one that is not a "
          "folder, with the processor's French errors.");
    m.def(
        "check_season_folder",
        [](py::object path) {
            // The folder check comes first, so a missing path or a plain file gets its own message
            // and not the one about an empty folder.
            py::object folder = checked_input_folder(path, "path");
            if (collect_videos_below(core::paths::native(folder)).videos.empty())
                throw core::FileError(ENOENT, core::paths::native(folder),
                                      "Aucun fichier vidéo trouvé à traiter dans " +
                                          core::args::display_text(py::str(folder)));
            return folder;
        },
        py::arg("path"),
        "check_input_folder, and a folder that holds no video to pack (samples aside) is refused too.");
    m.def("french_reason", [](int code) { return std::string(core::french_reason(code)); }, py::arg("code"),
          "The French wording of an errno value, as the package's errors give it.");
}

}  // namespace core::processor
