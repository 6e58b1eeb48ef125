// date_extract: date parts of a column of datetimes (or of values that
// pandas' to_datetime turns into datetimes).
//
// Integer nanosecond epochs and datetime64[ns] columns, the common inputs,
// are split into their parts natively in one pass over the column's memory;
// every other input (texts, floats, other units, time zones, extension
// types) goes through pandas' to_datetime and .dt accessors. Both paths give
// the same frame: int32 parts and an int64 ISO week, or all float64 with NaN
// where a value is NaT.
#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "zorvel/zorvel.hpp"

namespace kestro::zorvel {
namespace {

constexpr std::int64_t kNat = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNsPerDay = 86'400'000'000'000;
constexpr std::int64_t kNsPerHour = 3'600'000'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Proleptic Gregorian calendar date of a day count since 1970-01-01, and
// back (H. Hinnant's civil_from_days / days_from_civil).
struct Civil {
    std::int64_t year;
    int month;
    int day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Parts {
    std::int64_t day, week, month, year, dayofweek, hour;
};

Parts parts_of(std::int64_t ns) {
    // Day and time of day without forming days * kNsPerDay, which overflows
    // for the earliest representable instants.
    std::int64_t days = ns / kNsPerDay;
    std::int64_t time_of_day = ns % kNsPerDay;
    if (time_of_day < 0) {
        time_of_day += kNsPerDay;
        days -= 1;
    }
    const std::int64_t hour = time_of_day / kNsPerHour;
    const Civil civil = civil_from_days(days);
    const std::int64_t weekday = ((days + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    // The ISO week is the week of its Thursday, numbered within that
    // Thursday's year.
    const std::int64_t thursday = days - weekday + 3;
    const std::int64_t iso_year = civil_from_days(thursday).year;
    const std::int64_t week = (thursday - days_from_civil(iso_year, 1, 1)) / 7 + 1;
    return Parts{civil.day, week, civil.month, civil.year, weekday, hour};
}

// The nanosecond counts of `column` when it is a Series of int64 or of
// datetime64[ns] (either byte order); None otherwise.
py::object nanosecond_cells(const py::object &column) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype)) {
        return py::none();
    }
    const auto dt = py::reinterpret_borrow<py::dtype>(dtype);
    const bool int64 = dt.kind() == 'i' && dt.itemsize() == 8;
    const bool datetime_ns = dt.kind() == 'M' && py::str(dt.attr("str")).cast<std::string>().substr(1) == "M8[ns]";
    if (!int64 && !datetime_ns) {
        return py::none();
    }
    py::object values = column.attr("to_numpy")();
    if (!typed_column(values)) {
        return py::none();
    }
    return values;
}

py::object native_parts(const py::object &column, const py::array &values) {
    // datetime64 cells are not among the kinds classify_dtype reads: they
    // are read as the int64 counts they hold, in the dtype's byte order.
    const bool swapped = !has_native_byte_order(values.dtype());
    const auto cells = typed_column(values);
    if (!cells) {
        throw py::value_error("date_extract: the nanosecond counts are not a one-dimensional array");
    }
    const ColumnCells view = *cells;
    const auto n = static_cast<std::size_t>(view.size);
    const py::ssize_t stride = view.stride;

    bool has_nat = false;
    for (std::size_t i = 0; i < n && !has_nat; ++i) {
        has_nat = read_cell<std::int64_t>(view.data + static_cast<py::ssize_t>(i) * stride, swapped) == kNat;
    }
    constexpr const char *kNames[] = {"day", "week", "month", "year", "dayofweek", "hour"};
    py::dict data;
    auto fill = [&](auto tag, auto week_tag) {
        using Cell = decltype(tag);
        using WeekCell = decltype(week_tag);
        py::array_t<Cell> day(n), month(n), year(n), dayofweek(n), hour(n);
        py::array_t<WeekCell> week(n);
        Cell *out[] = {day.mutable_data(), nullptr, month.mutable_data(), year.mutable_data(),
                       dayofweek.mutable_data(), hour.mutable_data()};
        WeekCell *out_week = week.mutable_data();
        {
            WithoutGilFrom released(view.size);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t ns =
                    read_cell<std::int64_t>(view.data + static_cast<py::ssize_t>(i) * stride, swapped);
                if (ns == kNat) {
                    const Cell missing = std::numeric_limits<Cell>::quiet_NaN();
                    for (Cell *column_out : out) {
                        if (column_out) {
                            column_out[i] = missing;
                        }
                    }
                    out_week[i] = static_cast<WeekCell>(missing);
                    continue;
                }
                const Parts p = parts_of(ns);
                out[0][i] = static_cast<Cell>(p.day);
                out_week[i] = static_cast<WeekCell>(p.week);
                out[2][i] = static_cast<Cell>(p.month);
                out[3][i] = static_cast<Cell>(p.year);
                out[4][i] = static_cast<Cell>(p.dayofweek);
                out[5][i] = static_cast<Cell>(p.hour);
            }
        }
        data[kNames[0]] = day;
        data[kNames[1]] = week;
        data[kNames[2]] = month;
        data[kNames[3]] = year;
        data[kNames[4]] = dayofweek;
        data[kNames[5]] = hour;
    };
    if (has_nat) {
        fill(double{}, double{});
    } else {
        fill(std::int32_t{}, std::int64_t{});
    }
    return ns("pd").attr("DataFrame")(py::arg("data") = data,
                                      py::arg("index") = column.attr("index"));
}

// The parts of a Series of nanosecond counts, split in one pass over its
// memory; declines for other columns, which pandas' to_datetime reads, and
// for a subclass of Series, which may convert itself in its own way.
std::optional<py::object> try_native_parts(const py::object &column) {
    if (general_paths_forced() || !is_exact_pandas(column, "Series")) {
        return std::nullopt;
    }
    const py::object cells = nanosecond_cells(column);
    if (cells.is_none()) {
        return std::nullopt;
    }
    return native_parts(column, py::reinterpret_borrow<py::array>(cells));
}

}  // namespace

py::object date_extract(const py::object &epoch) {
    py::object pd = ns("pd");
    py::object column = column_argument(epoch, "date_extract", "epoch");
    if (!py::isinstance(column, pd.attr("Series"))) {
        column = pd.attr("Series")(column);  // an array: positions 0..n-1 as index
    }
    if (auto parts = try_native_parts(column)) {
        return *parts;
    }
    // Integers and floats count nanoseconds since 1970-01-01, texts are parsed.
    py::object converted = pd.attr("to_datetime")(column);
    py::object dt = converted.attr("dt");

    // The ISO 8601 week. isocalendar() gives a nullable UInt32 column; plain
    // int64 fits the other parts, and where NaT leaves a gap the week becomes
    // float64 with NaN, as pandas gives day, month and the rest there.
    py::object week = dt.attr("isocalendar")()[py::str("week")];
    const bool has_gap = py::bool_(week.attr("isna")().attr("any")());
    week = week.attr("astype")(has_gap ? "float64" : "int64");

    py::dict data;
    data["day"] = dt.attr("day");
    data["week"] = week;
    data["month"] = dt.attr("month");
    data["year"] = dt.attr("year");
    // day_of_week: Monday 0 .. Sunday 6 (the name dayofweek is deprecated).
    data["dayofweek"] = dt.attr("day_of_week");
    data["hour"] = dt.attr("hour");
    return pd.attr("DataFrame")(py::arg("data") = data);
}

}  // namespace kestro::zorvel
