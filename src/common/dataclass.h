// Genuine Python data classes made at module start from a C++ field table:
// dataclasses.make_dataclass with field order, defaults, fresh default
// lists, value equality, repr and no hash; derived values are read-only
// properties backed by C++ functions.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace core::dc {

namespace py = pybind11;
using namespace pybind11::literals;

struct Field {
    enum class Kind { Required, Value, FreshList, Factory };
    std::string name;
    std::string type;  // annotation text, e.g. "str", "Optional[int]", "List[str]"
    Kind kind = Kind::Required;
    py::object value;  // Kind::Value: the default; Kind::Factory: a callable
};

inline Field required(std::string name, std::string type) {
    return {std::move(name), std::move(type), Field::Kind::Required, py::none()};
}
inline Field with_default(std::string name, std::string type, py::object value) {
    return {std::move(name), std::move(type), Field::Kind::Value, std::move(value)};
}
inline Field fresh_list(std::string name, std::string type) {
    return {std::move(name), std::move(type), Field::Kind::FreshList, py::none()};
}
inline Field factory(std::string name, std::string type, py::object callable) {
    return {std::move(name), std::move(type), Field::Kind::Factory, std::move(callable)};
}

struct Property {
    std::string name;
    py::cpp_function getter;  // called with the instance
    std::string doc;
};

// Makes the class, sets __module__ to the module's name and binds it as
// module attribute `name`. Returns the class.
py::object make(py::module_ &module, const std::string &name, const std::vector<Field> &fields,
                const std::vector<Property> &properties = {});

}  // namespace core::dc
