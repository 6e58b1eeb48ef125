"""StringLabeler and GroupByMean on one million rows.

StringLabeler.transform looks every cell of its categorical columns up in the
column's label map natively; the baseline is the same lookup through
numpy.vectorize, one Python call per cell. GroupByMean fits and transforms
with a native group-by and keyed lookup; the baseline is pandas' groupby mean
followed by reindex on the keys, and pandas' groupby transform("mean") with
1,000 and 100,000 keys. StringLabeler on a float column beside four label
columns of five labels, against a column_stack of the float column and
np.vectorize(label_map.get) per label column. Frequency fits and transforms a
raw object key column of 1,000 labels, three markers and 5% NaN; the
baseline maps the column's value_counts back onto it, in pandas, on the same
column held as objects.

The same work on typed data: GroupByMean on the object matrix a typed frame's
to_numpy() gives (a "str" key column of 1,000 keys beside a float column: str
keys and Python floats), against pandas' groupby transform on the typed frame
itself; Frequency on keys held as a "str" Series (1,000 labels, 5% missing)
and on object keys whose missing cells are pd.NA, against value_counts mapped
back onto the same Series. Typed keys that take the general route: GroupByMean
on a frame with an Int64 key column and on its to_numpy() objects, Frequency
on Int64 and category Series.
"""
import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.taviron.transforms import tolvane

ROWS = 1_000_000


def vectorized_transform(X, label_maps):
    columns = []
    for position in range(X.shape[1]):
        label_map = label_maps[position]
        lookup = np.vectorize(lambda x, m=label_map: m[x] if x in m else -1)
        columns.append(lookup(X[:, position])[:, None])
    return np.concatenate(columns, axis=1)


def group_by_mean_in_pandas(X):
    frame = pd.DataFrame(X)
    aggs = frame.groupby(0).mean()[1]
    return aggs.reindex(pd.DataFrame(X).iloc[:, 0])


def stacked_labels(X, label_maps):
    columns = [X[:, 0].astype(float)]
    for position in range(1, X.shape[1]):
        lookup = np.vectorize(label_maps[position].get, otypes=[float])
        columns.append(lookup(X[:, position]))
    return np.column_stack(columns)


def group_transform_mean(X):
    frame = pd.DataFrame(X)
    return frame.groupby(0)[1].transform("mean")


def cases():
    rng = np.random.default_rng(0)
    words = np.array([f"category_{i}" for i in range(12)], dtype=object)
    texts = words[rng.integers(0, len(words), (ROWS, 4))]
    labeler = tolvane.StringLabeler(datetime_to_epoch=False, col_names=list("abcd"),
                                    col_dtypes=["object"] * 4).fit(texts, None)
    yield Case(
        name="tolvane StringLabeler.transform, 1e6 x 4 texts",
        ours=lambda: labeler.transform(texts),
        baseline=lambda: vectorized_transform(texts, labeler.label_maps_),
        baseline_name="numpy.vectorize over the label maps",
        repeat=3,
    )

    # One float column beside four label columns of five labels each.
    labels = np.array(["red", "green", "blue", "cyan", "grey"], dtype=object)
    mixed = np.empty((ROWS, 5), dtype=object)
    mixed[:, 0] = rng.normal(size=ROWS)
    mixed[:, 1:] = labels[rng.integers(0, len(labels), (ROWS, 4))]
    mixed_labeler = tolvane.StringLabeler(
        datetime_to_epoch=False, col_names=list("fabcd"),
        col_dtypes=[np.dtype("float64")] + ["object"] * 4).fit(mixed, None)
    assert np.array_equal(mixed_labeler.transform(mixed),
                          stacked_labels(mixed, mixed_labeler.label_maps_))
    yield Case(
        name="tolvane StringLabeler.transform, 1e6 x (1 float + 4 x 5 labels)",
        ours=lambda: mixed_labeler.transform(mixed),
        baseline=lambda: stacked_labels(mixed, mixed_labeler.label_maps_),
        baseline_name="column_stack of the float column and np.vectorize(map.get)",
        repeat=3,
    )

    for keys in (1_000, 100_000):
        frame_keyed = np.column_stack([rng.integers(0, keys, ROWS).astype(float),
                                       rng.normal(size=ROWS)])
        yield Case(
            name=f"tolvane GroupByMean fit+transform, 1e6 rows, {keys} keys",
            ours=lambda X=frame_keyed: tolvane.GroupByMean().fit(X).transform(X),
            baseline=lambda X=frame_keyed: group_transform_mean(X),
            baseline_name='frame.groupby(0)[1].transform("mean")',
        )

    keyed = np.column_stack([rng.integers(0, 1000, ROWS).astype(float), rng.normal(size=ROWS)])
    yield Case(
        name="tolvane GroupByMean fit+transform, 1e6 rows",
        ours=lambda: tolvane.GroupByMean().fit(keyed).transform(keyed),
        baseline=lambda: group_by_mean_in_pandas(keyed),
        baseline_name="pandas groupby().mean() + reindex",
    )

    # A raw key column: 1,000 labels and the markers "?", "" and "-", 5% NaN.
    words = np.array([f"label_{k}" for k in range(1000)] + ["?", "", "-"], dtype=object)
    key = words[rng.integers(0, len(words), ROWS)].reshape(-1, 1)
    key[rng.random(ROWS) < 0.05, 0] = np.nan
    key_series = pd.Series(key.ravel(), dtype=object)
    yield Case(
        name="tolvane Frequency fit+transform, object keys, 1,000 labels + markers + NaN",
        ours=lambda: tolvane.Frequency().fit(key).transform(key),
        baseline=lambda: key_series.map(key_series.value_counts()),
        baseline_name="s.map(s.value_counts()), s the key column as objects",
    )

    # Typed data: a frame of a "str" key column and a float column, and its
    # object matrix (str keys, Python floats).
    key_words = np.array([f"key_{k}" for k in range(1000)], dtype=object)
    typed = pd.DataFrame({"k": pd.Series(key_words[rng.integers(0, 1000, ROWS)], dtype="str"),
                          "v": rng.normal(size=ROWS)})
    typed_matrix = typed.to_numpy()
    yield Case(
        name='tolvane GroupByMean fit+transform, str keys and floats as objects (1e6 rows)',
        ours=lambda: tolvane.GroupByMean().fit(typed_matrix).transform(typed_matrix),
        baseline=lambda: typed.groupby("k")["v"].transform("mean"),
        baseline_name='df.groupby("k")["v"].transform("mean") on the typed frame',
    )

    labels = np.array([f"label_{k}" for k in range(1000)], dtype=object)
    texts = labels[rng.integers(0, 1000, ROWS)]
    texts[rng.random(ROWS) < 0.05] = None
    str_keys = pd.Series(texts, dtype="str")
    yield Case(
        name='tolvane Frequency fit+transform, "str" Series keys, 1,000 labels, 5% missing',
        ours=lambda: tolvane.Frequency().fit(str_keys).transform(str_keys),
        baseline=lambda: str_keys.map(str_keys.value_counts()),
        baseline_name="s.map(s.value_counts())",
    )

    na_keys = labels[rng.integers(0, 1000, ROWS)].reshape(-1, 1)
    na_keys[rng.random(ROWS) < 0.05, 0] = pd.NA
    na_series = pd.Series(na_keys.ravel(), dtype=object)
    yield Case(
        name="tolvane Frequency fit+transform, object keys with pd.NA missing",
        ours=lambda: tolvane.Frequency().fit(na_keys).transform(na_keys),
        baseline=lambda: na_series.map(na_series.value_counts()),
        baseline_name="s.map(s.value_counts()), s the key column as objects",
    )

    # Typed keys that take the general route through pandas: an Int64 key
    # column beside floats, and Int64 and category key Series.
    int_keys = pd.array(rng.integers(0, 1000, ROWS), dtype="Int64")
    int_keyed = pd.DataFrame({"k": int_keys, "v": rng.normal(size=ROWS)})
    int_keyed_matrix = int_keyed.to_numpy()  # Python ints and floats as objects
    for label, X in [("frame", int_keyed), ("its to_numpy() objects", int_keyed_matrix)]:
        yield Case(
            name=f"tolvane GroupByMean fit+transform, Int64 keys (1,000) {label}",
            ours=lambda X=X: tolvane.GroupByMean().fit(X).transform(X),
            baseline=lambda: int_keyed.groupby("k")["v"].transform("mean"),
            baseline_name='df.groupby("k")["v"].transform("mean") on the typed frame',
            repeat=3,
        )
    for label, series in [("Int64", pd.Series(int_keys)),
                          ("category", pd.Series(labels[rng.integers(0, 1000, ROWS)],
                                                 dtype="category"))]:
        yield Case(
            name=f"tolvane Frequency fit+transform, {label} Series keys, 1,000 keys",
            ours=lambda s=series: tolvane.Frequency().fit(s).transform(s),
            baseline=lambda s=series: s.map(s.value_counts()),
            baseline_name="s.map(s.value_counts())",
            repeat=3,
        )
