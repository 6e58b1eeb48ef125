"""The same values held in another form of array, beside a plain ndarray.

A memory-mapped array (what np.load(path, mmap_mode="r") and np.memmap
return) holds an ndarray's buffer and takes the same native routes: each row
times a call on a read-only memmap against the same call on the ndarray it
was saved from (NumImputer.fit on 200,000 x 4 floats with NaN, is_all_missing
on a column of 1e6 NaN, numpy_isin, numpy_whatis and FCplus.getClasses on 1e6
floats of 1,000 values with NaN, GroupByMean on 1e6 rows of 1,000 keys).

Cells in the other byte order (big-endian ">f8", as files written on
big-endian machines hand them back) are read through one copy in native
order: NumImputer.fit on 250,000 x 4 floats with NaN (1e6 cells) against the
same call on the native-order matrix.
"""
import os
import tempfile

import numpy as np

from harness import Case
from kestro_libs.taviron.transforms import tolvane
from kestro_libs.transformers import exportable
from kestro_libs.utils import quendry

ROWS = 1_000_000


def mapped(values):
    """`values` as np.load(path, mmap_mode="r") hands them back; the file is
    removed once mapped (the mapping keeps its pages)."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "values.npy")
        np.save(path, values)
        return np.load(path, mmap_mode="r")


def memmap_cases(rng):
    imputed = rng.normal(size=(200_000, 4))
    imputed[rng.random(imputed.shape) < 0.1] = np.nan
    all_nan = np.full(ROWS, np.nan)
    floats = rng.integers(0, 1000, ROWS) / 4
    floats[rng.random(ROWS) < 0.05] = np.nan
    keyed = np.column_stack([rng.integers(0, 1000, ROWS).astype(float), rng.normal(size=ROWS)])
    markers = quendry.global_missing_values_reference_list
    calls = [
        ("exportable NumImputer.fit, 2e5 x 4 floats with NaN", imputed,
         lambda X: exportable.NumImputer(strategy="mean", missing_values=np.nan).fit(X)),
        ("exportable is_all_missing, 1e6 NaN", all_nan,
         lambda x: exportable.is_all_missing(x, [np.nan])),
        ("quendry numpy_isin, 1e6 floats, [NaN, -1.0]", floats,
         lambda x: quendry.numpy_isin(x, [np.nan, -1.0])),
        ("quendry numpy_whatis, 1e6 floats, default markers", floats,
         lambda x: quendry.numpy_whatis(x, markers)),
        ("quendry FCplus.getClasses, 1e6 floats", floats,
         lambda x: quendry.FCplus.getClasses(x)),
        ("tolvane GroupByMean fit+transform, 1e6 rows, 1,000 keys", keyed,
         lambda X: tolvane.GroupByMean().fit(X).transform(X)),
    ]
    for name, values, call in calls:
        memmap = mapped(values)
        yield Case(
            name=f"{name}: memmap",
            ours=lambda call=call, memmap=memmap: call(memmap),
            baseline=lambda call=call, values=values: call(values),
            baseline_name="the same call on the ndarray",
            repeat=3,
        )


def byte_order_cases(rng):
    X = rng.normal(size=(250_000, 4))
    X[rng.random(X.shape) < 0.1] = np.nan
    big_endian = X.astype(">f8")
    yield Case(
        name="exportable NumImputer.fit, 2.5e5 x 4 floats with NaN: big-endian",
        ours=lambda: exportable.NumImputer(strategy="mean", missing_values=np.nan).fit(big_endian),
        baseline=lambda: exportable.NumImputer(strategy="mean", missing_values=np.nan).fit(X),
        baseline_name="the same call on the native-order matrix",
        repeat=3,
    )


def cases():
    rng = np.random.default_rng(0)
    yield from memmap_cases(rng)
    yield from byte_order_cases(rng)
