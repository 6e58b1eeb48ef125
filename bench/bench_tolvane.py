"""StringLabeler and GroupByMean on one million rows.

StringLabeler.transform looks every cell of its categorical columns up in the
column's label map natively; the baseline is the same lookup through
numpy.vectorize, one Python call per cell. GroupByMean fits and transforms
with a native group-by and keyed lookup; the baseline is pandas' groupby mean
followed by reindex on the keys.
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

    keyed = np.column_stack([rng.integers(0, 1000, ROWS).astype(float), rng.normal(size=ROWS)])
    yield Case(
        name="tolvane GroupByMean fit+transform, 1e6 rows",
        ours=lambda: tolvane.GroupByMean().fit(keyed).transform(keyed),
        baseline=lambda: group_by_mean_in_pandas(keyed),
        baseline_name="pandas groupby().mean() + reindex",
    )
