// How the autopilot reports a failed handover: logged, printed and counted
// once for each state of its files, with the time of the next try.
#include "common/args.h"
#include "common/console.h"
#include "common/palette.h"
#include "watcher/autopilot.h"
#include "watcher/folder_watcher.h"
#include "watcher/retry.h"
#include "watcher/watcher_py.h"

namespace core::watcher {

using namespace core::palette;

namespace {

// Read at each failure, so that a change of the module attributes applies at once.
RetryDelays retry_delays() {
    return {args::real(module_attr("FAILURE_RETRY_SECONDS"), "FAILURE_RETRY_SECONDS"),
            args::real(module_attr("FAILURE_RETRY_MAX_SECONDS"), "FAILURE_RETRY_MAX_SECONDS")};
}

}  // namespace

void report_failure(py::handle watcher, LoopState &loop, const py::list &files, Handover how, py::handle name,
                    const py::error_already_set &error, double at) {
    const FailureNews news = loop.failed.failed(paths::natives(files), at, retry_delays());
    if (!news.new_state) {
        print_line(same_failure_line(news, files.size() > 1));
        return;
    }
    const HandoverTexts &texts = texts_of(how);
    // The launcher reads the count after start() to choose its exit status.
    watcher.attr("failures") = py::int_(watcher.attr("failures").cast<long long>() + 1);
    log_while_handling(watcher, concat({py::str(texts.failure_log), py::str(name)}), error,
                       retry_statement(news, files.size() > 1));
    print_line(concat(
        {py::str("  "), bold(C_RED, concat({py::str(texts.failure_screen), shown(error.value())})), py::str("\n")}));
}

}  // namespace core::watcher
