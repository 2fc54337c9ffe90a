// Test-only bindings of the shared helpers of src/common, so that pytest can
// compare them with the host's re, str and unicodedata.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/args.h"
#include "common/beneath.h"
#include "common/binding.h"
#include "common/console.h"
#include "common/container_walk.h"
#include "common/dataclass.h"
#include "common/ebml.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/seal.h"
#include "common/show_title.h"
#include "common/module_init.h"
#include "common/regex.h"
#include "common/run_marker.h"
#include "common/strings.h"
#include "common/unicode.h"
#include "common/unwritten.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <stdexcept>

namespace py = pybind11;
using core::re::Match;
using core::re::Regex;

namespace {

// Code-point indexes of the byte offsets of one subject, for comparison with
// the host's spans; counted once, so long subjects with many matches stay linear.
class CpIndex {
public:
    // One entry for each byte and one for the end. "aéb" takes four bytes, and its table is 0, 1,
    // 2, 2, 3: byte 3, where "b" starts, is code point 2.
    explicit CpIndex(const std::string &s) : table_(s.size() + 1) {
        long long cp = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            table_[i] = cp;
            // In UTF-8 the bytes that continue a character have 10 as their top two bits. Only the
            // others start a new code point, so only they raise the count.
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++cp;
        }
        // A match may end just behind the last byte, so that offset needs an index too.
        table_[s.size()] = cp;
    }
    // A group that took no part in the match has no offset. The host reports -1 for its start and
    // end, so the same is given here.
    long long operator()(size_t byte) const { return byte == Match::npos ? -1 : table_[byte]; }

private:
    std::vector<long long> table_;
};

// A match as the host would show it: ([(start, end) per group], [text or None per group]).
py::tuple describe(const CpIndex &cp_index, const Match &m) {
    py::list spans, groups;
    // Group 0 is the whole match and is not part of group_count, hence the <=: a pattern with two
    // groups gives three spans.
    for (size_t g = 0; g <= m.group_count(); ++g) {
        spans.append(py::make_tuple(cp_index(m.start(g)), cp_index(m.end(g))));
        // A group that matched the empty text gives "", and one that took no part gives None; the
        // tests can tell them apart as they can with the host.
        auto text = m.opt_group(g);
        groups.append(text ? py::object(py::str(*text)) : py::object(py::none()));
    }
    return py::make_tuple(spans, groups);
}

// The index is built only when there is a match, and the temporary lives until describe has
// returned.
py::object maybe(const std::string &s, const std::optional<Match> &m) {
    return m ? py::object(describe(CpIndex(s), *m)) : py::object(py::none());
}

// Byte offset of code-point index pos, so tests pass the host's positions.
size_t byte_of(const std::string &s, long long pos) {
    // The length in bytes of the first `pos` code points is the offset looked for: for "aéb" and
    // pos 2 the slice is "aé", three bytes long.
    return core::uni::slice(s, 0, pos).size();
}

}  // namespace

CORE_MODULE(_common_probe, m) {
    // Plain ints, so that Python can combine them with | and pass the result as the `flags` of
    // Regex, which casts it back.
    m.attr("IGNORECASE") = int(core::re::IGNORECASE);
    m.attr("MULTILINE") = int(core::re::MULTILINE);
    m.attr("DOTALL") = int(core::re::DOTALL);
    m.attr("VERBOSE") = int(core::re::VERBOSE);

    // Derived from ValueError, so a test may expect either class. The translator is not tied to
    // Regex: a std::invalid_argument from another binding that reaches it turns into a
    // PatternError as well.
    py::register_exception<std::invalid_argument>(m, "PatternError", PyExc_ValueError);

    // The factory below gives a shared_ptr, so the class has to be held by one too.
    py::class_<Regex, std::shared_ptr<Regex>>(m, "Regex")
        .def(py::init([](const std::string &pattern, int flags) {
                 return std::make_shared<Regex>(pattern, core::re::Flags(flags));
             }),
             py::arg("pattern"), py::arg("flags") = 0)
        .def("search",
             [](const Regex &r, const std::string &s, long long pos) {
                 // The search gets the whole subject with a byte offset, not a cut copy, and the
                 // match is described against the same whole text. Positions therefore go in and
                 // come out as code points of `s`.
                 return maybe(s, r.search(s, byte_of(s, pos)));
             },
             py::arg("s"), py::arg("pos") = 0)
        .def("match",
             [](const Regex &r, const std::string &s, long long pos) {
                 return maybe(s, r.match(s, byte_of(s, pos)));
             },
             py::arg("s"), py::arg("pos") = 0)
        .def("fullmatch", [](const Regex &r, const std::string &s) { return maybe(s, r.fullmatch(s)); })
        .def("finditer",
             [](const Regex &r, const std::string &s) {
                 py::list out;
                 // The index refers to the subject and not to a match, so one serves the whole
                 // loop.
                 CpIndex cp_index(s);
                 for (const Match &x : r.finditer(s)) out.append(describe(cp_index, x));
                 return out;
             })
        .def("sub",
             [](const Regex &r, const std::string &repl, const std::string &s, size_t count) {
                 return r.sub(repl, s, count);
             },
             py::arg("repl"), py::arg("s"), py::arg("count") = 0)
        // The callable receives the match described as above.
        .def("sub_fn",
             [](const Regex &r, py::function fn, const std::string &s, size_t count) {
                 CpIndex cp_index(s);
                 // What the callable returns must convert to a string; None or a number makes the
                 // cast throw, which ends the substitution with an error. The interpreter lock
                 // stays held here, because the callback runs Python code.
                 return r.sub([&](const Match &x) { return fn(describe(cp_index, x)).cast<std::string>(); },
                              s, count);
             },
             py::arg("fn"), py::arg("s"), py::arg("count") = 0)
        .def("split", &Regex::split, py::arg("s"), py::arg("maxsplit") = 0)
        .def("contains", &Regex::contains)
        .def("named",
             [](const Regex &r, const std::string &s, const std::string &name) -> py::object {
                 // None has two meanings here: the pattern was not found, or it was found and the
                 // named group took no part. A test that needs to tell them apart has to use
                 // search.
                 auto x = r.search(s);
                 if (!x) return py::none();
                 auto text = x->opt_group(name);
                 return text ? py::object(py::str(*text)) : py::object(py::none());
             })
        // Byte spans of finditer over every text, run by `threads` threads at
        // once on the same Regex; one result list per thread.
        .def("parallel_spans",
             [](const Regex &r, const std::vector<std::string> &texts, int threads) {
                 using Spans = std::vector<std::vector<std::pair<size_t, size_t>>>;
                 // All slots exist before the first thread starts and each thread writes its own,
                 // so the vector never moves while they run and needs no lock.
                 std::vector<Spans> results(static_cast<size_t>(threads));
                 {
                     // The threads work on C++ strings already converted from Python and touch no
                     // Python object, so they can run without the interpreter lock. It is taken
                     // back at the end of this block, before `results` is turned into Python
                     // lists.
                     py::gil_scoped_release released;
                     std::vector<std::thread> pool;
                     // `t` is copied because the loop goes on changing it while threads start. The
                     // rest is taken by reference, which holds because the threads are joined
                     // before those variables go.
                     for (int t = 0; t < threads; ++t)
                         pool.emplace_back([&, t] {
                             // The same work is repeated so that the threads overlap for longer on
                             // the shared Regex. Each round starts with empty spans and replaces
                             // the thread's result, so the last round is what the test sees.
                             for (int round = 0; round < 20; ++round) {
                                 Spans spans;
                                 for (const std::string &s : texts) {
                                     std::vector<std::pair<size_t, size_t>> one;
                                     // The pairs of one text lie flat, match after match and group
                                     // after group: two matches of a pattern with one group give
                                     // four pairs. These are raw byte offsets, with npos for a
                                     // group that took no part, unlike the code points of
                                     // finditer.
                                     for (const Match &x : r.finditer(s))
                                         for (size_t g = 0; g <= x.group_count(); ++g)
                                             one.emplace_back(x.start(g), x.end(g));
                                     spans.push_back(std::move(one));
                                 }
                                 results[size_t(t)] = std::move(spans);
                             }
                         });
                     // Joining inside the block matters twice over: the threads refer to locals of
                     // this call, and their results are read right after it.
                     for (std::thread &th : pool) th.join();
                 }
                 return results;
             })
        .def_property_readonly("pattern", &Regex::pattern)
        .def_property_readonly("groups", &Regex::group_count)
        .def("group_index", &Regex::group_index);
    m.def("escape", &core::re::escape);

    namespace u = core::uni;
    // Counts code points, not bytes or visible characters: "é" as one code point passes although
    // it takes two bytes, while "e" with a combining accent is refused, as is the empty text. The
    // lambdas below copy this helper, since they outlive the function that sets up the module.
    auto one = [](const std::string &ch) {
        std::u32string cps = u::to_u32(ch);
        if (cps.size() != 1) throw py::value_error("one character expected");
        return cps[0];
    };
    m.def("to_u32", [](const std::string &s) {
        // Given as ints, so a test can compare them with the host's ord values.
        py::list out;
        for (char32_t c : u::to_u32(s)) out.append(int(c));
        return out;
    });
    // Takes numbers and gives bytes, so a test can try code points that no valid UTF-8 text holds,
    // such as a lone surrogate, and see exactly what was written. A str result would have to be
    // decoded first and could fail there.
    m.def("to_utf8", [](const std::vector<uint32_t> &cps) {
        std::u32string s(cps.begin(), cps.end());
        return py::bytes(u::to_utf8(s));
    });
    // The cast selects the overload for a single code point.
    m.def("cp_to_utf8", [](uint32_t cp) { return py::bytes(u::to_utf8(char32_t(cp))); });
    m.def("nfkd", &u::nfkd);
    m.def("combining_class", [one](const std::string &c) { return u::combining_class(one(c)); });
    m.def("upper", &u::upper);
    m.def("lower", &u::lower);
    m.def("capitalize", &u::capitalize);
    m.def("casefold", &u::casefold);
    m.def("is_space", [one](const std::string &c) { return u::is_space(one(c)); });
    m.def("is_digit", [one](const std::string &c) { return u::is_digit(one(c)); });
    m.def("is_ascii_text", &u::is_ascii_text);
    m.def("strip", &u::strip);
    // The characters to strip are handed over as code points, so one that takes several bytes is
    // treated as a unit.
    m.def("strip_chars", [](const std::string &s, const std::string &chars) {
        return u::strip_chars(s, u::to_u32(chars));
    });
    m.def("split_ws", &u::split_ws);
    m.def("length", &u::length);
    m.def("slice", &u::slice);
    m.def("split_lines", &u::split_lines);
    m.def("decode_utf8_dropping_errors",
          [](const py::bytes &b) { return py::bytes(u::decode_utf8_dropping_errors(b.cast<std::string>())); });
    // Bytes both ways: a str argument would have to be valid UTF-8 before the helper saw it, and
    // names from the file system need not be.
    m.def("fs_name_text", [](const py::bytes &b) { return py::bytes(u::fs_name_text(b.cast<std::string>())); });
    // A str through the text type: (the text given back, its bytes, its shown form).
    m.def("carried_round_trip", [](py::object v) {
        core::args::CarriedText text = core::args::carried_text(v, "release_name");
        return py::make_tuple(text.derived(text.utf8).str(), py::bytes(text.bytes()), core::args::display_text(v));
    });

    m.def("visible", [](py::object v, bool keep) { return core::visible(v, keep); }, py::arg("text"),
          py::arg("keep_line_feeds") = false);
    m.def("shown", [](py::object v) { return core::shown(v); });
    m.def("switch_streams_to_utf8", &core::switch_streams_to_utf8);
    m.def("has_control_character", [](const std::string &s) { return core::str::has_control_character(s); });
    m.def("show_key", [](const std::string &title) {
        const core::titles::ShowKey key = core::titles::show_key(title);
        return py::make_tuple(key.name, key.year);
    });
    m.def("without_site_prefix",
          [](const std::string &title) { return std::string(core::titles::without_site_prefix(title)); });
    m.def("same_series", &core::titles::same_series);
    m.def("ascii_lower", [](const std::string &s) { return core::str::ascii_lower(s); });
    m.def("ascii_upper", [](const std::string &s) { return core::str::ascii_upper(s); });

    // A ValueError made from a Python text, undecodable bytes and all.
    m.def("raise_from_text", [](py::object message) { throw core::args::error_from<core::ValueError>(message); });
    // What the one catch-all hands back for `work`: None when it succeeded,
    // else the exception. kind: "python" calls `work`; "value" and
    // "overflow" throw the package's C++ error with the message.
    m.def("ordinary_error_of", [](const std::string &kind, py::object work) {
        // The callback runs one of three ways, and the first two throw before `work` could be
        // called. For them `work` is no callable but the message, taken through str.
        std::optional<py::error_already_set> error = core::ordinary_error_of([&] {
            if (kind == "value") throw core::ValueError(py::str(work).cast<std::string>());
            if (kind == "overflow") throw core::OverflowError(py::str(work).cast<std::string>());
            work();
        });
        // The exception object is returned as a value and not raised, so a test can look at its
        // class and text directly.
        return error ? error->value() : py::object(py::none());
    });

    m.def("copy_over", [](const py::bytes &source, const py::bytes &target) {
        core::files::copy_over(source.cast<std::string>(), target.cast<std::string>());
    });
    // `between_chunks`, when given, is called before each chunk of `chunk` bytes of a copy.
    using Placement = void (*)(const std::string &, const std::string &, const core::files::Checkpoint &);
    // Both functions have the same signature, so one wrapper serves them and only the pointer
    // differs. The first pair spells out its type so that the type of the list can be deduced.
    // `place` is copied into the lambda, which outlives the loop.
    for (const auto &[name, place] : {std::pair<const char *, Placement>{"copy_to_free_name", &core::files::copy_to_free_name},
                                      {"move_to_free_name", &core::files::move_to_free_name}})
        m.def(
            name,
            [place](const py::bytes &source, const py::bytes &target, py::object between_chunks, size_t chunk) {
                // Without a callable the checkpoint stays as it is made by default, and `chunk`
                // has no effect.
                core::files::Checkpoint checkpoint;
                // An exception raised by the Python callable enters the copy as a C++ exception at
                // that chunk, which lets a test break into a copy at a chosen point.
                if (!between_chunks.is_none())
                    checkpoint = core::files::Checkpoint([between_chunks] { between_chunks(); }, chunk);
                place(source.cast<std::string>(), target.cast<std::string>(), checkpoint);
            },
            py::arg("source"), py::arg("target"), py::arg("between_chunks") = py::none(),
            py::arg("chunk") = core::files::Checkpoint::kDefaultChunk);
    // Whether the rename took place, starting at the given way ("rename", "link" or "claim"); errno's error otherwise.
    m.def("rename_to_free_name", [](const py::bytes &from, const py::bytes &to, const std::string &first) {
        // Any word other than "link" and "claim" starts at Rename, a misspelt one included.
        const auto way = first == "link"    ? core::files::FreeName::Link
                         : first == "claim" ? core::files::FreeName::Claim
                                            : core::files::FreeName::Rename;
        // Converted beforehand and kept, so that the error can name it without a conversion
        // between the failed call and the reading of errno. On success the binding returns None.
        const std::string target = to.cast<std::string>();
        if (!core::files::rename_to_free_name(from.cast<std::string>(), target, way))
            throw core::FileError(errno, target);
    });

    m.def("parent_of", [](const py::bytes &path) { return py::bytes(core::files::parent_of(path.cast<std::string>())); });
    m.def("name_of", [](const py::bytes &path) {
        const std::string text = path.cast<std::string>();
        return py::bytes(std::string(core::files::name_of(text)));
    });
    // How far the structure of the file reads, by the container its first bytes say (its name's when
    // they say none): (fault, at, expected, open_ended), fault one of "none", "cut_short", "unreadable".
    // The Matroska layout the clean-up and the placement walk: (segment end,
    // media spans, clipped), or None.
    m.def("matroska_layout", [](const py::bytes &path) -> py::object {
        const std::string name = path.cast<std::string>();
        // A file that cannot be opened raises, while one without a readable layout gives None, so
        // a test can tell the two apart.
        const core::files::Descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) throw core::FileError(errno, name);
        // Seeking to the end returns the size, and it also leaves the descriptor's offset there,
        // not at the start.
        const auto size = static_cast<uint64_t>(::lseek(file.fd, 0, SEEK_END));
        const std::optional<core::ebml::Layout> layout = core::ebml::read_layout(file.fd, size);
        if (!layout) return py::none();
        return py::make_tuple(layout->segment_end, layout->media, layout->clipped);
    });
    m.def("walk_to_end", [](const py::bytes &path) {
        const std::string name = path.cast<std::string>();
        const core::files::Descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) throw core::FileError(errno, name);
        const auto size = static_cast<uint64_t>(::lseek(file.fd, 0, SEEK_END));
        namespace c = core::containers;
        const c::Reach reach = c::read_to_end(c::kind_of(file.fd, name), file.fd, size);
        // The fault is given as a word so that the enum needs no binding. Whatever is neither None
        // nor CutShort is shown as "unreadable".
        const char *fault = reach.fault == c::Reach::Fault::None       ? "none"
                            : reach.fault == c::Reach::Fault::CutShort ? "cut_short"
                                                                       : "unreadable";
        return py::make_tuple(fault, reach.at, reach.expected, reach.open_ended);
    });
    // The first byte never written of the file, and how the file system was
    // asked: ("extents" | "seek" | "none", offset or None).
    // Tests only: at most `per_call` extents a query of the map, and the queries after the first `answering` fail.
    m.def("limit_extent_queries", &core::files::limit_extent_queries);
    m.def("first_unwritten", [](const py::bytes &path, bool settle) {
        const std::string name = path.cast<std::string>();
        const core::files::Descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) throw core::FileError(errno, name);
        const auto size = static_cast<uint64_t>(::lseek(file.fd, 0, SEEK_END));
        const core::files::Unwritten found = core::files::first_unwritten(file.fd, size, settle);
        using core::files::BlockQuery;
        const char *asked = found.asked == BlockQuery::Extents ? "extents"
                            : found.asked == BlockQuery::Seek  ? "seek"
                                                               : "none";
        // What is tested is whether an offset is present, not its value: a file whose very first
        // byte was never written gives 0, not None.
        return py::make_tuple(asked, found.first ? py::object(py::int_(*found.first)) : py::object(py::none()));
    });
    // The bytes of `relative` opened beneath `root` without a link, by openat2 or (one_at_a_time) by the
    // walk of a kernel without it; errno's error otherwise.
    m.def("lies_beneath", [](const py::bytes &path, const py::bytes &root) {
        // The path comes first and the root second, the reverse of read_beneath.
        return core::files::lies_beneath(path.cast<std::string>(), root.cast<std::string>());
    });
    m.def("read_beneath", [](const py::bytes &root, const py::bytes &relative, bool one_at_a_time) {
        // Opened before the switch below, so that the chosen way applies to the opening of
        // `relative` and not to that of the root.
        const core::files::Descriptor folder = core::files::open_folder(root.cast<std::string>());
        // The switch outlasts the call that sets it, so it is put back right after the opening,
        // before the result is checked. If the error were thrown first, later calls would keep
        // walking name by name.
        core::files::walk_names_one_at_a_time(one_at_a_time);
        const core::files::Descriptor file{core::files::open_beneath(folder.fd, relative.cast<std::string>(), O_RDONLY)};
        // Saved at once, because putting the switch back may overwrite errno.
        const int code = errno;
        core::files::walk_names_one_at_a_time(false);
        if (file.fd < 0) throw core::FileError(code, relative.cast<std::string>());
        // A single read of at most 4096 bytes: a longer file comes back cut to that length.
        std::string bytes(4096, '\0');
        const ssize_t got = ::read(file.fd, bytes.data(), bytes.size());
        // A failed read gives -1, which as a size would be enormous, so it counts as zero and the
        // result is empty.
        bytes.resize(got < 0 ? 0 : size_t(got));
        return py::bytes(bytes);
    });
    m.def("read_own_small", [](const py::bytes &path, size_t cap) {
        return py::bytes(core::files::read_own_small(path.cast<std::string>(), cap));
    });
    m.def("secret_in", [](const py::bytes &folder) { return py::bytes(core::seal::secret_in(folder.cast<std::string>())); });
    m.def("find_secret", [](const py::bytes &folder, const py::bytes &legacy) {
        return py::bytes(core::seal::find_secret(folder.cast<std::string>(), legacy.cast<std::string>()));
    });
    m.def("user_data_folder", [] { return py::bytes(core::seal::user_data_folder()); });
    m.def("keep_secret", [](const py::bytes &legacy) { core::seal::keep_secret(legacy.cast<std::string>()); });
    // Release-run markers: the whole text, the torrent's identity and the run check.
    m.def("marker_text", [](const py::bytes &folder_name, const std::string &run, const py::bytes &torrent_before,
                            const std::string &members) {
        return py::bytes(core::runs::marker_text(folder_name.cast<std::string>(), run, torrent_before.cast<std::string>(),
                                                 members));
    });
    m.def("torrent_identity",
          [](const py::bytes &folder) { return py::bytes(core::runs::torrent_identity(folder.cast<std::string>())); });
    m.def("run_unfinished", [](const py::bytes &marker, const std::string &run) {
        return core::runs::run_unfinished(marker.cast<std::string>(), run);
    });
    m.def("new_run_id", &core::runs::new_run_id);
    m.def("tag_with", [](const py::bytes &secret, const std::string &purpose, const py::bytes &payload) {
        return core::seal::tag_with(secret.cast<std::string>(), purpose, payload.cast<std::string>());
    });

    namespace a = core::args;
    // This and the helpers after it take py::object, so pybind11 converts nothing and a value of
    // the wrong type reaches the helper instead of failing the signature. Called without an
    // argument, `text` passes None on.
    m.def("text", [](py::object v) { return a::text(v, "raw_filename"); }, py::arg("value") = py::none());
    m.def("optional_text", [](py::object v) { return a::optional_text(v, "title"); });
    m.def("text_object", [](py::object v) { return a::text_object(v, "title"); });
    m.def("integer", [](py::object v) { return a::integer(v, "year"); });
    m.def("optional_integer", [](py::object v) { return a::optional_integer(v, "year"); });
    m.def("integer_object", [](py::object v) { return a::integer_object(v, "year"); });
    m.def("list", [](py::object v) { return a::list(v, "tokens"); });
    m.def("optional_list", [](py::object v) { return a::optional_list(v, "tokens"); });
    m.def("mapping", [](py::object v) { return a::mapping(v, "knowledge"); });
    // Takes any object, and unlike its neighbours it passes no argument name along, since it asks
    // only for the truth of the value.
    m.def("flag", [](py::object v) { return core::truth(v); });
    m.def("real", [](py::object v) { return a::real(v, "seconds"); });
    m.def("fs_path", [](py::object v) { return a::fs_path(v, "path"); });
    m.def("has_attr", [](py::object v, const std::string &name) { return core::has_attr(v, name.c_str()); });

    namespace dc = core::dc;
    // fields: (name, annotation, kind, value) with kind one of "required",
    // "value", "fresh_list", "factory"; properties: names among "shout"
    // (the title upper-cased) and "field_count".
    m.def("make_record", [m](const std::string &name, py::list fields, std::vector<std::string> props) mutable {
        std::vector<dc::Field> table;
        for (py::handle f : fields) {
            // The item is taken as a tuple without a check or a conversion, so the test must pass
            // real tuples, not lists.
            py::tuple t = py::reinterpret_borrow<py::tuple>(f);
            std::string fname = t[0].cast<std::string>(), type = t[1].cast<std::string>(),
                        kind = t[2].cast<std::string>();
            // The fourth item is read for every kind, also for "required" and "fresh_list", which
            // do not use it; a tuple of three would raise here.
            py::object value = py::reinterpret_borrow<py::object>(t[3]);
            // Whatever is none of the three kinds tested here is taken as a factory, with the
            // value as its callable.
            if (kind == "required")
                table.push_back(dc::required(fname, type));
            else if (kind == "value")
                table.push_back(dc::with_default(fname, type, value));
            else if (kind == "fresh_list")
                table.push_back(dc::fresh_list(fname, type));
            else
                table.push_back(dc::factory(fname, type, value));
        }
        std::vector<dc::Property> properties;
        for (const std::string &p : props) {
            // Any name other than "shout" ends up as the field count, under the name that was
            // given.
            if (p == "shout")
                properties.push_back({p, py::cpp_function([](py::object self) {
                                          // The title is looked up when the property is read, so a
                                          // record without that field can still be made and fails
                                          // only on access.
                                          return u::upper(self.attr("title").cast<std::string>());
                                      }),
                                      "The title in capitals."});
            else
                properties.push_back({p, py::cpp_function([](py::object self) {
                                          // Counted by the host's dataclasses.fields, which raises
                                          // a TypeError for anything that is no dataclass, so
                                          // reading the property also shows that the host accepts
                                          // the class as one.
                                          return py::len(py::module_::import("dataclasses")
                                                             .attr("fields")(self));
                                      }),
                                      "Number of fields."});
        }
        return dc::make(m, name, table, properties);
    });

    m.def("text_attr", [](py::object o, const std::string &name) { return core::text_attr(o, name.c_str()); });
    // The same object on every call, made once.
    m.def("kept_list", [] { return core::kept([] { return py::list(); }); });
    m.def("module_attr", [](const std::string &name) { return core::module_attr(name.c_str()); });

    // kind: "value", "type", "runtime", "overflow", "file" (errno, path bytes, message),
    // "filesystem" (std::filesystem::filesystem_error with errno and path).
    m.def("raise_error", [](const std::string &kind, int code, py::bytes path, const std::string &message) {
        // The first four kinds use the message alone, which is why `code` and `path` have
        // defaults. Any kind not named in these tests falls through to the filesystem_error at the
        // end.
        if (kind == "value") throw core::ValueError(message);
        if (kind == "type") throw core::TypeError(message);
        if (kind == "runtime") throw core::RuntimeError(message);
        if (kind == "overflow") throw core::OverflowError(message);
        if (kind == "file") throw core::FileError(code, std::string(path), message);
        // The code goes into the generic category, whose values are those of errno, so a test
        // passes the same numbers as for "file".
        throw std::filesystem::filesystem_error(message, std::filesystem::path(std::string(path)),
                                                std::error_code(code, std::generic_category()));
    }, py::arg("kind"), py::arg("code") = 0, py::arg("path") = py::bytes(""), py::arg("message") = "");

    // A subclass of the given bases with C++ members: `render` gives
    // "<label>:<argument>", `__init__` keeps the label after calling the first
    // base's __init__, a static `double` and a class method `made`.
    m.def("make_plain_class", [m](const std::string &name, py::tuple bases) mutable {
        core::PlainClass cls(m, name.c_str(), "A plain class made in C++.", bases);
        // Without bases this is an empty handle, not None, and __init__ tests it as such. Being
        // copied into the lambda, it also keeps the base alive.
        py::object first = bases.empty() ? py::object() : py::object(bases[0]);
        cls.method("__init__", [first](py::object self, py::object label) {
            // Called on the base itself with self passed by hand, so other bases are not
            // initialised from here. It runs before the label is set, so a base that sets a label
            // of its own does not win.
            if (first) first.attr("__init__")(self);
            self.attr("label") = label;
        }, py::arg("label") = "x");
        cls.method("render", [](py::object self, py::object value) {
            // Both parts go through str, so they need not be text: the label "x" and the argument
            // 5 give "x:5". Python callers name that argument `task`, whatever it is called here.
            return py::str(self.attr("label")) + py::str(":") + py::str(value);
        }, py::arg("task"));
        cls.static_method("double", [](long long v) { return 2 * v; }, py::arg("value"));
        // `c` is the class the call was made on, so calling `made` on a subclass gives an instance
        // of that subclass.
        cls.class_method("made", [](py::object c, py::object label) { return c(label); }, py::arg("cls"),
                         py::arg("label"));
        cls.attr("KIND") = "plain";
        return cls.finish();
    });
}
