/*
 * Turns a list of C++ field records into a Python dataclass at run time. The fields become the
 * spec for dataclasses.make_dataclass, the properties go into the class namespace, and the
 * finished class is bound on the module. The spec keeps the vector's order, so a field without a
 * default placed after one that has a default makes Python raise, seen here as
 * py::error_already_set.
 */
#include "common/dataclass.h"

namespace core::dc {

py::object make(py::module_ &module, const std::string &name, const std::vector<Field> &fields,
                const std::vector<Property> &properties) {
    py::module_ dataclasses = py::module_::import("dataclasses");
    py::object field = dataclasses.attr("field");
    py::list spec;
    for (const Field &f : fields) {
        py::str type(f.type);
        switch (f.kind) {
            case Field::Kind::Required:
                spec.append(py::make_tuple(f.name, type));
                break;
            case Field::Kind::Value:
                // Instances share this one object; dataclasses raises ValueError for a list, dict
                // or set given as a default.
                spec.append(py::make_tuple(f.name, type, field("default"_a = f.value)));
                break;
            case Field::Kind::FreshList:
                spec.append(py::make_tuple(
                    f.name, type,
                    field("default_factory"_a = py::module_::import("builtins").attr("list"))));
                break;
            case Field::Kind::Factory:
                spec.append(py::make_tuple(f.name, type, field("default_factory"_a = f.value)));
                break;
        }
    }
    py::dict namespace_;
    py::object property = py::module_::import("builtins").attr("property");
    for (const Property &p : properties)
        namespace_[py::str(p.name)] =
            property(p.getter, py::none(), py::none(), p.doc.empty() ? py::object(py::none())
                                                                     : py::object(py::str(p.doc)));
    py::str module_name = module.attr("__name__");
    namespace_["__module__"] = module_name;
    // eq=True without frozen sets __hash__ to None: records compare by value
    // and are not hashable.
    py::object cls = dataclasses.attr("make_dataclass")(name, spec, "namespace"_a = namespace_,
                                                        "eq"_a = true);
    // Set again after the call, because make_dataclass may put its caller's module there; pickle
    // looks the class up by module and qualified name.
    cls.attr("__module__") = module_name;
    cls.attr("__qualname__") = name;
    module.attr(name.c_str()) = cls;
    return cls;
}

}  // namespace core::dc
