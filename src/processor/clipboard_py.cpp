// _copy_to_clipboard: the text on the system clipboard through the platform's command.
#include "common/args.h"
#include "common/binding.h"
#include "processor/bindings.h"
#include "processor/clipboard.h"
#include "processor/processor.h"

#include <pybind11/stl.h>

namespace core::processor {

using namespace pybind11::literals;

namespace {

bool copy_text(py::handle text) {
    py::str checked = core::args::text_object(text, "text");
    if (py::len(checked) == 0) return false;
    bool copied = false;
    core::ordinary_error_of([&] {
        std::optional<ClipboardCommand> command = clipboard_command(&on_path);
        if (!command) return;
        py::bytes data = checked.attr("encode")(command->utf16le ? "utf-16-le" : "utf-8");
        py::module_ subprocess = py::module_::import("subprocess");
        py::object args = command->through_shell ? py::object(py::str(command->argv.front()))
                                                 : py::object(py::cast(command->argv));
        py::object child = subprocess.attr("Popen")(args, "stdin"_a = subprocess.attr("PIPE"),
                                                    "shell"_a = command->through_shell);
        // communicate() writes, closes the pipe and waits; a child that
        // stops reading early is no error.
        child.attr("communicate")(data);
        copied = true;
    });
    return copied;
}

}  // namespace

void bind_clipboard(py::module_ &m) {
    m.def("_copy_to_clipboard", &copy_text, py::arg("text"),
          "Puts the text on the system clipboard; True once a clipboard command ran.");
}

}  // namespace core::processor
