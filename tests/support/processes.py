"""Worker processes left behind by the code under test.

joblib keeps its reusable loky executor alive between calls (other tests run
cross-validation with n_jobs=2), so those workers are not counted: only the
plain multiprocessing pool workers a transform starts itself.
"""
import multiprocessing


def leftover_pool_workers():
    return [p for p in multiprocessing.active_children()
            if not type(p).__name__.startswith("Loky")]
