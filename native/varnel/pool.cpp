#include "varnel/pool.hpp"

#include "common/py/namespace.hpp"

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
    py::list tasks;
    for (py::handle item : items) {
        tasks.append(py::make_tuple(item, X));
    }
    py::object mp = ns("multiprocessing");
    // One chunk per worker: the matrix is pickled once per chunk, and the
    // per-item work of these transforms is uniform.
    const py::ssize_t workers =
        processes.is_none() ? py::int_(mp.attr("cpu_count")()) : py::int_(processes);
    const py::ssize_t count = static_cast<py::ssize_t>(tasks.size());
    const py::ssize_t chunksize = workers > 0 ? (count + workers - 1) / workers : 1;
    py::object pool = mp.attr("Pool")(processes);
    pool.attr("__enter__")();
    py::object results;
    try {
        results = pool.attr("starmap")(method, tasks, chunksize);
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
