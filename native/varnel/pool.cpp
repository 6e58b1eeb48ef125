#include "varnel/pool.hpp"

#include <algorithm>

#include <pybind11/numpy.h>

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

namespace {

// Results travel back through the pool's pipes, where one message of many
// megabytes costs far more than several small ones: a chunk holds about a
// megabyte of results, taking one new column of X's rows per item, and at
// most its share of the items per worker.
py::ssize_t chunk_size(py::ssize_t count, py::ssize_t workers, const py::object &X) {
    constexpr py::ssize_t kChunkBytes = 1 << 20;
    py::ssize_t rows = 0;
    if (py::isinstance<py::array>(X)) {
        const py::array array = py::reinterpret_borrow<py::array>(X);
        rows = array.ndim() > 0 ? array.shape(0) : 0;
    }
    const py::ssize_t share = workers > 0 ? (count + workers - 1) / workers : 1;
    const py::ssize_t fits = rows > 0 ? std::max<py::ssize_t>(1, kChunkBytes / (rows * 8)) : share;
    return std::max<py::ssize_t>(1, std::min(share, fits));
}

}  // namespace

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
    const py::ssize_t cpus = py::int_(mp.attr("cpu_count")());
    const py::ssize_t workers = processes.is_none() ? cpus : py::ssize_t(py::int_(processes));
    // Each worker's threaded loops share the machine with the other workers.
    const py::ssize_t threads = std::max<py::ssize_t>(1, workers > 0 ? cpus / workers : 1);
    const py::ssize_t count = static_cast<py::ssize_t>(items.size());
    const py::ssize_t chunksize = chunk_size(count, workers, X);
    // The method and the matrix reach each worker once, through the pool's
    // initializer (inherited by a forked worker, pickled once per worker
    // otherwise), with the worker's share of threads; a work item is the item
    // alone.
    py::object work = ns("_PoolWork");
    py::object pool = mp.attr("Pool")(processes, work.attr("keep"),
                                      py::make_tuple(method, X, py::int_(threads)));
    pool.attr("__enter__")();
    py::object results;
    try {
        results = pool.attr("map")(work.attr("run"), items, chunksize);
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
    // The pool's initializer, run once in each worker: keeps the method and
    // the matrix in the worker's copy of this class, and caps the threads of
    // the worker's threaded loops (ours read OMP_NUM_THREADS at each call, as
    // do OpenMP libraries loaded later) at its share of the machine, unless
    // the caller's environment already sets OMP_NUM_THREADS. Only a process
    // started by multiprocessing takes the cap: called in the caller's own
    // process, it would change the threads of everything that runs later.
    cls.staticmethod(
        "keep",
        [](const py::object &method, const py::object &X, const py::object &threads) {
            py::object work = ns("_PoolWork");
            py::setattr(work, "method", method);
            py::setattr(work, "matrix", X);
            if (import_from("multiprocessing", "parent_process")().is_none()) {
                return;
            }
            py::object environ = import_from("os", "environ");
            if (!contains(environ, py::str("OMP_NUM_THREADS"))) {
                environ[py::str("OMP_NUM_THREADS")] = py::str(py::int_(threads));
            }
        },
        py::arg("method"), py::arg("X"), py::arg("threads"));
    // A work item in a worker: method(item, matrix) as kept.
    cls.staticmethod(
        "run",
        [](const py::object &item) {
            py::object work = ns("_PoolWork");
            py::object method = work.attr("method");
            py::object matrix = work.attr("matrix");
            return method(item, matrix);
        },
        py::arg("item"));
    cls.create(py::tuple());
}

}  // namespace kestro::varnel
