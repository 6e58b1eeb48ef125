"""Runs scikit-learn's estimator checks over the exportable steps and the
engine's clonable transforms and prints one tab-separated line per check:
class, check, status (passed / failed / skipped), exception.

    PYTHONPATH=build/dev-<tag>/stage .venv/bin/python scripts/estimator_checks.py [Class ...]
    ... scripts/estimator_checks.py --failed     # failed checks only

A development aid for a new scikit-learn release, not a test: most steps fail
some checks by design (they take object arrays, keep NaN, validate nothing,
store learned state in a parameter, ...). Each instance is built with
settings that let the checks reach the step's own work; the engine's
transforms get column metadata for matrices up to WIDE columns.
"""
import contextlib
import io
import sys
import warnings

import numpy as np
from sklearn.decomposition import PCA
from sklearn.ensemble import RandomForestClassifier
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator

from kestro_libs.taviron.transforms import tolvane as tv
from kestro_libs.taviron.transforms import varnel as va
from kestro_libs.transformers import exportable as ex

M = ex.global_missing_values_reference_list
WIDE = 100
META = dict(col_names=[f"c{i}" for i in range(WIDE)], col_dtypes=["float64"] * WIDE)


class Diff:
    """A pairwise estimator for TB2: first column minus second."""

    def fit(self, a, b):
        return self

    def transform(self, a, b):
        return a.to_numpy()[:, 0] - b.to_numpy()[:, 0]


INSTANCES = {
    "ColumnSelector": lambda: ex.ColumnSelector([0]),
    "NumpyColumnSelector": lambda: ex.NumpyColumnSelector(),
    "NumpyApplyAlongAxis": lambda: ex.NumpyApplyAlongAxis(np.negative, 0, [0]),
    "NumpyReplaceMissingValues": lambda: ex.NumpyReplaceMissingValues(M),
    "NumpyReplaceUnknownValues": lambda: ex.NumpyReplaceUnknownValues(),
    "NumpyPermuteArray": lambda: ex.NumpyPermuteArray(),
    "OptStandardScaler": lambda: ex.OptStandardScaler(),
    "CatImputer": lambda: ex.CatImputer("most_frequent", np.nan),
    "CatEncoder": lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"),
    "NumImputer": lambda: ex.NumImputer("mean", np.nan),
    "AllPassPreprocessingTransformer": lambda: ex.AllPassPreprocessingTransformer(),
    "CompressStrings": lambda: ex.CompressStrings("string", ["char_str"] * WIDE, [M] * WIDE),
    "FloatStr2Float": lambda: ex.FloatStr2Float(["float_str"] * WIDE),
    "float32_transform": lambda: ex.float32_transform(),
    "boolean2float": lambda: ex.boolean2float(),
    "TA1": lambda: va.TA1(np.sqrt, "sqrt", ["numeric"], [], **META),
    "TA2": lambda: va.TA2(np.add, "sum", ["numeric"], [], ["numeric"], [], **META),
    "TAM": lambda: va.TAM(PCA, "pca", **META),
    "TB1": lambda: va.TB1(StandardScaler, "std", ["numeric"], [], **META),
    "TB2": lambda: va.TB2(Diff, "diff", ["numeric"], [], ["numeric"], []),
    "TGen": lambda: va.TGen(np.add, "sum", 2, [["numeric"], ["numeric"]], [[], []], **META),
    "TGen(B)": lambda: va.TGen(StandardScaler(), "std", 1, [["numeric"]], [[]], **META),
    "FS1": lambda: va.FS1([], 2, "regression"),
    "FS2": lambda: va.FS2([], 2, "classification", RandomForestClassifier),
    "FS3": lambda: va.FS3([0]),
    "Tproxy": lambda: va.Tproxy(va.TA1(np.sqrt, "sqrt", ["numeric"], [], **META)),
    "TNoOp": lambda: va.TNoOp(np.sqrt, "noop", ["numeric"], []),
    "DropTransform": lambda: va.DropTransform("a"),
    "PreprocessDF": lambda: va.PreprocessDF(),
    "ToValues": lambda: tv.ToValues(),
    # Plain classes without get_params: scikit-learn cannot clone them.
    "StringLabeler": lambda: tv.StringLabeler(),
    "ImputerWrapper": lambda: tv.ImputerWrapper(),
    "ClusterDBSCAN": lambda: tv.ClusterDBSCAN(),
}


def run(name):
    """(check, status, exception text) of every check for one instance; the
    steps' own printing is swallowed."""
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("ignore")
        try:
            results = check_estimator(INSTANCES[name](), on_fail=None, on_skip=None)
        except Exception as error:
            return [("(check_estimator)", "failed", error)]
    return [(r["check_name"], r["status"], r["exception"]) for r in results]


def main(argv):
    failed_only = "--failed" in argv
    names = [a for a in argv if a != "--failed"] or list(INSTANCES)
    for name in names:
        for check, status, error in run(name):
            if failed_only and status != "failed":
                continue
            text = "" if error is None else f"{type(error).__name__}: {error}"
            print(f"{name}\t{check}\t{status}\t{' '.join(text.split())[:300]}")


if __name__ == "__main__":
    main(sys.argv[1:])
