/*
 * Turns Python arguments into C++ values at the call boundary, refusing a wrong kind through
 * refuse. Text takes one of two paths: text rejects lone surrogates, while carried_text maps them
 * to private-use carriers and raises a flag that must stay with the UTF-8 until restore_str,
 * display_text or bytes reads it. TextCarrier merges the flags of several texts, so its inputs
 * must be taken before any result is given back. Numbers pass through is_real_number before
 * conversion, and a Python error raised during a conversion is rethrown as it stands.
 */
#include "common/args.h"

#include "common/binding.h"
#include "common/errors.h"
#include "common/unicode.h"

#include <limits>

namespace core::args {

void refuse(const char *param, const char *expected, py::handle given) {
    throw core::TypeError(std::string("Argument '") + param + "' has incorrect type (expected " + expected +
                          ", got " + Py_TYPE(given.ptr())->tp_name + ")");
}

std::string text(py::handle value, const char *param) {
    if (!PyUnicode_CheckExact(value.ptr())) refuse(param, "str", value);
    Py_ssize_t size = 0;
    if (const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) return std::string(utf8, size_t(size));
    // Encoding a str to UTF-8 fails with UnicodeEncodeError when it holds a lone surrogate.
    // Another error, such as a lack of memory, is passed on rather than reported as bad text.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    throw core::ValueError(std::string("Argument '") + param +
                           "' : texte porteur d'octets non décodables, non pris en charge ici.");
}

std::optional<std::string> optional_text(py::handle value, const char *param) {
    if (value.is_none()) return std::nullopt;
    return text(value, param);
}

// The 2048 surrogates U+D800 to U+DFFF map one to one onto U+10F800 to U+10FFFF, the very end of
// Unicode. A single lower-bound test therefore recognises a carrier.
constexpr Py_UCS4 kCarrierBase = core::uni::kSurrogateCarrierBase;

CarriedText carried_text(py::handle value, const char *param) {
    if (!PyUnicode_CheckExact(value.ptr())) refuse(param, "str", value);
    Py_ssize_t size = 0;
    // Text that encodes cleanly leaves here with the flag false, even if it holds genuine
    // characters from U+10F800 up. Because of that flag, restore_str will not mistake them for
    // carriers.
    if (const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size)) return {std::string(utf8, size), false};
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    std::u32string chars;
    Py_ssize_t length = PyUnicode_GET_LENGTH(value.ptr());
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(value.ptr(), i);
        // In a text that does hold surrogates, a genuine character in the carrier range could not
        // be told from a carrier on the way back, so the mixture is refused.
        if (c >= kCarrierBase) {
            std::string message = std::string("Argument '") + param +
                                  "' : texte à la fois porteur d'octets non décodables et de caractères "
                                  "U+10F800 à U+10FFFF, non pris en charge.";
            throw core::ValueError(message);
        }
        // The undecodable byte 0xFF arrives as U+DCFF, at offset 0x4FF, and becomes U+10FCFF.
        // restore_str reverses the same arithmetic.
        chars += (c >= 0xD800 && c <= 0xDFFF) ? char32_t(kCarrierBase + (c - 0xD800)) : char32_t(c);
    }
    return {core::uni::to_utf8(chars), true};
}

std::optional<CarriedText> optional_carried_text(py::handle value, const char *param) {
    if (value.is_none()) return std::nullopt;
    return carried_text(value, param);
}

CarriedText carried_attr(py::handle obj, const char *name) {
    py::object value = py::getattr(obj, name, py::none());
    if (value.is_none()) return {};
    return carried_text(py::str(value), name);
}

std::string display_text(py::handle text) {
    CarriedText carried = carried_text(py::str(text), "text");
    // Without the flag, characters in the carrier range are real text and are shown unchanged
    // instead of as U+FFFD.
    if (!carried.carries_surrogates) return std::move(carried.utf8);
    std::string shown;
    for (char32_t cp : core::uni::to_u32(carried.utf8))
        shown += core::uni::to_utf8(cp >= kCarrierBase ? char32_t(0xFFFD) : cp);
    return shown;
}

py::str CarriedText::str() const { return restore_str(utf8, carries_surrogates); }

// Unflagged text is already its own byte form. Converting it too would risk treating genuine
// private-use characters as carried bytes.
std::string CarriedText::bytes() const { return carries_surrogates ? core::uni::fs_name_bytes(utf8) : utf8; }

py::str restore_str(std::string_view utf8, bool carries_surrogates) {
    py::str text(utf8.data(), utf8.size());
    // Every carrier starts with the bytes F4 8F in UTF-8, so their absence spares the rebuild. The
    // two bytes also begin U+10F000 to U+10F7FF, which is why the loop below still tests each
    // character.
    if (!carries_surrogates || utf8.find("\xF4\x8F") == std::string_view::npos) return text;
    Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    std::u32string chars;
    chars.reserve(size_t(length));
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
        chars += c >= kCarrierBase ? char32_t(0xD800 + (c - kCarrierBase)) : char32_t(c);
    }
    // This constructor accepts lone surrogates, which a strict UTF-8 decode would reject, so the
    // restored text has to be built from code points.
    PyObject *restored = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), Py_ssize_t(chars.size()));
    if (restored == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(restored);
}

std::string TextCarrier::take(CarriedText text) {
    // The flag is never lowered here: one carrying text among several is enough for give to
    // restore surrogates in whatever is built from them.
    carries_surrogates = carries_surrogates || text.carries_surrogates;
    return std::move(text.utf8);
}

std::string TextCarrier::text(py::handle value, const char *param) { return take(carried_text(value, param)); }

std::string TextCarrier::attr(py::handle obj, const char *name) { return take(carried_attr(obj, name)); }

std::string TextCarrier::optional_text(py::handle value, const char *param) {
    return value.is_none() ? std::string() : text(value, param);
}

py::str text_object(py::handle value, const char *param) {
    if (!PyUnicode_CheckExact(value.ptr())) refuse(param, "str", value);
    return py::reinterpret_borrow<py::str>(value);
}

namespace {

// float, Fraction, numpy scalars (numbers.Real) and Decimal, which the
// numbers tower leaves out of Real on purpose.
bool is_real_number(PyObject *v) {
    // int, bool and float are settled by C type checks, so the usual arguments need neither the
    // imports nor the slower abstract-class tests below.
    if (PyFloat_Check(v) || PyLong_Check(v)) return true;
    const py::object &real_abc = core::kept([] { return py::module_::import("numbers").attr("Real"); });
    const py::object &decimal_type = core::kept([] { return py::module_::import("decimal").attr("Decimal"); });
    for (const py::object *kind : {&real_abc, &decimal_type}) {
        if (py::isinstance(v, *kind)) return true;
    }
    return false;
}

}  // namespace

py::int_ integer_object(py::handle value, const char *param) {
    PyObject *v = value.ptr();
    if (PyLong_Check(v)) return py::reinterpret_borrow<py::int_>(value);
    // Other real numbers are truncated toward zero; text and containers are refused.
    if (!is_real_number(v)) refuse(param, "int", value);
    // PyNumber_Long would also parse text such as "12", hence the kind check before it. 2.9 gives
    // 2 and -2.9 gives -2; a NaN or an infinity raises, and that error goes to the caller.
    PyObject *truncated = PyNumber_Long(v);
    if (truncated == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(truncated);
}

long long integer(py::handle value, const char *param) {
    py::int_ number = integer_object(value, param);
    int overflow = 0;
    long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // -1 is both a legitimate value and the error mark, so the pending Python error decides. An
    // overflow also returns -1 but sets no error, and is clamped by the sign in overflow: 2**70
    // gives the largest long long.
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) return std::numeric_limits<long long>::max();
    if (overflow < 0) return std::numeric_limits<long long>::min();
    return result;
}

std::optional<long long> optional_integer(py::handle value, const char *param) {
    if (value.is_none()) return std::nullopt;
    return integer(value, param);
}

double real(py::handle value, const char *param) {
    PyObject *v = value.ptr();
    if (!is_real_number(v)) refuse(param, "float", value);
    double number = PyFloat_AsDouble(v);
    // -1.0 can be a real result, so only a pending error makes it a failure. An int too large for
    // a double arrives here as OverflowError.
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return number;
}

py::list list(py::handle value, const char *param) {
    if (!PyList_CheckExact(value.ptr())) refuse(param, "list", value);
    // This is a new reference to the caller's own list, not a copy: changes made through it are
    // seen by the caller.
    return py::reinterpret_borrow<py::list>(value);
}

std::optional<py::list> optional_list(py::handle value, const char *param) {
    if (value.is_none()) return std::nullopt;
    return list(value, param);
}

py::dict mapping(py::handle value, const char *param) {
    if (!PyDict_Check(value.ptr())) refuse(param, "dict", value);
    return py::reinterpret_borrow<py::dict>(value);
}

py::object fs_path(py::handle value, const char *param) {
    PyObject *v = value.ptr();
    // The method is looked up on the type, as os.fspath does, so an __fspath__ set on the instance
    // alone does not count. Testing first keeps the house message for wrong kinds, while an error
    // raised inside __fspath__ itself still reaches the caller.
    if (!PyUnicode_Check(v) && !PyBytes_Check(v) &&
        !has_attr(reinterpret_cast<PyObject *>(Py_TYPE(v)), "__fspath__"))
        refuse(param, "str or os.PathLike", value);
    PyObject *path = PyOS_FSPath(v);
    if (path == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(path);
}

}  // namespace core::args
