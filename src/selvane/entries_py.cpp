/*
 * Turns the loose choices a caller hands over (entry objects, look-alikes, mappings, plain
 * strings) into a list of MenuChoice objects for the menu to draw and pick from. format_choices
 * sorts items by kind and calls the MenuChoice class held by the module, whose __init__ is
 * menu_choice_init. That initializer checks the arguments and, when no shortcut is given, takes
 * one from a bracketed character in the title. bind_entries registers the class and the Separator
 * function, and must run before menu_choice_class can look the class up.
 */
#include "common/args.h"
#include "common/binding.h"
#include "common/module_init.h"
#include "common/binding.h"
#include "common/regex.h"
#include "common/strings.h"
#include "selvane/selvane.h"

namespace core::selvane {

using namespace pybind11::literals;

namespace {

// Titles may carry lone surrogates (file names); only the bracketed ASCII
// character matters, so those are read as replacement marks.
std::string title_utf8(const py::str &title) { return utf8_of(title, "replace"); }

// The conversions that can throw come before the first assignment, so a rejected argument leaves
// self without half-set attributes.
void menu_choice_init(py::object self, py::object title, py::object value,
                      py::object is_separator, py::object shortcut, py::object disabled) {
    py::str checked_title = core::args::text_object(title, "title");
    if (!shortcut.is_none()) core::args::text_object(shortcut, "shortcut");
    bool separator = core::truth(is_separator);
    bool off = core::truth(disabled);

    // An empty shortcut counts as missing, so "" also lets the title supply one. When the title
    // has no bracketed key, the shortcut stays as it was passed, None or "".
    if ((shortcut.is_none() || py::len(shortcut) == 0) && !separator) {
        if (auto derived = derive_shortcut(title_utf8(checked_title))) shortcut = py::str(*derived);
    }
    self.attr("title") = checked_title;
    // A value of None is replaced by the title, so that picking the entry does not look like the
    // None that cyber_select returns when nothing is picked.
    self.attr("value") = value.is_none() ? py::object(checked_title) : value;
    self.attr("is_separator") = py::bool_(separator);
    self.attr("shortcut") = shortcut;
    self.attr("disabled") = py::bool_(off);
}

py::str menu_choice_repr(py::object self) {
    py::list parts;
    parts.append(py::str("<MenuChoice '"));
    parts.append(py::str(self.attr("title")));
    parts.append(py::str("' val="));
    parts.append(py::str(self.attr("value")));
    parts.append(py::str(" sep="));
    parts.append(py::str(self.attr("is_separator")));
    parts.append(py::str(">"));
    // The pieces are joined as host strings, which can hold lone surrogates that have no UTF-8
    // form. An entry "Run" with value 3 reads <MenuChoice 'Run' val=3 sep=False>.
    return py::str("").attr("join")(parts);
}

bool is_mapping(py::handle item) {
    const py::object &mapping_abc = core::kept([] { return py::module_::import("collections.abc").attr("Mapping"); });
    if (PyDict_Check(item.ptr())) return true;
    // The check can run host code and fail, hence the third answer, -1, which leaves a host error
    // pending to be rethrown.
    int answer = PyObject_IsInstance(item.ptr(), mapping_abc.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
}

// The fallback stands in for an absent key alone: a key present with the value None gives None.
py::object mapping_get(py::handle mapping, const char *key, py::object fallback) {
    py::str name(key);
    if (py::reinterpret_borrow<py::object>(mapping).contains(name)) return mapping[name];
    return fallback;
}

}  // namespace

std::optional<std::string> derive_shortcut(std::string_view title) {
    // Exactly one ASCII letter or digit, with optional spaces inside the brackets: "[ S ] Save"
    // gives "s", while "[10] Next" gives none. The search takes the first match anywhere in the
    // title.
    static const core::re::Regex pattern(R"(\[\s*([0-9A-Za-z])\s*\])");
    auto match = pattern.search(title);
    if (!match) return std::nullopt;
    std::string key = match->group(1);
    return core::str::ascii_lower(key);
}

py::object menu_choice_class() {
    return core::kept([] { return core::module_attr("MenuChoice"); });
}

// No value is passed, so menu_choice_init makes the label the value too. The disabled flag comes
// on top of the separator flag.
py::object make_separator(py::object label) {
    py::str text = core::args::text_object(label, "label");
    return menu_choice_class()("title"_a = text, "is_separator"_a = true, "disabled"_a = true);
}

// The tests run from the most specific kind to the least, and an item that fits none of them is
// left out. Positions in the result can therefore differ from positions in raw_choices.
py::list format_choices(py::object raw_choices) {
    py::list items = core::args::list(raw_choices, "raw_choices");
    py::object entry_type = menu_choice_class();
    py::list entries;
    for (py::handle item : py::list(items)) {
        if (py::isinstance(item, entry_type)) {
            // Appended as the same object, so changes made to it by the caller show in the menu.
            entries.append(item);
        } else if (core::has_attr(item, "title") && core::has_attr(item, "value")) {
            py::object title = item.attr("title");
            std::string kind = py::str(py::type::of(item).attr("__name__")).attr("lower")().cast<std::string>();
            // Look-alikes carry no separator flag that is read here: a class name containing
            // "separator" in any case, or an empty title, makes one.
            bool separator = kind.find("separator") != std::string::npos || !core::truth(title);
            // str(): a str subclass (an enum member, say) becomes a plain str.
            PyObject *plain = PyObject_Str(title.ptr());
            if (plain == nullptr) throw py::error_already_set();
            entries.append(entry_type(py::reinterpret_steal<py::str>(plain), item.attr("value"), separator));
        } else if (is_mapping(item)) {
            // "name" wins over "title", and a mapping with neither gets an empty title. {"name":
            // "Run"} gives an entry titled "Run" whose value is also "Run".
            py::object title = mapping_get(item, "name", mapping_get(item, "title", py::str("")));
            entries.append(entry_type("title"_a = title, "value"_a = mapping_get(item, "value", py::none()),
                                      "disabled"_a = mapping_get(item, "disabled", py::bool_(false))));
        } else if (PyUnicode_Check(item.ptr())) {
            // A plain str does have a title attribute, its method, but no value attribute, which
            // is why it gets past the look-alike test and arrives here.
            py::str text = py::str(item);
            // "--- Tools" becomes a separator that keeps its dashes in the label, and "" becomes a
            // blank one.
            if (py::len(text) == 0 || core::truth(text.attr("startswith")("---")))
                entries.append(make_separator(text));
            else
                entries.append(entry_type(text, text));
        }
    }
    return entries;
}

void bind_entries(py::module_ &m) {
    core::PlainClass cls(m, "MenuChoice",
                         "One menu entry: shown title, returned value, separator flag, shortcut key, disabled flag.");
    cls.method("__init__", &menu_choice_init, py::arg("title"), py::arg("value") = py::none(),
               py::arg("is_separator") = false, py::arg("shortcut") = py::none(), py::arg("disabled") = false);
    cls.method("__repr__", &menu_choice_repr);
    cls.finish();

    m.def("Separator", &make_separator, py::arg("label") = "",
          "A disabled separator entry with the label as title and value.");
}

}  // namespace core::selvane
