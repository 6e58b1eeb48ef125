// Helpers shared by the column conversions, the string compression and the
// FCplus column, dataset and detector tests: call-time lookups in the
// module's namespace and marker-list membership.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/namespace.hpp"
#include "common/markers.hpp"
#include "common/text_compare.hpp"
#include "quendry/masks.hpp"
#include "quendry/quendry.hpp"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

inline py::object numpy() { return ns("np"); }
inline py::object pandas() { return ns("pd"); }
// FCplus.<name>, looked up through the class at call time.
inline py::object fcplus(const char *name) { return ns("FCplus").attr(name); }

// setValueOrDefault(markers, global_missing_values_reference_list).
py::object resolve_markers(const py::object &markers);

// numpy_whatis(column, markers) taken apart into exactly two values, as the
// statement `a, b = numpy_whatis(column, markers)` does.
std::pair<py::object, py::object> whatis_pair(const py::object &column, const py::object &markers);

// A marker container tested with Python's `in`. When it is a list or tuple
// holding only texts, floats, ints, bools and None, a text cell is matched
// natively by content against its texts (nothing else in it can equal a
// text); everything else goes through the container's own `in`.
class MarkerMembership {
   public:
    explicit MarkerMembership(py::object markers);
    // `value in markers`.
    bool contains(PyObject *value) const;
    // Whether contains() answers for an exact str natively, running no
    // Python code.
    bool matches_texts_natively() const { return simple_; }
    // False when no text marker has `length` code points, so that a text of
    // that length is in the markers only by the container's `in` (lengths
    // from 64 on always answer true).
    bool may_hold_text_of_length(Py_ssize_t length) const {
        return !simple_ || length >= 64 || (text_lengths_ >> length) & 1u;
    }
    // Whether any marker is null by pandas' scalar null test.
    bool has_null(const py::object &checknull) const;
    const py::object &object() const { return markers_; }

   private:
    py::object markers_;
    bool simple_ = false;
    std::vector<PyObject *> texts_;  // borrowed from markers_ (a tuple snapshot)
    std::uint64_t text_lengths_ = ~std::uint64_t{0};  // bit k: a text marker of length k (or 64+)
    py::object snapshot_;
};

}  // namespace kestro::quendry
