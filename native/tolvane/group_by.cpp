/*
 * Aggregates one column of a frame per key of another through pandas' group-by, and looks up
 * fitted aggregates by key with reindex.
 */
#include "tolvane/group_by.hpp"

namespace kestro::tolvane {
namespace {

// The pandas group-by method for `how`; the return after the switch covers a value outside the
// five cases.
const char *method_name(Aggregation how) {
    switch (how) {
        case Aggregation::Mean: return "mean";
        case Aggregation::Std: return "std";
        case Aggregation::Median: return "median";
        case Aggregation::Min: return "min";
        case Aggregation::Max: return "max";
    }
    return "mean";
}

}  // namespace

py::object aggregate_by_key(const py::object &frame, const py::object &columns, Aggregation how) {
    // columns[0] picks the key column and columns[1] the aggregated one.
    py::object grouped = frame.attr("groupby")(columns[py::int_(0)]);
    return grouped.attr(method_name(how))()[columns[py::int_(1)]];
}

// Keys absent from `aggs` come back as NaN, in the order of `keys`.
py::object lookup_aggregate(const py::object &aggs, const py::object &keys) {
    return aggs.attr("reindex")(keys);
}

}  // namespace kestro::tolvane
