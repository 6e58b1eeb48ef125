// date_extract: date parts of a column of datetimes (or of values that
// pandas' to_datetime turns into datetimes).
#include "zorvel/zorvel.hpp"

namespace kestro::zorvel {

py::object date_extract(const py::object &epoch) {
    py::object pd = ns("pd");
    py::object column = column_argument(epoch, "date_extract", "epoch");
    if (!py::isinstance(column, pd.attr("Series"))) {
        column = pd.attr("Series")(column);  // an array: positions 0..n-1 as index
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
