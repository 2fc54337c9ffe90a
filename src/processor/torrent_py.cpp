// The progress displays and the torrent built behind its hashing display.
#include "processor/processor.h"

namespace core::processor {

using namespace pybind11::literals;

py::object text_column(const std::string &template_text) {
    return module_attr("TextColumn")(template_text);
}

py::object progress_display(const py::list &columns) {
    return module_attr("Progress")(*columns, "console"_a = console(), "transient"_a = false);
}

namespace {

// The display closed; `after_error`: an error is on its way, which a failure
// here must not replace. Ctrl+C while the close waits on a refresh blocked
// by output that nobody reads gives that output up, and the display is
// closed all the same (it would otherwise keep standard error to itself).
void close_display(const py::object &progress, bool after_error) {
    try {
        progress.attr("__exit__")(py::none(), py::none(), py::none());
    } catch (py::error_already_set &error) {
        if (error.matches(PyExc_KeyboardInterrupt)) {
            core::give_up_stalled_output();
            try {
                progress.attr("__exit__")(py::none(), py::none(), py::none());
            } catch (py::error_already_set &) {
                // The interruption is the error that matters.
            }
        }
        if (!after_error) throw;
    }
}

}  // namespace

void within_display(const py::object &progress, const std::function<void()> &work) {
    progress.attr("__enter__")();
    try {
        work();
    } catch (py::error_already_set &error) {
        // Ctrl+C: a refresh blocked on output that nobody reads must not hold the close back.
        if (error.matches(PyExc_KeyboardInterrupt)) core::give_up_stalled_output();
        close_display(progress, true);
        throw;
    } catch (...) {
        close_display(progress, true);
        throw;
    }
    close_display(progress, false);
}

namespace {

void hash_with_display(py::handle processor, py::handle content, py::handle output,
                       py::handle comment, const HashingDisplay &display) {
    py::list columns;
    columns.append(text_column(display.description_column));
    columns.append(bar_column(display.bar_width));
    columns.append(text_column(display.percentage_column));
    columns.append(text_column(display.counter_column));
    columns.append(module_attr("TimeRemainingColumn")());
    py::object progress = progress_display(columns);
    within_display(progress, [&] {
        py::object task = progress.attr("add_task")(display.task_description, "total"_a = 100);
        py::cpp_function callback(
            [progress, task](py::object, py::object, py::object done, py::object total) {
                progress.attr("update")(task, "total"_a = total, "completed"_a = done);
            },
            py::name(display.callback_name), py::arg("tor"), py::arg("filepath"), py::arg("done"),
            py::arg("total"));
        processor.attr("seedlo").attr("create_torrent")(
            "file_or_dir_path"_a = content, "output_torrent_path"_a = output, "comment"_a = comment,
            "callback"_a = callback);
    });
}

}  // namespace

void create_torrent_with_progress(py::handle processor, py::handle content, py::handle output,
                                  py::handle comment, const HashingDisplay &display) {
    // Any ordinary failure, of the display or of the builder, leads to the second attempt.
    if (!core::ordinary_error_of([&] { hash_with_display(processor, content, output, comment, display); }))
        return;
    processor.attr("seedlo").attr("create_torrent")("file_or_dir_path"_a = content,
                                                    "output_torrent_path"_a = output,
                                                    "comment"_a = comment);
}

}  // namespace core::processor
