// The process-pool path of the generating transforms that have one (TA1, TA2,
// TB1): the work items of one transform call, self.exec_tr(item, X) each,
// either one after the other in this process or on a pool of worker processes
// that serves this call only and is closed by its context manager, also when
// a worker raises. Results come back in the order of the items either way.
//
// The graph's `multiprocessing` switch asks for the pool; TA1 takes it for the
// True object only, TA2 and TB1 for any true value. `multiprocessing` itself
// is looked up in varnel's namespace at the moment of use, so the pool starts
// its workers by the caller's default start method (multiprocessing's
// set_start_method).
#pragma once

#include <pybind11/pybind11.h>

#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// Which values of the graph's switch ask for the pool.
enum class PoolSwitch { true_object, any_true };

// Whether self.tgraph asks for the pool (no graph: no pool).
bool pool_requested(const py::object &self, PoolSwitch rule);

// What the pool's errors name: the entry point ("TA1.transform") and the
// attribute of the transform that holds the function or estimator class the
// work runs ("fun").
struct PoolCaller {
    const char *who;
    const char *runs;
};

// method(item, X) for every item, on a pool of n_jobs worker processes (-1: one
// per CPU; 1: one worker), in the order of `items`. The pool serves this call
// only and is shut down by its context manager, also when a worker raises.
// The method and X reach each worker once, through the pool's initializer
// (varnel's private _PoolWork): a forked worker inherits them; a worker of any
// other start method gets them pickled, and one that cannot load them (a
// function defined in the caller's __main__, which a spawned worker does not
// have) says so, and the call raises RuntimeError naming `who`, `runs` and
// the worker's reason. A caller whose __main__ such a worker cannot run again
// (a script fed to `python -` on stdin) gets that RuntimeError before any
// worker starts: its workers would die before loading anything. A work item
// is the item alone, and the results come back in chunks of about a
// megabyte. Each worker's threaded loops take the machine's threads divided
// by the workers (OMP_NUM_THREADS in the worker), unless the caller's
// environment sets OMP_NUM_THREADS.
py::list pool_map(const py::object &method, const py::list &items, const py::object &X,
                  const py::object &n_jobs, const char *who, const py::object &runs);

// self.exec_tr(item, X) for every item, in order: on a pool of n_jobs workers
// (pool_map, naming self's `caller.runs` in its errors) when `on_pool`, else
// one after the other in this process, each result passed through
// `serial_finish` when one is given.
py::list exec_each(const py::object &self, const py::list &items, const py::object &X,
                   const py::object &n_jobs, bool on_pool, const PoolCaller &caller,
                   py::object (*serial_finish)(const py::object &) = nullptr);

}  // namespace kestro::varnel::support

namespace kestro::varnel {
// varnel's private _PoolWork: the pool's initializers and work items of
// pool_map: keep (the method and the matrix, inherited) with run
// (method(item, matrix)); load (the two pickled, loaded in a guarded step)
// with run_loaded (the pair of the load failure and the result).
void define_pool_work(py::module_ &m);
}  // namespace kestro::varnel
