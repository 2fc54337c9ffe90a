#include "analyzer/mediainfo_helper.h"

#include "common/args.h"
#include "common/errors.h"
#include "common/module_init.h"

#include <sstream>

namespace py = pybind11;
using namespace pybind11::literals;

namespace core::analyzer {

namespace {

// MediaInfo's texts come from the file's own tags: bytes that are not UTF-8
// become U+FFFD, as the host's "replace" decoding makes them.
void make_valid_utf8(std::string &text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return;
    py::str decoded = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!decoded) throw py::error_already_set();
    text = decoded.cast<std::string>();
}

void make_valid_utf8(Fields &fields) {
    Fields clean;
    for (const auto &[key, text] : fields) {
        std::string name = key, value = text;
        make_valid_utf8(name);
        make_valid_utf8(value);
        clean.insert_or_assign(std::move(name), std::move(value));
    }
    fields = std::move(clean);
}

void make_valid_utf8(HelperAnswer &answer) {
    make_valid_utf8(answer.text);
    make_valid_utf8(answer.probe.general);
    for (auto *streams : {&answer.probe.video, &answer.probe.audio, &answer.probe.text})
        for (Fields &fields : *streams) make_valid_utf8(fields);
}

std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

}  // namespace

HelperAnswer ask_mediainfo(const char *mode, const HelperTarget &target) {
    const double seconds = args::real(module_attr("MEDIAINFO_TIMEOUT_SEC"), "MEDIAINFO_TIMEOUT_SEC");
    py::object helper = module_attr("_MEDIAINFO_HELPER");
    py::module_ subprocess = py::module_::import("subprocess");
    py::list argv;
    for (py::object item :
         {helper, py::object(py::bytes(mode)), py::object(py::bytes(seconds_text(seconds))),
          py::object(py::bytes(target.fs)), py::object(py::bytes(target.shown)),
          py::object(py::bytes(target.shown_opens ? "1" : "0"))})
        argv.append(item);
    py::object completed;
    try {
        completed = subprocess.attr("run")(argv, "stdin"_a = subprocess.attr("DEVNULL"),
                                           "stdout"_a = subprocess.attr("PIPE"),
                                           "stderr"_a = subprocess.attr("DEVNULL"),
                                           "timeout"_a = seconds);
    } catch (py::error_already_set &e) {
        // run() has killed and reaped the helper before raising.
        if (e.matches(subprocess.attr("TimeoutExpired")))
            throw ValueError("MediaInfo ne répond plus après " + seconds_text(seconds) +
                             " s sur le fichier : " + target.shown);
        if (e.matches(PyExc_OSError)) {
            py::object code = e.value().attr("errno");
            const int errno_value = code.is_none() ? 0 : code.cast<int>();
            throw FileError(errno_value, py::module_::import("os").attr("fsencode")(helper).cast<std::string>(),
                            "Programme d'analyse MediaInfo inutilisable : " +
                                py::str(helper).cast<std::string>() + " (" + french_reason(errno_value) + ")");
        }
        throw;
    }
    const int status = completed.attr("returncode").cast<int>();
    if (status < 0)
        throw ValueError("MediaInfo s'est arrêté brutalement (signal " + std::to_string(-status) +
                         ") sur le fichier : " + target.shown);
    std::string wire = completed.attr("stdout").cast<std::string>();
    std::optional<HelperAnswer> answer;
    if (status == 0) answer = decode_answer(wire);
    if (!answer) throw ValueError("Réponse illisible de MediaInfo pour le fichier : " + target.shown);
    make_valid_utf8(*answer);
    if (answer->kind == HelperAnswer::Kind::Failure) throw ValueError(answer->text);
    const auto wanted = std::string(mode) == "probe" ? HelperAnswer::Kind::Probe : HelperAnswer::Kind::Report;
    if (answer->kind != wanted)
        throw ValueError("Réponse illisible de MediaInfo pour le fichier : " + target.shown);
    return std::move(*answer);
}

}  // namespace core::analyzer
