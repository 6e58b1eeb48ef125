"""The odd inputs of the hostile-input sweep (tests/common/test_hostile_input.py):
values every native callable is handed, each a value a caller could pass by
mistake or on purpose. A module's sweep_cases.py adds its own through
EXTRA_INPUTS."""
import os
import tempfile
import warnings

import numpy as np
import pandas as pd


def read_only(values):
    values = np.array(values)
    values.flags.writeable = False
    return values


class HugeShape:
    """Claims a shape beyond every C++ index; reads as two 1.0 cells."""
    shape = (2**70, 2**70)
    ndim = 2

    @property
    def values(self):
        return self

    def __getitem__(self, index):
        return 1.0

    def __len__(self):
        return 2

    def __iter__(self):
        return iter([1.0, 1.0])

    def __eq__(self, other):
        return type(other) is HugeShape

    def __hash__(self):
        return 0


class Unequal:
    """Hashes as 1, so that a set holding 1 (or True) asks its equality,
    which fails."""

    def __hash__(self):
        return 1

    def __eq__(self, other):
        raise ValueError("no equality")


class SubArray(np.ndarray):
    """An ndarray subclass that adds nothing: a view-cast of an array."""


class SubMemmap(np.memmap):
    """An np.memmap subclass that adds nothing: a view-cast of a memmap."""


def memmap_of(values, mode="r"):
    """`values` (a numpy array of a dtype a file holds: no objects) as a new
    np.memmap, what np.load(path, mmap_mode=mode) hands back: read-only for
    mode "r", writable for "r+". The file is written in a temporary
    directory that is removed as soon as the file is mapped (the mapping
    keeps its pages), so no file outlives the call, whatever runs after it
    and however the test session ends."""
    with tempfile.TemporaryDirectory(prefix="kestro-memmap-") as directory:
        path = os.path.join(directory, "values.npy")
        np.save(path, np.asarray(values))
        return np.load(path, mmap_mode=mode)


def memmaps(values):
    """`values` as the memory-mapped arrays a caller may hand over, each a
    new np.memmap of its own file: read-only ("memmap") and writable
    ("writable memmap"). None for objects, which no file maps."""
    if np.asarray(values).dtype.hasobject:
        return {}
    return {"memmap": memmap_of(values, "r"), "writable memmap": memmap_of(values, "r+")}


def remapped(memmap):
    """A new np.memmap of the values `memmap` holds now, opened in its mode."""
    return memmap_of(np.array(memmap), memmap.mode)


def in_native_order(values):
    """The values of the array `values` in a new array in this machine's byte
    order: the native-order twin of a big-endian column."""
    return values.astype(values.dtype.newbyteorder("="))


def frame_in_native_order(frame):
    """A copy of the frame whose numpy columns are in this machine's byte
    order (the others as they are)."""
    out = frame.copy()
    for position, dtype in enumerate(frame.dtypes):
        if isinstance(dtype, np.dtype):
            out.isetitem(position, in_native_order(frame.iloc[:, position].to_numpy()))
    return out


def rewritable_copy(x):
    """x's copy for a call that rewrites its argument: of x's own class, but
    an ndarray for an np.memmap (numpy's copy of one keeps the class though it
    maps no file, and the call then hands back the very copy it was given)."""
    return np.array(x) if type(x) is np.memmap else x.copy()


def array_subclasses(values):
    """`values` (a numpy array of one or two dimensions) as the subclasses a
    caller may hand over, each a new array: masked (its first cell masked),
    a plain subclass (view-cast), np.matrix (a one-dimensional array becomes
    its one row) and, for a dtype a file holds, np.memmap read-only and
    writable (memmaps()) and a subclass of np.memmap. Every fast path reads
    an np.memmap as the ndarray it holds, and leaves the other forms to the
    general path."""
    values = np.asarray(values)
    mask = np.zeros(values.shape, dtype=bool)
    if values.size:
        mask.flat[0] = True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)  # numpy's advice against np.matrix
        matrix = np.matrix(values.copy())
    forms = {"masked": np.ma.masked_array(values.copy(), mask=mask),
             "subclass": values.copy().view(SubArray),
             "matrix": matrix}
    mapped = memmaps(values)
    if mapped:
        forms.update(mapped)
        forms["memmap subclass"] = memmap_of(values, "r").view(SubMemmap)
    return forms


INPUTS = {
    "none": None,
    "int": 5,
    "huge int": 2**70,
    "huge negative int": -2**70,
    "text": "latitude",
    "empty list": [],
    "list": [1.0, -2.0, 3.0],
    "list of lists": [[1, 2], [3, 4]],
    "dict": {"a": 1, "b": [2.0]},
    "0-d array": np.array(3.0),
    "empty float": np.array([], dtype=float),
    "empty object": np.array([], dtype=object),
    "2-d float": np.arange(6.0).reshape(3, 2),
    "read-only float": read_only([1.0, np.nan, np.inf, -np.inf]),
    "non-contiguous": np.arange(20.0)[::3],
    "reversed int": np.arange(10)[::-1],
    "column of c-order 2-d": np.arange(12.0).reshape(4, 3)[:, 1],
    "big-endian": np.arange(5, dtype=">f8"),
    "big-endian floats": np.array([[1.5, np.nan], [-0.0, 2.0], [np.inf, 1.5]], dtype=">f8"),
    "big-endian float column": np.array([2.5, np.nan, -0.0, 0.0, 2.5, -np.inf, 1e300], dtype=">f8"),
    "big-endian ints": np.array([3, 1, 3, 2**62, -7, 0], dtype=">i8"),
    "big-endian float32": np.array([1.5, np.nan, -0.0, 3.0], dtype=">f4"),
    "big-endian complex": np.array([1 + 2j, 3j, 1 + 2j], dtype=">c16"),
    "float16": np.array([1, 2, np.nan], dtype=np.float16),
    "complex": np.array([1 + 2j, 3j]),
    "datetime64": np.array(["2020-01-01", "NaT"], dtype="datetime64[ns]"),
    "bool": np.array([True, False, True]),
    "uint64 extremes": np.array([0, 2**64 - 1], dtype=np.uint64),
    "mixed objects": np.array(["a", 1, None, np.nan, 2.5, object()], dtype=object),
    "pandas missing scalars": np.array(["a", pd.NA, 1.5, pd.NaT, np.datetime64("NaT", "ns"), 2],
                                       dtype=object),
    "non-ascii text": np.array(["école", "naïve", "日本語", "🙂", ""], dtype=object),
    "long text": np.array(["x" * 100_000, "y"], dtype=object),
    "fixed-width text": np.array(["ab", "cd"]),
    "series": pd.Series([40.7, np.nan, 40.8], name="pickup_latitude"),
    "str series": pd.Series(["2020-01-01", None, "abc"], name="when"),
    "nullable ints": pd.Series([1, None, 3], dtype="Int64", name="ids"),
    "categorical": pd.Series(["a", "b", "a"], dtype="category", name="cat"),
    "frame": pd.DataFrame({"a": [1.0, 2.0], "b": [3, 4]}),
    "one-column frame": pd.DataFrame({"a": [1.0, np.nan, -2.0]}),
    "empty frame": pd.DataFrame(),
    "huge shape": HugeShape(),
    **{f"{form} objects": value for form, value in array_subclasses(
        np.array(["1", "?", 2.5, None, "a b", -0.0], dtype=object)).items()},
    **{f"{form} floats": value for form, value in array_subclasses(
        np.array([[1.0, np.nan], [-0.0, 2.0], [np.inf, 1.0]])).items()},
    "masked ints": np.ma.masked_array(np.array([3, 1, 3, 2**62]), mask=[0, 1, 0, 0]),
    "subclass texts": np.array(["a b", "?", "1"]).view(SubArray),
    **{f"{form} float column": value for form, value in memmaps(
        np.array([1.0, np.nan, -0.0, 2.0, 1.0, np.inf, 0.0])).items()},
    **{f"{form} ints": value for form, value in memmaps(np.array([3, 1, 3, 2**62, -7])).items()},
    **{f"{form} texts": value for form, value in memmaps(np.array(["a b", "?", "1", ""])).items()},
    "big-endian memmap": memmap_of(np.array([[1.5, np.nan], [-0.0, 2.0]], dtype=">f8")),
}


def sweep_cases_beside(test_file):
    """The sweep_cases.py of the test folder holding `test_file`, loaded
    under a name of its own (every module's file has the same name)."""
    import importlib.util
    import pathlib

    path = pathlib.Path(test_file).resolve().with_name("sweep_cases.py")
    spec = importlib.util.spec_from_file_location(f"sweep_cases_of_{path.parent.name}", path)
    cases = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(cases)
    return cases
