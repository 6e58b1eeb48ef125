#include "varnel/pool.hpp"

#include <algorithm>
#include <string>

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

// The initializer and its arguments, and the work function, that bring the
// method and the matrix to the pool's workers. A forked worker inherits them
// (no pickling, so closures and lambdas work as in the serial path). A worker
// of any other start method (spawn, forkserver) rebuilds them from pickled
// bytes in a guarded step: one that cannot (its interpreter lacks the module
// or the name: the workers re-import a script run as a file, but not the
// __main__ of `python -c`, an interactive session or a notebook) stays
// alive and answers each item with the reason. Were the pickled
// objects the initializer's own arguments, the worker would die before the
// initializer runs and the pool would start another one, forever. (A worker
// that cannot even run the caller's __main__ again dies before any of this:
// refuse_unstartable_workers.)
struct WorkerStart {
    py::object initializer;
    py::tuple initargs;
    py::object run;
    bool guarded;
};

WorkerStart worker_start(const std::string &start_method, const py::object &method,
                         const py::object &X, py::ssize_t threads) {
    py::object work = ns("_PoolWork");
    if (start_method == "fork") {
        return {work.attr("keep"), py::make_tuple(method, X, py::int_(threads)), work.attr("run"),
                false};
    }
    py::object payload = import_from("pickle", "dumps")(
        py::make_tuple(method, X), import_from("pickle", "HIGHEST_PROTOCOL"));
    return {work.attr("load"), py::make_tuple(payload, py::int_(threads)),
            work.attr("run_loaded"), true};
}

// "module.qualname" of a function or class, else its repr.
std::string display_name(const py::object &runs) {
    py::object module = py::getattr(runs, "__module__", py::none());
    py::object qualname = py::getattr(runs, "__qualname__", py::none());
    if (py::isinstance<py::str>(module) && py::isinstance<py::str>(qualname)) {
        return std::string(py::str(module)) + "." + std::string(py::str(qualname));
    }
    return py::repr(runs);
}

// The RuntimeError of workers that cannot load what they run, naming the
// entry point, the function or class and the reason.
[[noreturn]] void raise_unloadable(const char *who, const py::object &runs,
                                   const std::string &start_method, const std::string &reason) {
    const std::string message =
        std::string(who) + ": the pool's worker processes could not load " + display_name(runs) +
        " (" + reason + "): a worker started by the '" + start_method +
        "' start method imports the functions and classes it runs by module and name, "
        "so define it in a module the workers can import (a script run as a file is "
        "one; the __main__ of python -c, python -, an interactive session or a notebook is "
        "not), or use the 'fork' start method";
    raise_error(PyExc_RuntimeError, message.c_str());
}

// A worker of any start method but fork begins, before the pool's initializer
// runs, by running the caller's __main__ again from the file multiprocessing
// names for it (spawn's preparation data, which the worker receives). When
// that is no file (`python -` reads the script from stdin and names it
// "<stdin>"; a script removed while it runs), the worker dies in that step
// and the pool starts another one in its place, forever: nothing the worker
// runs can report it, so the call is refused here, before the payload is
// pickled and before any worker starts. Every worker of such a caller dies
// that way, whatever it would run.
void refuse_unstartable_workers(const std::string &start_method, const char *who,
                                const py::object &runs) {
    if (start_method == "fork") {
        return;
    }
    py::dict preparation = import_from("multiprocessing.spawn", "get_preparation_data")("");
    if (!contains(preparation, py::str("init_main_from_path"))) {
        return;  // __main__ imported by name, or left alone (python -c, a session, a notebook)
    }
    py::object path = preparation["init_main_from_path"];
    if (truthy(import_from("os.path", "isfile")(path))) {
        return;
    }
    const bool from_stdin =
        py::str(import_from("os.path", "basename")(path)).equal(py::str("<stdin>"));
    const std::string source =
        from_stdin ? std::string("python - read it from <stdin>")
                   : "'" + std::string(py::str(path)) + "' is not a file";
    raise_unloadable(who, runs, start_method,
                     "a worker starts by running the caller's __main__ again from its file, and " +
                         source);
}

// The results of run_loaded, unwrapped; the first load failure raises.
py::list loaded_results(const py::object &results, const std::string &start_method,
                        const char *who, const py::object &runs) {
    py::list values;
    for (py::handle pair : py::iter(results)) {
        auto [failure, value] = unpack<2>(pair);
        if (!failure.is_none()) {
            raise_unloadable(who, runs, start_method, py::str(failure));
        }
        values.append(value);
    }
    return values;
}

}  // namespace

py::list pool_map(const py::object &method, const py::list &items, const py::object &X,
                  const py::object &n_jobs, const char *who, const py::object &runs) {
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
    const std::string start_method = py::str(mp.attr("get_start_method")());
    refuse_unstartable_workers(start_method, who, runs);
    // The method and the matrix reach each worker once, through the pool's
    // initializer, with the worker's share of threads; a work item is the
    // item alone.
    const WorkerStart start = worker_start(start_method, method, X, threads);
    py::object pool = mp.attr("Pool")(processes, start.initializer, start.initargs);
    // The pool serves this call only: its context manager shuts it down, also
    // when a worker raises.
    return py::list(within(pool, [&]() -> py::object {
        py::object mapped = pool.attr("map")(start.run, items, chunksize);
        return start.guarded ? loaded_results(mapped, start_method, who, runs)
                             : py::list(mapped);
    }));
}

py::list exec_each(const py::object &self, const py::list &items, const py::object &X,
                   const py::object &n_jobs, bool on_pool, const PoolCaller &caller,
                   py::object (*serial_finish)(const py::object &)) {
    if (on_pool) {
        return pool_map(self.attr("exec_tr"), items, X, n_jobs, caller.who,
                        self.attr(caller.runs));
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

namespace {

// Caps the threads of a worker's threaded loops (ours read OMP_NUM_THREADS at
// each call, as do OpenMP libraries loaded later) at its share of the
// machine, unless the caller's environment already sets OMP_NUM_THREADS.
// Only a process started by multiprocessing takes the cap: called in the
// caller's own process, it would change the threads of everything that runs
// later.
void share_threads(const py::object &threads) {
    if (import_from("multiprocessing", "parent_process")().is_none()) {
        return;
    }
    py::object environ = import_from("os", "environ");
    if (!contains(environ, py::str("OMP_NUM_THREADS"))) {
        environ[py::str("OMP_NUM_THREADS")] = py::str(py::int_(threads));
    }
}

// Keeps the method and the matrix (None, None) in the worker's copy of the
// class, with the reason they could not be loaded (None when they were).
void keep_work(const py::object &method, const py::object &X, const py::object &failure) {
    py::object work = ns("_PoolWork");
    py::setattr(work, "method", method);
    py::setattr(work, "matrix", X);
    py::setattr(work, "failure", failure);
}

}  // namespace

void define_pool_work(py::module_ &m) {
    ClassBuilder cls(m, "_PoolWork");
    // The initializer of a forked worker, run once in each worker: keeps the
    // method and the matrix it inherited and takes its share of threads.
    cls.staticmethod(
        "keep",
        [](const py::object &method, const py::object &X, const py::object &threads) {
            keep_work(method, X, py::none());
            share_threads(threads);
        },
        py::arg("method"), py::arg("X"), py::arg("threads"));
    // The initializer of a worker of any other start method: loads the
    // pickled (method, matrix) pair. It never raises for a load that fails
    // (a worker whose initializer raises dies, and the pool starts another
    // one in its place, forever): it keeps the reason, which run_loaded
    // hands back for every item.
    cls.staticmethod(
        "load",
        [](const py::bytes &payload, const py::object &threads) {
            try {
                auto [method, X] = unpack<2>(import_from("pickle", "loads")(payload));
                keep_work(method, X, py::none());
            } catch (py::error_already_set &error) {
                if (!error.matches(PyExc_Exception)) {
                    throw;
                }
                keep_work(py::none(), py::none(),
                          py::str("{}: {}").format(error.type().attr("__name__"), error.value()));
            }
            share_threads(threads);
        },
        py::arg("payload"), py::arg("threads"));
    // A work item in a forked worker: method(item, matrix) as kept.
    cls.staticmethod(
        "run",
        [](const py::object &item) {
            py::object work = ns("_PoolWork");
            py::object method = work.attr("method");
            py::object matrix = work.attr("matrix");
            return method(item, matrix);
        },
        py::arg("item"));
    // A work item in a worker that loaded its work: (None, method(item,
    // matrix)), or (the reason of the failed load, None).
    cls.staticmethod(
        "run_loaded",
        [](const py::object &item) -> py::tuple {
            py::object work = ns("_PoolWork");
            py::object failure = work.attr("failure");
            if (!failure.is_none()) {
                return py::make_tuple(failure, py::none());
            }
            py::object method = work.attr("method");
            py::object matrix = work.attr("matrix");
            return py::make_tuple(py::none(), method(item, matrix));
        },
        py::arg("item"));
    cls.create(py::tuple());
}

}  // namespace kestro::varnel
