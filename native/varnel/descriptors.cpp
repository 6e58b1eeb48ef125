// Candidate-space descriptors: the abstract interface, the one-candidate
// space, and the space of ordered tuples of distinct column ids with one id
// per argument position taken from that position's dimension.
//
// Contract of CandidatesSpaceDescriptor:
// - Candidates are numbered through a tree of column regions: the ids of each
//   dimension are split by whether they lie inside or outside the regions
//   chosen for the earlier positions. Leaves follow each other in depth-first
//   order of ascending branch index; inside a leaf an index is a mixed-radix
//   number whose last position changes fastest, each digit running through
//   the ascending ids of its region that later positions have not taken.
// - get_tree_desc, compute_cumul_left_tree_size, _get_size, _get_node_id and
//   _get_candidate build and read those trees as dicts of Python objects.
// - get_size and get_candidate answer natively from a compact form of the
//   same tree (regions as sorted rank vectors, leaves with their index
//   ranges): get_candidate costs a binary search over the leaves and, per
//   position, a few binary searches in its region; the space is never
//   enumerated. Counts are exact up to 2**128 (OverflowError beyond).
// - The compact tree is kept per descriptor and rebuilt whenever a query sees
//   a different dimension dict, other dimension objects, or dimension lists or
//   tuples whose items differ from the ones it was built from (a pass over
//   the item pointers). Dimensions of other types are re-read on every query.
//   The cache lives outside the instance (its __dict__ holds only
//   matching_colids_by_arg) and is dropped when the instance is collected.
// - Ids are compared and ordered by Python's own hash, equality and `<`;
//   errors raised there propagate. An index that is not an integer raises
//   TypeError; one outside the space raises KeyError(None); a descriptor
//   without dimensions raises KeyError(()).
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "varnel/varnel.hpp"

#include "common/py/namespace.hpp"

namespace kestro::varnel {
namespace {

using u128 = unsigned __int128;
using Region = std::vector<std::uint32_t>;  // ascending ranks of distinct ids

[[noreturn]] void raise_key_error(const py::object &key) { raise_error(PyExc_KeyError, key); }

py::object to_python_int(u128 value) {
    const auto low = static_cast<unsigned long long>(value);
    const auto high = static_cast<unsigned long long>(value >> 64);
    py::object result = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(low));
    if (high) {
        py::object upper = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(high));
        result = (upper << py::int_(64)) | result;
    }
    return result;
}

[[noreturn]] void raise_too_large() {
    raise_error(PyExc_OverflowError, "candidate space too large to count");
}

u128 checked_mul(u128 a, u128 b) {
    u128 out;
    return __builtin_mul_overflow(a, b, &out) ? (raise_too_large(), out) : out;
}

u128 checked_add(u128 a, u128 b) {
    u128 out;
    return __builtin_add_overflow(a, b, &out) ? (raise_too_large(), out) : out;
}

// Branch index of the bit vector x (one bit per earlier position): x0 for one
// earlier position, else 2*x0 + x1 + sum of 2**c * xc for c >= 2.
std::uint64_t branch_index(const std::vector<char> &x) {
    if (x.size() == 1) {
        return static_cast<std::uint64_t>(x[0]);
    }
    std::uint64_t b = 2u * static_cast<std::uint64_t>(x[0]) + static_cast<std::uint64_t>(x[1]);
    for (size_t c = 2; c < x.size(); ++c) {
        b += static_cast<std::uint64_t>(x[c]) << c;
    }
    return b;
}

constexpr size_t kMaxPositions = 63;  // branch indices fit in 64 bits
constexpr py::ssize_t kMaxBranchBits = 64;  // earlier positions a branch index holds

// --- abstract interface and one-candidate space --------------------------------

py::object does_nothing(const py::object &) { return py::none(); }
py::object does_nothing_at(const py::object &, const py::object &) { return py::none(); }

void singleton_init(const py::object &self, const py::object &candidate) {
    self.attr("candidate") = candidate;
}

py::object singleton_get_size(const py::object &) { return py::int_(1); }

py::object singleton_get_candidate(const py::object &self, const py::object &index) {
    if (!compares(index, py::int_(0), Py_EQ)) {
        raise_error(PyExc_IndexError);
    }
    return self.attr("candidate");
}

// --- trees as dicts ---------------------------------------------------------------

void cands_init(const py::object &self) { self.attr("matching_colids_by_arg") = py::dict(); }

py::object add_dimension_spec(const py::object &self, const py::object &matching_colids) {
    py::object dims = self.attr("matching_colids_by_arg");
    dims[py::int_(py::len(dims))] = matching_colids;
    return py::none();
}

py::object get_tree_desc(const py::object &self) {
    return self.attr("_build_tree_desc")(0, py::list(), py::dict(), py::none());
}

py::object build_tree_desc(const py::object &self, const py::object &arg_index,
                           const py::object &colids_on_path, const py::object &current_tree,
                           const py::object &current_node_id) {
    py::object dims = self.attr("matching_colids_by_arg");
    py::object colids = dims.attr("get")(arg_index, py::none());
    if (colids.is_none()) {
        return current_tree;
    }
    py::object sorted = builtin("sorted");
    // A branch index holds one bit per earlier position, 64 at most: any
    // other position, however large, is refused before it sizes anything.
    const py::ssize_t k = clamped_index(arg_index);
    if (k < 0 || k > kMaxBranchBits) {
        throw py::value_error("_build_tree_desc: argument position " +
                              std::string(py::str(arg_index)) + " is out of range [0, " +
                              std::to_string(kMaxBranchBits) + "]");
    }
    if (k == 0) {
        py::int_ m(py::len(colids));
        py::list region = sorted(colids);
        py::tuple key = py::make_tuple(0);
        py::list path;
        path.append(region);
        current_tree[key] = py::make_tuple(m, m, path, py::make_tuple(m));
        return self.attr("_build_tree_desc")(1, copy_list(path), current_tree, key);
    }
    py::tuple parent_counts = current_tree[current_node_id].cast<py::tuple>()[3];
    std::vector<py::object> path_sets;
    for (py::ssize_t l = 0; l < k; ++l) {
        path_sets.push_back(builtin("set")(colids_on_path[py::int_(l)]));
    }
    // Ids of this dimension grouped by their branch vector, in ascending
    // branch index (branches without ids have no candidates).
    std::map<std::uint64_t, std::pair<std::vector<char>, py::list>> branches;
    for (py::handle id : builtin("set")(colids)) {
        std::vector<char> x(static_cast<size_t>(k));
        for (py::ssize_t l = 0; l < k; ++l) {
            x[l] = contains(path_sets[l], id) ? 1 : 0;
        }
        auto &branch = branches[branch_index(x)];
        branch.first = x;
        branch.second.append(id);
    }
    for (auto &[b, branch] : branches) {
        py::list region = sorted(branch.second);
        py::list counts;
        py::object running = py::int_(1);
        for (py::ssize_t l = 0; l < k; ++l) {
            py::object count =
                py::object(parent_counts[py::size_t(l)]) - py::int_(branch.first[l]);
            running = running * count;
            counts.append(count);
        }
        counts.append(py::int_(py::len(region)));
        running = running * py::int_(py::len(region));
        if (!(running > py::int_(0))) {
            continue;
        }
        py::tuple key = py::reinterpret_borrow<py::tuple>(current_node_id) +
                        py::make_tuple(py::int_(b));
        py::list path = copy_list(colids_on_path);
        path.append(region);
        current_tree[key] =
            py::make_tuple(py::int_(py::len(region)), running, path, py::tuple(counts));
        self.attr("_build_tree_desc")(k + 1, path, current_tree, key);
    }
    return current_tree;
}

// Keys of `tree` one level below `node_id`, in ascending branch index.
std::vector<py::tuple> children_of(const py::object &tree, const py::object &node_id) {
    if (!PyTuple_Check(node_id.ptr())) {
        // Node ids are the tuples the tree builder makes; anything else is a
        // caller's mistake, not a node.
        throw py::type_error("node id must be a tuple, not '" +
                             std::string(py::str(py::type::of(node_id).attr("__name__"))) + "'");
    }
    py::tuple parent = py::reinterpret_borrow<py::tuple>(node_id);
    const size_t depth = parent.size();
    std::vector<std::pair<py::object, py::tuple>> found;
    for (py::handle key : tree) {
        if (!PyTuple_Check(key.ptr()) || PyTuple_GET_SIZE(key.ptr()) != static_cast<py::ssize_t>(depth) + 1) {
            continue;
        }
        py::tuple candidate = py::reinterpret_borrow<py::tuple>(key);
        py::object prefix = candidate[py::slice(0, static_cast<py::ssize_t>(depth), 1)];
        if (!prefix.equal(parent)) {
            continue;
        }
        found.emplace_back(candidate[depth], candidate);
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<py::tuple> keys;
    for (auto &entry : found) {
        keys.push_back(entry.second);
    }
    return keys;
}

py::object compute_cumul_left_tree_size(const py::object &self, const py::object &tree) {
    return self.attr("_compute_cumul_left_tree_size")(tree, py::tuple(), py::dict(), 0);
}

py::object compute_cumul(const py::object &self, const py::object &tree_desc,
                         const py::object &current_node_id, const py::object &current_cumul_tree,
                         const py::object &current_cumul) {
    const py::ssize_t n_dims = py::len(self.attr("matching_colids_by_arg"));
    if (static_cast<py::ssize_t>(py::len(current_node_id)) == n_dims) {
        if (contains(tree_desc, current_node_id)) {
            current_cumul_tree[current_node_id] = py::make_tuple(
                current_cumul, tree_desc[current_node_id].cast<py::tuple>()[1]);
        }
        return current_cumul_tree;
    }
    py::object total = py::int_(0);
    bool first = true;
    for (const py::tuple &child : children_of(tree_desc, current_node_id)) {
        py::object left = first ? current_cumul : current_cumul + total;
        self.attr("_compute_cumul_left_tree_size")(tree_desc, child, current_cumul_tree, left);
        py::object count = current_cumul_tree[child].cast<py::tuple>()[1];
        total = first ? count : total + count;
        first = false;
    }
    current_cumul_tree[current_node_id] = py::make_tuple(current_cumul, total);
    return current_cumul_tree;
}

py::object get_size_from_trees(const py::object &self) {
    py::object tree = self.attr("get_tree_desc")();
    py::object cumul = self.attr("compute_cumul_left_tree_size")(tree);
    return cumul[py::tuple()].cast<py::tuple>()[1];
}

py::object get_node_id(const py::object &self, const py::object &cumul_tree,
                       const py::object &current_node_id, const py::object &index) {
    const py::ssize_t n_dims = py::len(self.attr("matching_colids_by_arg"));
    if (static_cast<py::ssize_t>(py::len(current_node_id)) == n_dims) {
        return current_node_id;
    }
    for (const py::tuple &child : children_of(cumul_tree, current_node_id)) {
        py::tuple entry = cumul_tree[child];
        py::object left = entry[0];
        if (left <= index && index < left + entry[1]) {
            return self.attr("_get_node_id")(cumul_tree, child, index);
        }
    }
    return py::none();
}

py::object get_candidate_from_trees(const py::object &self, const py::object &cumul_tree,
                                    const py::object &desc_tree, const py::object &index) {
    py::object leaf = self.attr("_get_node_id")(cumul_tree, py::tuple(), index);
    py::object left = cumul_tree[leaf].cast<py::tuple>()[0];
    py::list regions = copy_list(desc_tree[leaf].cast<py::tuple>()[2]);
    regions.attr("reverse")();
    py::object offset = index - left;
    if (!(offset >= py::int_(0))) {
        raise_assertion();
    }
    py::list chosen;
    py::object set = builtin("set");
    for (py::handle region : regions) {
        py::list available = builtin("sorted")(set(region) - set(chosen));
        py::int_ length(py::len(available));
        // Python's `%` and `//`: ZeroDivisionError when nothing is left.
        py::object digit = checked(PyNumber_Remainder(offset.ptr(), length.ptr()));
        chosen.append(available[digit]);
        py::object rest = offset - digit;
        offset = checked(PyNumber_FloorDivide(rest.ptr(), length.ptr()));
    }
    chosen.attr("reverse")();
    if (py::len(chosen) >= 2) {
        return py::tuple(chosen);
    }
    return chosen[0];
}

// --- the compact tree -------------------------------------------------------------

struct Leaf {
    u128 left;
    std::vector<const Region *> regions;  // one per position
};

struct Space {
    // What it was built from, to tell whether it still holds.
    py::object dims_dict;
    py::ssize_t dict_len = 0;
    std::vector<py::object> dim_objects;
    std::vector<std::vector<py::object>> items;  // the ids of each dimension, owned
    std::vector<std::vector<PyObject *>> item_pointers;  // the same, for a quick compare
    bool cacheable = true;
    // The tree.
    size_t n_positions = 0;
    bool has_dimension = false;
    bool one_dimension = false;
    std::vector<std::vector<PyObject *>> ids_by_rank;  // per position: id of each rank
    std::deque<Region> regions;
    std::vector<Leaf> leaves;
    u128 size = 0;
};

void add_leaves(Space &sp, size_t k, std::vector<u128> &counts, std::vector<const Region *> &path,
                std::vector<std::vector<char>> &inside, const std::vector<Region> &distinct,
                size_t n_dims) {
    if (k >= sp.n_positions) {
        return;  // a later position is missing: no leaf below
    }
    std::map<std::uint64_t, std::pair<std::vector<char>, Region>> branches;
    for (std::uint32_t rank : distinct[k]) {
        std::vector<char> x(k);
        for (size_t l = 0; l < k; ++l) {
            x[l] = inside[l][rank];
        }
        auto &branch = branches[branch_index(x)];
        branch.first = x;
        branch.second.push_back(rank);
    }
    for (auto &[b, branch] : branches) {
        (void)b;
        u128 running = 1;
        std::vector<u128> child_counts(k + 1);
        for (size_t l = 0; l < k; ++l) {
            child_counts[l] = counts[l] - static_cast<u128>(branch.first[l]);
            running = checked_mul(running, child_counts[l]);
        }
        child_counts[k] = branch.second.size();
        running = checked_mul(running, child_counts[k]);
        if (running == 0) {
            continue;
        }
        sp.regions.push_back(std::move(branch.second));
        const Region *region = &sp.regions.back();
        path.push_back(region);
        if (k + 1 == n_dims) {
            sp.leaves.push_back(Leaf{sp.size, path});
            sp.size = checked_add(sp.size, running);
        } else {
            for (std::uint32_t rank : *region) {
                inside[k][rank] = 1;
            }
            add_leaves(sp, k + 1, child_counts, path, inside, distinct, n_dims);
            for (std::uint32_t rank : *region) {
                inside[k][rank] = 0;
            }
        }
        path.pop_back();
    }
}

std::unique_ptr<Space> build_space(const py::object &self) {
    auto sp = std::make_unique<Space>();
    py::object dims = self.attr("matching_colids_by_arg");
    sp->dims_dict = dims;
    sp->dict_len = py::len(dims);
    sp->cacheable = PyDict_CheckExact(dims.ptr());
    if (sp->dict_len == 0) {
        return sp;
    }
    py::object first = dims[py::int_(0)];
    const py::ssize_t m0 = py::len(first);
    sp->has_dimension = true;
    if (m0 == 0) {
        sp->cacheable = false;  // nothing to keep
        return sp;
    }
    for (py::ssize_t k = 0;; ++k) {
        py::object colids = dims.attr("get")(k, py::none());
        if (colids.is_none()) {
            break;
        }
        if (!PyList_CheckExact(colids.ptr()) && !PyTuple_CheckExact(colids.ptr())) {
            sp->cacheable = false;
        }
        sp->dim_objects.push_back(colids);
    }
    sp->n_positions = sp->dim_objects.size();
    const auto n_dims = static_cast<size_t>(sp->dict_len);
    if (sp->n_positions > kMaxPositions) {
        throw py::value_error("candidate spaces have at most 63 argument positions");
    }
    // Every distinct id gets its rank in ascending order.
    py::dict first_seen;
    py::list distinct_ids;
    for (const py::object &colids : sp->dim_objects) {
        py::object sequence =
            checked(PySequence_Fast(colids.ptr(), "a dimension must be a collection of column ids"));
        std::vector<py::object> ids;
        const py::ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
        PyObject **cells = PySequence_Fast_ITEMS(sequence.ptr());
        for (py::ssize_t i = 0; i < count; ++i) {
            ids.push_back(py::reinterpret_borrow<py::object>(cells[i]));
        }
        for (const py::object &id : ids) {
            if (!contains(first_seen, id)) {
                first_seen[id] = py::none();
                distinct_ids.append(id);
            }
        }
        std::vector<PyObject *> pointers;
        pointers.reserve(ids.size());
        for (const py::object &id : ids) {
            pointers.push_back(id.ptr());
        }
        sp->item_pointers.push_back(std::move(pointers));
        sp->items.push_back(std::move(ids));
    }
    checked_status(PyList_Sort(distinct_ids.ptr()));
    py::dict rank_of;
    for (size_t r = 0; r < py::len(distinct_ids); ++r) {
        rank_of[distinct_ids[r]] = py::int_(r);
    }
    const size_t universe = py::len(distinct_ids);
    std::vector<Region> distinct(sp->n_positions);
    sp->ids_by_rank.assign(sp->n_positions, std::vector<PyObject *>(universe, nullptr));
    for (size_t k = 0; k < sp->n_positions; ++k) {
        for (const py::object &id : sp->items[k]) {
            const auto rank = py::cast<std::uint32_t>(rank_of[id]);
            if (!sp->ids_by_rank[k][rank]) {
                sp->ids_by_rank[k][rank] = id.ptr();
                distinct[k].push_back(rank);
            }
        }
        std::sort(distinct[k].begin(), distinct[k].end());
    }
    sp->regions.push_back(distinct[0]);
    if (n_dims == 1) {
        sp->one_dimension = true;
        sp->leaves.push_back(Leaf{0, {&sp->regions.back()}});
        sp->size = static_cast<u128>(m0);
        return sp;
    }
    std::vector<u128> counts{static_cast<u128>(m0)};
    std::vector<const Region *> path{&sp->regions.back()};
    std::vector<std::vector<char>> inside(sp->n_positions, std::vector<char>(universe, 0));
    for (std::uint32_t rank : distinct[0]) {
        inside[0][rank] = 1;
    }
    add_leaves(*sp, 1, counts, path, inside, distinct, n_dims);
    return sp;
}

// Whether a list or tuple still holds exactly the objects it held.
bool same_items(const py::object &colids, const std::vector<PyObject *> &pointers) {
    PyObject *seq = colids.ptr();
    const bool is_list = PyList_CheckExact(seq);
    const py::ssize_t count = is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
    if (count != static_cast<py::ssize_t>(pointers.size())) {
        return false;
    }
    PyObject **cells = is_list ? reinterpret_cast<PyListObject *>(seq)->ob_item
                               : reinterpret_cast<PyTupleObject *>(seq)->ob_item;
    return count == 0 || std::memcmp(cells, pointers.data(), count * sizeof(PyObject *)) == 0;
}

bool still_holds(const Space &sp, const py::object &self) {
    py::object dims = self.attr("matching_colids_by_arg");
    if (!dims.is(sp.dims_dict) || static_cast<py::ssize_t>(py::len(dims)) != sp.dict_len) {
        return false;
    }
    for (size_t k = 0; k <= sp.n_positions && k < static_cast<size_t>(sp.dict_len); ++k) {
        py::int_ key(k);
        const py::object held = dict_item(dims, key);
        PyObject *colids = held.ptr();
        if (k == sp.n_positions) {
            return !colids || colids == Py_None;
        }
        if (colids != sp.dim_objects[k].ptr()) {
            return false;
        }
        bool seen = false;  // one list registered for several positions is checked once
        for (size_t j = 0; j < k && !seen; ++j) {
            seen = sp.dim_objects[j].ptr() == colids;
        }
        if (!seen && !same_items(sp.dim_objects[k], sp.item_pointers[k])) {
            return false;
        }
    }
    return true;
}

// Compact trees by descriptor; entries go when their descriptor is
// collected. The table belongs to the module: a capsule in its namespace
// owns it (cache_spaces) and frees it, with the Python objects its trees
// hold, when the module goes. `live_spaces` only points at it meanwhile.
using SpaceTable = std::unordered_map<PyObject *, std::unique_ptr<Space>>;
SpaceTable *live_spaces = nullptr;

void forget_space(PyObject *key) {
    if (!live_spaces) {
        return;  // the module, and its table, are gone already
    }
    auto found = live_spaces->find(key);
    if (found != live_spaces->end()) {
        std::unique_ptr<Space> dropped = std::move(found->second);
        live_spaces->erase(found);
        // `dropped` releases its objects after the table is consistent again.
    }
}

// The compact tree of `self`, built or rebuilt as needed. Spaces that cannot
// be checked cheaply are built afresh into `scratch`.
const Space &space_of(const py::object &self, std::unique_ptr<Space> &scratch) {
    if (live_spaces) {
        auto found = live_spaces->find(self.ptr());
        if (found != live_spaces->end() && still_holds(*found->second, self)) {
            return *found->second;
        }
    }
    std::unique_ptr<Space> fresh = build_space(self);
    if (!fresh->cacheable || !live_spaces) {
        forget_space(self.ptr());
        scratch = std::move(fresh);
        return *scratch;
    }
    auto found = live_spaces->find(self.ptr());  // building ran Python code
    if (found != live_spaces->end()) {
        std::unique_ptr<Space> old = std::move(found->second);
        found->second = std::move(fresh);
        return *found->second;
    }
    PyObject *key = self.ptr();
    py::cpp_function on_collect([key](py::handle weakref) {
        forget_space(key);
        weakref.dec_ref();
    });
    PyObject *weakref = PyWeakref_NewRef(self.ptr(), on_collect.ptr());
    if (!weakref) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();  // no weak references: no cache
        scratch = std::move(fresh);
        return *scratch;
    }
    auto &slot = (*live_spaces)[key];
    slot = std::move(fresh);
    return *slot;
}

}  // namespace

// Gives the module the table of compact trees, owned by a capsule bound
// under "_descriptor_spaces" in its namespace.
void cache_descriptor_spaces(py::module_ &m) {
    auto table = std::make_unique<SpaceTable>();
    py::capsule owner(table.get(), [](void *pointer) {
        auto *dying = static_cast<SpaceTable *>(pointer);
        if (live_spaces == dying) {
            live_spaces = nullptr;
        }
        delete dying;
    });
    live_spaces = table.release();
    m.attr("_descriptor_spaces") = owner;
}

namespace {

py::object get_size(const py::object &self) {
    std::unique_ptr<Space> scratch;
    const Space &sp = space_of(self, scratch);
    if (!sp.has_dimension || sp.leaves.empty()) {
        return py::int_(0);
    }
    if (sp.one_dimension) {
        return to_python_int(sp.size);
    }
    if (sp.size <= static_cast<u128>(std::numeric_limits<std::int64_t>::max())) {
        return ns("np").attr("int64")(to_python_int(sp.size));
    }
    return to_python_int(sp.size);
}

// The index as a count below 2**128; false when negative or larger.
bool index_value(const py::object &index, u128 &out) {
    py::object as_int = checked(PyNumber_Index(index.ptr()));
    int overflow = 0;
    const long long small = checked_value(PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow));
    if (overflow < 0 || (!overflow && small < 0)) {
        return false;
    }
    if (!overflow) {
        out = static_cast<u128>(small);
        return true;
    }
    if (py::cast<size_t>(as_int.attr("bit_length")()) > 128) {
        return false;
    }
    const u128 low = PyLong_AsUnsignedLongLongMask(as_int.ptr());
    py::object upper = as_int >> py::int_(64);
    const u128 high = PyLong_AsUnsignedLongLongMask(upper.ptr());
    out = (high << 64) | low;
    return true;
}

py::object get_candidate(const py::object &self, const py::object &index) {
    std::unique_ptr<Space> scratch;
    const Space &sp = space_of(self, scratch);
    if (sp.dict_len == 0) {
        raise_key_error(py::tuple());
    }
    u128 offset = 0;
    if (!index_value(index, offset) || offset >= sp.size || sp.leaves.empty()) {
        raise_key_error(py::none());
    }
    auto after = std::upper_bound(sp.leaves.begin(), sp.leaves.end(), offset,
                                  [](u128 value, const Leaf &leaf) { return value < leaf.left; });
    const Leaf &leaf = *(after - 1);
    offset -= leaf.left;
    const size_t n = leaf.regions.size();
    std::vector<std::uint32_t> chosen;  // ranks, last position first
    chosen.reserve(n);
    std::vector<size_t> taken;
    for (size_t pos = n; pos-- > 0;) {
        const Region &region = *leaf.regions[pos];
        taken.clear();
        for (std::uint32_t rank : chosen) {
            auto at = std::lower_bound(region.begin(), region.end(), rank);
            if (at != region.end() && *at == rank) {
                taken.push_back(static_cast<size_t>(at - region.begin()));
            }
        }
        std::sort(taken.begin(), taken.end());
        const size_t available = region.size() - taken.size();
        if (available == 0) {
            raise_error(PyExc_ZeroDivisionError, "integer modulo by zero");
        }
        size_t digit = static_cast<size_t>(offset % available);
        offset /= available;
        for (size_t t : taken) {
            if (t <= digit) {
                ++digit;
            }
        }
        chosen.push_back(region[digit]);
    }
    if (n == 1) {
        return py::reinterpret_borrow<py::object>(sp.ids_by_rank[0][chosen[0]]);
    }
    py::tuple candidate(n);
    for (size_t pos = 0; pos < n; ++pos) {
        candidate[pos] =
            py::reinterpret_borrow<py::object>(sp.ids_by_rank[pos][chosen[n - 1 - pos]]);
    }
    return candidate;
}

constexpr const char *kBuildTreeDoc =
    "Tree is represented as a dictionary:\n"
    "    key: tuple of branch indices, the path from the root (0,)\n"
    "    value: tuple of\n"
    "        size of subset associated to branch (difference or intersection)\n"
    "        current size of sub-search space corresponding to decisions associated to the "
    "current path\n"
    "        sequence of associated colids subsets on the path\n"
    "        sequence of associated subset size on the path after handling duplicates";

constexpr const char *kCumulTreeDoc =
    "Cumul_tree is represented as a dictionary:\n"
    "    key: tuple of branch indices, the empty tuple for the whole space\n"
    "    value: pair of\n"
    "        cumulative size of all left sub-trees\n"
    "        cumulative size for current node";

}  // namespace

void define_abstract_candidates_space_descriptor(py::module_ &m) {
    py::object cls = ClassBuilder(m, "AbstractCandidatesSpaceDescriptor")
                         .method("get_size", &does_nothing, py::arg("self"))
                         .method("get_candidate", &does_nothing_at, py::arg("self"),
                                 py::arg("index"))
                         .create(py::make_tuple(ns("ABC")));
    // Both methods become abstract, as under @abstractmethod in a class body:
    // abstractmethod marks the function objects of the class namespace, and
    // the class's set of abstract methods is computed again from them.
    py::object abstract = ns("abstractmethod");
    py::dict body = cls.attr("__dict__");
    abstract(body["get_size"]);
    abstract(body["get_candidate"]);
    import_from("abc", "update_abstractmethods")(cls);
}

void define_singleton_candidate_space_descriptor(py::module_ &m) {
    ClassBuilder(m, "SingletonCandidateSpaceDescriptor")
        .method("__init__", &singleton_init, py::arg("self"), py::arg("candidate"))
        .method("get_size", &singleton_get_size, py::arg("self"))
        .method("get_candidate", &singleton_get_candidate, py::arg("self"), py::arg("index"))
        .create(py::make_tuple(ns("AbstractCandidatesSpaceDescriptor")));
}

void define_candidates_space_descriptor(py::module_ &m) {
    ClassBuilder(m, "CandidatesSpaceDescriptor")
        .method("__init__", &cands_init, py::arg("self"))
        .method("get_size", &get_size, py::arg("self"))
        .method("_get_size", &get_size_from_trees, py::arg("self"))
        .method("add_dimension_spec", &add_dimension_spec, py::arg("self"),
                py::arg("matching_colids"))
        .method("get_tree_desc", &get_tree_desc, py::arg("self"))
        .method(Named("_build_tree_desc").doc(kBuildTreeDoc), &build_tree_desc, py::arg("self"),
                py::arg("arg_index"), py::arg("colids_on_path"), py::arg("current_tree"),
                py::arg("current_node_id"))
        .method("compute_cumul_left_tree_size", &compute_cumul_left_tree_size, py::arg("self"),
                py::arg("tree"))
        .method(Named("_compute_cumul_left_tree_size").doc(kCumulTreeDoc), &compute_cumul,
                py::arg("self"), py::arg("tree_desc"), py::arg("current_node_id"),
                py::arg("current_cumul_tree"), py::arg("current_cumul"))
        .method("_get_node_id", &get_node_id, py::arg("self"), py::arg("cumul_tree"),
                py::arg("current_node_id"), py::arg("index"))
        .method("get_candidate", &get_candidate, py::arg("self"), py::arg("index"))
        .method("_get_candidate", &get_candidate_from_trees, py::arg("self"),
                py::arg("cumul_tree"), py::arg("desc_tree"), py::arg("index"))
        .create(py::make_tuple(ns("AbstractCandidatesSpaceDescriptor")));
}

}  // namespace kestro::varnel
