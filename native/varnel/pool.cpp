#include "varnel/pool.hpp"

#include "common/namespace.hpp"

namespace kestro::varnel::support {

bool pool_requested(const py::object &self, PoolSwitch rule) {
    py::object tgraph = self.attr("tgraph");
    if (tgraph.is_none()) {
        return false;
    }
    py::object on = tgraph.attr("multiprocessing");
    return rule == PoolSwitch::true_object ? on.ptr() == Py_True : truthy(on);
}

py::list pool_map(const py::object &method, const py::list &items, const py::object &X,
                  const py::object &n_jobs) {
    if (items.empty()) {
        return py::list();
    }
    py::object processes = n_jobs;
    if (PyLong_Check(n_jobs.ptr()) && n_jobs.equal(py::int_(-1))) {
        processes = py::none();  // one worker per CPU
    }
    py::object mp = ns("multiprocessing");
    // One chunk per worker: the per-item work of these transforms is uniform.
    const py::ssize_t workers =
        processes.is_none() ? py::int_(mp.attr("cpu_count")()) : py::int_(processes);
    const py::ssize_t count = static_cast<py::ssize_t>(items.size());
    const py::ssize_t chunksize = workers > 0 ? (count + workers - 1) / workers : 1;
    // The matrix reaches each worker once, through the pool's initializer
    // (inherited by a forked worker, pickled once per worker otherwise);
    // the work items carry the method and the item only.
    py::object work_class = ns("_PoolWork");
    py::object work = work_class(method);
    py::object pool = mp.attr("Pool")(processes, work_class.attr("keep"), py::make_tuple(X));
    pool.attr("__enter__")();
    py::object results;
    try {
        results = pool.attr("map")(work, items, chunksize);
    } catch (py::error_already_set &error) {
        pool.attr("__exit__")(error.type(), error.value(), error.trace());
        throw;
    } catch (...) {
        pool.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    pool.attr("__exit__")(py::none(), py::none(), py::none());
    return py::list(results);
}

py::list exec_each(const py::object &self, const py::list &items, const py::object &X,
                   const py::object &n_jobs, bool on_pool,
                   py::object (*serial_finish)(const py::object &)) {
    if (on_pool) {
        return pool_map(self.attr("exec_tr"), items, X, n_jobs);
    }
    py::object exec_tr = self.attr("exec_tr");
    py::list results;
    // Through the list's iterator, as Python's `for` does: `items` may be the
    // estimator's own list, which exec_tr may change.
    for (py::handle item : py::iter(items)) {
        py::object result = exec_tr(item, X);
        results.append(serial_finish ? serial_finish(result) : result);
    }
    return results;
}

}  // namespace kestro::varnel::support

namespace kestro::varnel {

void define_pool_work(py::module_ &m) {
    ClassBuilder cls(m, "_PoolWork");
    cls.method(
        "__init__",
        [](const py::object &self, const py::object &method) {
            py::setattr(self, "method", method);
        },
        py::arg("self"), py::arg("method"));
    // In a worker: method(item, the matrix its pool's initializer kept).
    cls.method(
        "__call__",
        [](const py::object &self, const py::object &item) {
            py::object matrix = ns("_PoolWork").attr("matrix");
            return self.attr("method")(item, matrix);
        },
        py::arg("self"), py::arg("item"));
    // The pool's initializer, run once in each worker.
    cls.staticmethod(
        "keep", [](const py::object &X) { py::setattr(ns("_PoolWork"), "matrix", X); },
        py::arg("X"));
    cls.create(py::tuple());
}

}  // namespace kestro::varnel
