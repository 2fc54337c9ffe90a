/*
 * Binds the torrent builder to Python. create_torrent checks its arguments, scans the target,
 * hashes it on worker threads while reporting to a callback, confirms that the files did not
 * change, and only then writes the result. Long native steps run with the GIL released and touch
 * no Python object; the callback runs with it held. The settings come from a Seedlo object, and
 * the callback receives a read-only Torrent.
 */
#include <pybind11/pybind11.h>

#include <chrono>
#include <ctime>

#include "common/args.h"
#include "common/binding.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/held_writes.h"
#include "common/module_init.h"
#include "common/py_paths.h"
#include "seedlo/torrent.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// The settings that successive create_torrent calls share; Python can read them but not set them.
struct Seedlo {
    std::string announce_url;
    std::string source;
    std::string created_by;
};

// The torrent being built, as the progress callback sees it.
struct TorrentView {
    py::object path;  // texts that may carry undecodable file-name bytes
    py::object name;
    std::string announce_url;
    std::optional<core::args::CarriedText> comment;  // may be made from a file name
    std::string source;
    std::string created_by;
    int64_t piece_size = 0;
    py::object creation_date;
    int64_t size = 0;
    int64_t pieces = 0;
    int threads = 0;
};

// A path argument (text or path object), made absolute with links resolved.
py::str resolved_path(py::handle value, const char *param) {
    py::object text = core::args::fs_path(value, param);
    // Names are text here: bytes paths are refused.
    if (!PyUnicode_Check(text.ptr())) core::args::refuse(param, "str or os.PathLike", text);
    // realpath does not require the path to exist, which an output file yet to be written relies
    // on.
    return py::module_::import("os.path").attr("realpath")(text);
}

py::object create_torrent(const Seedlo &self, py::object target_arg, py::object output_arg,
                          py::object comment_arg, py::object callback) {
    std::optional<core::args::CarriedText> comment = core::args::optional_carried_text(comment_arg, "comment");
    // Undecodable bytes of a release name go into the torrent as they were;
    // a text that has no bytes is refused before any work.
    std::optional<std::string> comment_bytes;
    if (comment) comment_bytes = comment->bytes();
    // Checked early, since a wrong callback would otherwise fail only once hashing had begun.
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        core::args::refuse("callback", "callable", callback);
    py::str target = resolved_path(target_arg, "file_or_dir_path");
    py::str output = resolved_path(output_arg, "output_torrent_path");
    // An address made only of blanks counts as missing, as an empty one does.
    if (self.announce_url.find_first_not_of(" \t\r\n") == std::string::npos)
        throw core::ValueError(
            "Aucune URL d'annonce : renseignez « announce_url » dans config.yaml.");
    std::string target_raw = core::paths::encoded(target);
    std::string output_raw = core::paths::encoded(output);
    // In the folder of a release being made, through the folder its run holds,
    // as the path was given: resolving it would follow a link swapped in for the folder.
    core::paths::PlaceToWrite written = core::paths::place_to_write(core::paths::native(output_arg));
    // A negative descriptor means that no folder is held for this path, so the resolved output
    // path is used instead.
    if (written.held.fd < 0) written.place = core::files::at_path(output_raw);

    core::seedlo::Content content;
    bool output_is_content = false;
    {
        // Only byte strings and plain C++ values are used in this block. If a step throws, the GIL
        // is taken back while the block unwinds, before the error reaches Python.
        py::gil_scoped_release nogil;
        if (written.held.fd < 0) core::seedlo::create_folders(core::files::parent_of(output_raw));
        content = core::seedlo::scan(target_raw);
        // Must come between the scan and the test below: once the older torrent's other names have
        // left the content, writing over that torrent is allowed.
        core::seedlo::leave_out_torrent(output_raw, content);
        output_is_content = core::seedlo::is_part_of(output_raw, content);
    }
    // A .torrent path that links to the video would replace the video.
    if (output_is_content)
        throw core::ValueError(
            "Le chemin du .torrent désigne le contenu à partager : « " +
            py::bytes(output_raw).attr("decode")("utf-8", "replace").cast<std::string>() + " ».");

    TorrentView view;
    view.path = target;
    view.name = core::paths::text(content.name);
    view.announce_url = self.announce_url;
    view.comment = comment;
    view.source = self.source;
    view.created_by = self.created_by;
    // The size follows everything below the target, while the piece count further down follows
    // only the content. With 900 MiB of content and 200 MiB of side files, the 1100 MiB total
    // gives 2 MiB pieces, hence 450 of them.
    view.piece_size = core::seedlo::optimal_piece_size(content.total_size);
    // One clock reading serves both the callback's view and the written file, so the two dates
    // agree.
    std::time_t now = std::time(nullptr);
    view.creation_date = py::module_::import("datetime").attr("datetime").attr("fromtimestamp")(now);
    view.size = content.content_size;
    view.pieces = (content.content_size + view.piece_size - 1) / view.piece_size;
    py::object processors = py::module_::import("os").attr("cpu_count")();
    // cpu_count returns None when the number is unknown.
    view.threads = core::seedlo::hashing_threads(
        processors.is_none() ? std::nullopt : std::optional<long long>(processors.cast<long long>()));
    // The cast copies the view, and the same Python object is handed to each callback call.
    py::object torrent = py::cast(view);

    std::string digests;
    {
        // The hasher refers to content.files, so `content` must not change inside this block. Its
        // destructor joins the workers with the GIL held, which cannot deadlock because they never
        // ask for it.
        core::seedlo::PieceHasher hasher(content.files, view.piece_size, view.threads);
        int64_t seen = 0;
        // No file has this index, so the first report always fills in the path.
        size_t shown_file = SIZE_MAX;
        py::str shown_path;
        // Leaving this block by an exception stops the workers before anything is written.
        while (true) {
            int64_t done;
            {
                py::gil_scoped_release nogil;
                // The time limit hands control back even when a piece is slow, so the signal and
                // failure checks below keep running.
                done = hasher.wait(seen, std::chrono::milliseconds(100));
            }
            core::throw_if_signalled();
            // Needed on each turn: after a failure the count can stay below the total for good,
            // and this rethrow is what ends the loop.
            hasher.check();
            // Several pieces may finish during one wait. The callback then gets one call with the
            // latest count: from 3 to 6 done, it sees 6 only.
            if (done != seen) {
                seen = done;
                if (!callback.is_none()) {
                    size_t file = hasher.current_file();
                    // The path text is built again only when the file changes, not for each
                    // report.
                    if (file != shown_file) {
                        shown_file = file;
                        shown_path = core::paths::text(content.files[file].path);
                    }
                    callback(torrent, shown_path, done, hasher.piece_count());
                }
            }
            // The count seen, not a fresh one, so the last report always reaches the callback.
            if (done == hasher.piece_count()) break;
        }
        digests = hasher.digests();
    }
    {
        py::gil_scoped_release nogil;
        // Done after the last read and before the write, so a file altered during hashing leaves
        // no new torrent behind.
        core::seedlo::check_unchanged(content);
    }

    core::seedlo::Metainfo meta;
    meta.announce = self.announce_url;
    // The raw bytes go into the file, while the view keeps the text form.
    meta.comment = comment_bytes;
    meta.created_by = self.created_by;
    meta.creation_date = static_cast<int64_t>(now);
    meta.source = self.source;
    // Must be the size given to the hasher, or the digests would not match the pieces that readers
    // cut.
    meta.piece_size = view.piece_size;
    std::string data = core::seedlo::encode_metainfo(meta, content, digests);
    {
        py::gil_scoped_release nogil;
        // The announce URL holds the user's passkey: the file is the user's alone.
        core::files::write_over(written.place, data, 0600);
    }
    // The resolved path is returned, which may differ from the one passed in.
    return py::module_::import("pathlib").attr("Path")(output);
}

py::int_ calculate_optimal_piece_size(py::object total_bytes) {
    py::int_ total = core::args::integer_object(total_bytes, "total_bytes");
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(total.ptr(), &overflow);
    // -1 is both a valid value and the error mark, so only a pending Python error tells them
    // apart.
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Integers beyond 64 bits are clamped rather than refused: 2**70 gets the largest piece size
    // and -2**70 the smallest.
    if (overflow > 0) value = LLONG_MAX;
    if (overflow < 0) value = LLONG_MIN;
    return py::int_(core::seedlo::optimal_piece_size(value));
}

py::list text_list(const std::vector<std::string> &items) {
    py::list out;
    for (const std::string &item : items) out.append(py::str(item));
    return out;
}

}  // namespace

CORE_MODULE(seedlo, m) {
    py::class_<TorrentView>(m, "Torrent")
        .def_property_readonly("path", [](const TorrentView &t) { return t.path; })
        .def_property_readonly("name", [](const TorrentView &t) { return t.name; })
        .def_property_readonly("exclude_globs",
                               [](const TorrentView &) { return text_list(core::seedlo::exclude_globs()); })
        .def_property_readonly("trackers",
                               [](const TorrentView &t) { return text_list({t.announce_url}); })
        .def_property_readonly("private", [](const TorrentView &) { return true; })
        .def_property_readonly("source", [](const TorrentView &t) { return t.source; })
        .def_property_readonly("comment",
                               [](const TorrentView &t) -> py::object {
                                   // An absent comment shows as None, while an empty one that is
                                   // present stays a text.
                                   if (t.comment) return t.comment->str();
                                   return py::none();
                               })
        .def_property_readonly("created_by", [](const TorrentView &t) { return t.created_by; })
        .def_property_readonly("piece_size", [](const TorrentView &t) { return t.piece_size; })
        .def_property_readonly("creation_date", [](const TorrentView &t) { return t.creation_date; })
        .def_property_readonly("size", [](const TorrentView &t) { return t.size; })
        .def_property_readonly("pieces", [](const TorrentView &t) { return t.pieces; })
        .def_property_readonly("threads", [](const TorrentView &t) { return t.threads; })
        // The tracker URL holds the passkey: it stays out of the repr.
        .def("__repr__", [](const TorrentView &t) {
            return py::str("Torrent(name={!r}, size={}, piece_size={}, pieces={})")
                .format(t.name, t.size, t.piece_size, t.pieces);
        });

    py::class_<Seedlo>(m, "Seedlo")
        .def(py::init([](py::object announce_url, py::object source, py::object created_by) {
                 // The arguments arrive as plain objects, so core::args::text converts them, with
                 // their names, in place of pybind11's own casts.
                 return Seedlo{core::args::text(announce_url, "announce_url"),
                               core::args::text(source, "source"),
                               core::args::text(created_by, "created_by")};
             }),
             py::arg("announce_url"), py::arg("source") = py::str("Vexa"),
             py::arg("created_by") = py::str("Studio Orlo (ZORVAN)"))
        .def_property_readonly("announce_url", [](const Seedlo &s) { return s.announce_url; })
        .def_property_readonly("source", [](const Seedlo &s) { return s.source; })
        .def_property_readonly("created_by", [](const Seedlo &s) { return s.created_by; })
        .def_static("calculate_optimal_piece_size", &calculate_optimal_piece_size,
                    py::arg("total_bytes"))
        .def("create_torrent", &create_torrent, py::arg("file_or_dir_path"),
             py::arg("output_torrent_path"),
             py::arg("comment") = py::str("Release par ZORVAN pour Vexa"),
             py::arg("callback") = py::none());
}
