// The scanning shared by the readers of Python's float() grammar on ASCII
// texts: the C whitespace float() and int() strip, the sign, the inf /
// infinity / nan words, and the decimal body digits[.digits][e[sign]digits].
//
// Underscores between digits ("1_000.5") are part of the interpreter's
// grammar; a reader that leaves them to the interpreter scans with
// Underscores = false, and such texts then do not match. Header-only so that
// the scans inline into the per-text loops of their callers.
// Nothing here touches Python objects.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>

namespace kestro::float_text {

// The whitespace float() strips from an ASCII text: the C set only. The
// separators U+001C..U+001F, which str.isspace() accepts, stay in the text
// and make it unreadable (only non-ASCII texts have them turned into spaces).
inline bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strips surrounding C whitespace from [p, end) in place.
inline void strip(const char *&p, const char *&end) {
    while (p != end && is_c_space(static_cast<unsigned char>(*p))) {
        ++p;
    }
    while (end != p && is_c_space(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
}

// Skips one '+' or '-' at p; true when it was '-'.
inline bool read_sign(const char *&p, const char *end) {
    if (p != end && (*p == '+' || *p == '-')) {
        return *p++ == '-';
    }
    return false;
}

// Case-insensitive match of [p, end) against a lowercase word.
inline bool equals_word(const char *p, const char *end, const char *word) {
    for (; p != end; ++p, ++word) {
        if (*word == '\0') {
            return false;
        }
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != *word) {
            return false;
        }
    }
    return *word == '\0';
}

// +inf for "inf" / "infinity", nan for "nan" (any case, no sign);
// std::nullopt for anything else.
inline std::optional<double> special_word(const char *p, const char *end) {
    if (equals_word(p, end, "inf") || equals_word(p, end, "infinity")) {
        return std::numeric_limits<double>::infinity();
    }
    if (equals_word(p, end, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
}

// Reads digits at p (with single underscores between them when Underscores:
// "1_000"); returns the number of digits read (0 when there is no digit at
// p) or -1 when an underscore is misplaced.
template <bool Underscores>
long digit_run(const char *&p, const char *end) {
    long digits = 0;
    if constexpr (Underscores) {
        while (p != end) {
            if (is_digit(*p)) {
                ++digits;
                ++p;
            } else if (*p == '_' && digits > 0 && p + 1 != end && is_digit(p[1])) {
                ++p;
            } else {
                break;
            }
        }
        if (p != end && *p == '_') {
            return -1;
        }
    } else {
        while (p != end && is_digit(*p)) {
            ++digits;
            ++p;
        }
    }
    return digits;
}

// Whether [p, end), past the sign, is digits[.digits][e[sign]digits] with at
// least one mantissa digit.
template <bool Underscores>
bool is_decimal(const char *p, const char *end) {
    const long whole = digit_run<Underscores>(p, end);
    if (whole < 0) {
        return false;
    }
    long fraction = 0;
    if (p != end && *p == '.') {
        ++p;
        fraction = digit_run<Underscores>(p, end);
        if (fraction < 0) {
            return false;
        }
    }
    if (whole + fraction == 0) {
        return false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        read_sign(p, end);
        if (digit_run<Underscores>(p, end) <= 0) {
            return false;
        }
    }
    return p == end;
}

}  // namespace kestro::float_text
