"""Column functions and predicates for the generating transforms' tests,
defined at module level so that worker processes can unpickle them."""
import os

import numpy as np


def identity(x):
    """Returns its argument itself (a view of the caller's matrix)."""
    return x


def worker_pid(x, *more):
    """One value per row: the id of the process that ran the call."""
    return np.full(len(x), os.getpid(), dtype=np.int64)


def worker_threads(x, *more):
    """One value per row: the process's OMP_NUM_THREADS (-1 when unset)."""
    return np.full(len(x), int(os.environ.get("OMP_NUM_THREADS", "-1")), dtype=np.int64)


def fail_on_negative(x, *more):
    if np.min(x) < 0:
        raise ValueError("negative value in column")
    return x * 2.0


def two_outputs(x):
    """Several output columns from one input column."""
    return np.column_stack([x + 1.0, x - 1.0])


def wrong_length(x):
    return x[:-1]


def numpy_false(x):
    return np.bool_(False)


def none_answer(x):
    return None


def zero_answer(x):
    return 0


def false_answer(x):
    return False


def true_answer(x):
    return True


def double_in_place(x, *more):
    """Writes into its argument, then returns it."""
    x *= 2
    return x


class Counting:
    """A predicate named `name` that answers `answer` and records the columns
    it is asked about."""

    def __init__(self, answer, name="counting"):
        self.answer = answer
        self.__name__ = name
        self.seen = []

    def __call__(self, column):
        self.seen.append(column.copy())
        return self.answer


def writes_its_column(x):
    """A predicate that writes into the column it is asked about."""
    x[0] = -1
    return True


class WorkerPidEstimator:
    """An estimator whose transform gives worker_pid of its input."""

    def fit(self, X):
        return self

    def transform(self, X):
        return worker_pid(X)


class FailOnNegativeEstimator:
    """An estimator whose transform is fail_on_negative of its input."""

    def fit(self, X):
        return self

    def transform(self, X):
        return fail_on_negative(X)


class Ratio:
    """A pairwise estimator for TB2: the first column over the second."""

    def fit(self, a, b):
        return self

    def transform(self, a, b):
        return a.iloc[:, 0].to_numpy() / b.iloc[:, 0].to_numpy()
