#include "common/text/text_kernels.hpp"

#include <pybind11/pybind11.h>

#include "common/text/float_text.hpp"
#include "common/text/md5.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kestro {
namespace py = pybind11;
namespace {

// --- fast decimal readers ---------------------------------------------------

using float_text::is_digit;

// The powers of ten that are exact doubles.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The decimal [p, end) (no sign) when it has at most 19 mantissa digits
// forming an integer below 2^53 and a power-of-ten scale within 10^22: both
// are exact doubles, so one multiplication or division gives the correctly
// rounded value, the very double float() gives. std::nullopt for every other
// text (invalid ones included), which the general path then decides.
std::optional<double> exact_small_decimal(const char *p, const char *end) {
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction_digits = 0;
    for (; p != end && is_digit(*p); ++p, ++digits) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        if (digits >= 19) {
            return std::nullopt;
        }
    }
    if (p != end && *p == '.') {
        for (++p; p != end && is_digit(*p); ++p, ++digits, ++fraction_digits) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            if (digits >= 19) {
                return std::nullopt;
            }
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative_exponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negative_exponent = *p == '-';
            ++p;
        }
        if (p == end) {
            return std::nullopt;
        }
        for (int k = 0; p != end && is_digit(*p); ++p, ++k) {
            if (k >= 4) {
                return std::nullopt;
            }
            exponent = exponent * 10 + (*p - '0');
        }
        exponent = negative_exponent ? -exponent : exponent;
    }
    if (p != end || mantissa > (std::uint64_t{1} << 53)) {
        return std::nullopt;
    }
    const int scale = exponent - fraction_digits;
    const double m = static_cast<double>(mantissa);
    if (scale >= 0 && scale <= 22) {
        return m * kPowersOfTen[scale];
    }
    if (scale < 0 && scale >= -22) {
        return m / kPowersOfTen[-scale];
    }
    return std::nullopt;
}

// plain_decimal: the common shape "digits[.digits]" of up to 19 digits
// below 2^53 (no exponent), read in one pass whose only data-dependent branch
// is the end of the text: the point, the digits and any stray character are
// recorded with conditional moves, since their positions vary from text to
// text and branching on them would mispredict. std::nullopt hands the text to
// exact_small_decimal.
std::optional<double> plain_decimal(const char *p, const char *end) {
    const std::ptrdiff_t size = end - p;
    if (size > 20) {
        return std::nullopt;
    }
    std::uint64_t mantissa = 0;
    std::ptrdiff_t point = size;  // digits after the point: size - 1 - point
    unsigned points = 0;
    unsigned others = 0;
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        const unsigned d = static_cast<unsigned char>(p[i]) - '0';
        const bool digit = d < 10;
        const bool is_point = p[i] == '.';
        // Written as arithmetic so that the compiler does not branch on it.
        mantissa = mantissa * (1 + 9 * std::uint64_t{digit}) + (d & (0u - unsigned{digit}));
        point = is_point ? i : point;
        points += is_point;
        others += !(digit || is_point);
    }
    const std::ptrdiff_t digits = size - points;
    if (others != 0 || points > 1 || digits == 0 || digits > 19 ||
        mantissa > (std::uint64_t{1} << 53)) {
        return std::nullopt;
    }
    const double m = static_cast<double>(mantissa);
    return points ? m / kPowersOfTen[size - 1 - point] : m;
}

// --- UTF-8 ------------------------------------------------------------------

void append_utf8(Py_UCS4 c, std::string &out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

}  // namespace

std::optional<double> parse_float_ascii(const char *text, std::size_t size) {
    const char *p = text;
    const char *end = text + size;
    float_text::strip(p, end);
    const bool negative = float_text::read_sign(p, end);
    if (p == end) {
        return std::nullopt;
    }
    if (!is_digit(*p) && *p != '.') {
        const auto word = float_text::special_word(p, end);
        if (!word) {
            return std::nullopt;
        }
        return negative ? -*word : *word;
    }
    if (const auto plain = plain_decimal(p, end)) {
        return negative ? -*plain : *plain;
    }
    if (const auto exact = exact_small_decimal(p, end)) {
        return negative ? -*exact : *exact;
    }
    // Underscores are left to Python.
    if (!float_text::is_decimal</*Underscores=*/false>(p, end)) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        return std::nullopt;  // overflow, underflow: Python decides
    }
    return negative ? -value : value;
}

Py_ssize_t length_without_trailing_nuls(const CodePoints &text) {
    Py_ssize_t n = text.length;
    while (n > 0 && text.at(n - 1) == 0) {
        --n;
    }
    return n;
}

namespace {

// str.isalnum() of one ASCII character.
bool is_ascii_alnum(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The loops below are written once per storage width, so that reading a code
// point is a plain load.
template <typename Char>
bool all_alnum(const Char *chars, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = chars[i];
        if (c < 128 ? !is_ascii_alnum(c) : !Py_UNICODE_ISALNUM(c)) {
            return false;
        }
    }
    return true;
}

template <typename Char>
bool any_space(const Char *chars, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(chars[i]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_alnum(const CodePoints &text) {
    if (text.length == 0) {
        return false;
    }
    switch (text.kind) {
        case PyUnicode_1BYTE_KIND: return all_alnum(static_cast<const Py_UCS1 *>(text.data), text.length);
        case PyUnicode_2BYTE_KIND: return all_alnum(static_cast<const Py_UCS2 *>(text.data), text.length);
        default: return all_alnum(static_cast<const Py_UCS4 *>(text.data), text.length);
    }
}

bool has_whitespace(const CodePoints &text) {
    switch (text.kind) {
        case PyUnicode_1BYTE_KIND: return any_space(static_cast<const Py_UCS1 *>(text.data), text.length);
        case PyUnicode_2BYTE_KIND: return any_space(static_cast<const Py_UCS2 *>(text.data), text.length);
        default: return any_space(static_cast<const Py_UCS4 *>(text.data), text.length);
    }
}

PyObject *without_whitespace(const CodePoints &text) {
    if (text.kind == PyUnicode_1BYTE_KIND) {
        // One pass for the size and the widest kept character, one to copy:
        // the result must be built at its own (possibly narrower) width.
        const auto *src = static_cast<const Py_UCS1 *>(text.data);
        Py_ssize_t kept = 0;
        Py_UCS4 widest = 0;
        for (Py_ssize_t i = 0; i < text.length; ++i) {
            const Py_UCS1 c = src[i];
            if (!Py_UNICODE_ISSPACE(c)) {
                ++kept;
                widest = c > widest ? c : widest;
            }
        }
        PyObject *result = PyUnicode_New(kept, widest);
        if (!result) {
            return nullptr;
        }
        auto *dst = static_cast<Py_UCS1 *>(PyUnicode_DATA(result));
        for (Py_ssize_t i = 0; i < text.length; ++i) {
            if (!Py_UNICODE_ISSPACE(src[i])) {
                *dst++ = src[i];
            }
        }
        return result;
    }
    std::vector<Py_UCS4> kept;
    kept.reserve(static_cast<std::size_t>(text.length));
    for (Py_ssize_t i = 0; i < text.length; ++i) {
        const Py_UCS4 c = text.at(i);
        if (!Py_UNICODE_ISSPACE(c)) {
            kept.push_back(c);
        }
    }
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, kept.data(),
                                     static_cast<Py_ssize_t>(kept.size()));
}

bool utf8_encode(const CodePoints &text, PyObject *source, std::string &out) {
    out.clear();
    if (text.kind == PyUnicode_1BYTE_KIND) {
        const auto *src = static_cast<const Py_UCS1 *>(text.data);
        bool ascii = true;
        for (Py_ssize_t i = 0; i < text.length && ascii; ++i) {
            ascii = src[i] < 0x80;
        }
        if (ascii) {
            out.assign(reinterpret_cast<const char *>(src), static_cast<std::size_t>(text.length));
            return true;
        }
    }
    out.reserve(static_cast<std::size_t>(text.length) * 2);
    for (Py_ssize_t i = 0; i < text.length; ++i) {
        const Py_UCS4 c = text.at(i);
        if (c >= 0xd800 && c <= 0xdfff) {
            // Let Python raise its own UnicodeEncodeError for the surrogate.
            if (py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(source))) {
                // Cannot happen for a surrogate; stay safe.
                PyErr_SetString(PyExc_UnicodeEncodeError, "surrogates not allowed");
            }
            return false;
        }
        append_utf8(c, out);
    }
    return true;
}

PyObject *md5_int(PyObject *text, std::string &buffer) {
    const char *bytes;
    std::size_t size;
    if (PyUnicode_IS_ASCII(text)) {
        // An ASCII str stores its UTF-8 form itself.
        bytes = static_cast<const char *>(PyUnicode_DATA(text));
        size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    } else {
        if (!utf8_encode(CodePoints(text), text, buffer)) {
            return nullptr;
        }
        bytes = buffer.data();
        size = buffer.size();
    }
    std::uint8_t digest[16];
    md5_digest(bytes, size, digest);
    return _PyLong_FromByteArray(digest, 16, /*little_endian=*/0, /*is_signed=*/0);
}

}  // namespace kestro
