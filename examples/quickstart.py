"""A first look at kestro_libs on a small generated frame.

Shows the engine's base class (parameters, representation, capping candidates,
assembling output columns), the feature-constraint predicates, the column
functions, the function transforms, and the whole engine run by name through
the transform catalogue; then the exportable preprocessing pipeline on a small
raw dataset shipped in examples/data.
"""
import numpy as np
import pandas as pd

from kestro_libs.taviron.transforms import zorvel
from kestro_libs.taviron.transforms.ossery import TavironTransformer
from kestro_libs.utils import prandel
from kestro_libs.utils.mirrow import DataUtils

rng = np.random.default_rng(0)
frame = pd.DataFrame({
    "pickup_latitude": rng.uniform(40.6, 40.9, 200),
    "pickup_longitude": rng.uniform(-74.05, -73.75, 200),
    "dropoff_latitude": rng.uniform(40.6, 40.9, 200),
    "dropoff_longitude": rng.uniform(-74.05, -73.75, 200),
    "passengers": rng.integers(1, 4, 200),
    "vendor": rng.choice(["acme", "zenith"], 200),
})


class Cube(TavironTransformer):
    """A tiny transform: appends the cube of every column that is not categorical."""

    def __init__(self, fun, name, tgraph=None):
        self.fun = fun
        self.name = name
        self.tgraph = tgraph

    def fit(self, X, y=None):
        columns = [i for i in range(X.shape[1]) if prandel.is_not_categorical(X[:, i])]
        self.colids_ = self.reduce_count_of_candidates(columns, 2)  # keep two at random
        return self

    def transform(self, X):
        new_cols = [self.fun(X[:, [i]]) for i in self.colids_]
        return self.safe_computed_columns(new_cols, X, False)


numeric = frame.drop(columns="vendor")
cube = Cube(zorvel.cube, "cube")
print("transform:", cube)
print("parameters:", cube.get_params())
out = cube.fit(numeric.to_numpy()).transform(numeric.to_numpy())
print(f"columns in: {numeric.shape[1]}, columns out: {out.shape[1]}, cubed: {cube.colids_}")

print("\nfeature constraints")
for name in frame.columns:
    column = frame[name]
    print(f"  {name:<18} categorical={prandel.is_categorical(column)!s:<6} "
          f"latitude={prandel.is_latitude(column)!s:<6} longitude={prandel.is_longitude(column)}")

print("\ncolumn functions")
trip = zorvel.distance(frame.pickup_latitude, frame.pickup_longitude,
                       frame.dropoff_latitude, frame.dropoff_longitude)
print("  distance (first 3):", trip.head(3).round(4).tolist())
print("  m_distance (first 3):", zorvel.m_distance(frame.pickup_latitude, frame.pickup_longitude,
                                                  frame.dropoff_latitude,
                                                  frame.dropoff_longitude).head(3).round(4).tolist())
print("  sigmoid(0):", zorvel.sigmoid(0.0))
print("  hash_pair (first 3):", zorvel.hash_pair(frame.vendor, frame.passengers).head(3).tolist())
print("  date_extract:")
print(zorvel.date_extract(pd.Series(["2020-03-15 10:30", "2021-12-31 23:00"])).to_string())
print("\nnew column name for a clash:", DataUtils.get_unique_column_name("cube(x)", ["cube(x)"]))

print("\nfunction transforms: log, product and pca")
from sklearn.decomposition import PCA  # noqa: E402

from kestro_libs.taviron.transforms.varnel import TA1, TA2, TAM  # noqa: E402


class Graph:
    """A minimal transformation graph: a dict of predicate answers, no cap."""

    max_feature_generate_one_node = None
    multiprocessing = False

    def __init__(self):
        self.cache = {}

    def fcache_contains_key(self, fc_name, col_name):
        return (fc_name, col_name) in self.cache

    def does_col_satisfy_fc(self, fc_name, col_name):
        return self.cache[(fc_name, col_name)]

    def add_to_fc_cache(self, fc_name, col_name, result):
        self.cache[(fc_name, col_name)] = result


graph = Graph()
X, names, dtypes = frame.to_numpy(), list(frame.columns), list(frame.dtypes)  # a mixed matrix
log = TA1(np.log, "log", ["numeric"], [prandel.is_positive, prandel.is_not_categorical], graph)
out = log.fit(X, None, names, dtypes).transform(X)
print(f"  log: {X.shape} -> {out.shape}, new columns {log.new_column_names_}")
print("  description:", log.new_column_as_json_objects_[0])
product = TA2(np.multiply, "product", ["float"], [], ["float"], [], graph)
product.fit(X, None, names, dtypes)
print(f"  product: {len(product.colid_pairs_)} unordered pairs, e.g.",
      product.transform(X, return_new_cols_only=True).shape, product.new_column_names_[:2])
pca = TAM(PCA(n_components=2), "pca")
numeric_X = numeric.to_numpy()
print("  pca:", pca.fit(numeric_X, None, list(numeric.columns)).transform(numeric_X).shape,
      pca.new_column_names_, pca.new_column_as_json_objects_[0])
print("  predicate answers cached by the graph:", len(graph.cache))

print("\nthe transform catalogue: every name built, fitted and applied")
from kestro_libs.taviron.transforms.varnel import TransformBase  # noqa: E402

CATALOGUE = [
    "sqrt", "log", "exp", "round", "square", "cube", "cbrt", "tanh", "sin", "cos", "tan", "abs",
    "sigmoid", "freq", "product", "sum", "diff", "min", "max", "divide", "onehot", "stdscaler",
    "minmaxscaler", "dtextr", "pair", "pca", "ica", "nystroem", "featureagglomeration",
    "groupbymean", "groupbystd", "groupbymin", "groupbymax", "groupbymedian", "nxor", "binning",
    "clusterdbscan", "isoforestanomaly", "speed", "distance", "m_distance",
]
pickup = 1_600_000_000 + rng.integers(0, 86_400 * 7, 200)
trips = pd.DataFrame({
    "pickup_latitude": frame.pickup_latitude,
    "pickup_longitude": frame.pickup_longitude,
    "dropoff_latitude": frame.dropoff_latitude,
    "dropoff_longitude": frame.dropoff_longitude,
    "trip_distance": rng.gamma(2.0, 2.0, 200),
    "pickup_time": pickup,
    "dropoff_time": pickup + rng.integers(60, 3_600, 200),
    "fare": rng.uniform(2.5, 80.0, 200),
    "passengers": frame.passengers,
    "zone": rng.integers(1, 30, 200),
})
numeric_X = trips.to_numpy()  # every column as float64
# Epoch columns qualify only while they are int64: the frame's object matrix
# keeps each column's recorded dtype for the predicates.
mixed_X = trips.to_numpy(dtype=object)
names, dtypes = list(trips.columns), list(trips.dtypes)
import warnings  # noqa: E402

for name in CATALOGUE:
    X = mixed_X if name in ("dtextr", "speed") else numeric_X
    transform = TransformBase.GetTransformObj(name, Graph())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # convergence notes of the decompositions
        transform.fit(X, None, names, dtypes)
        transform.transform(X, return_new_cols_only=True)
    generated = transform.new_column_names_
    shown = ", ".join(generated[:2]) + (f", ... ({len(generated)} in all)"
                                        if len(generated) > 2 else "")
    print(f"  {name:<20} {type(transform).__name__:<4} {shown}")
print("  unknown name:", TransformBase.GetTransformObj("no such transform"))

print("\nexportable pipeline: raw mixed array -> float32 matrix")
import pathlib  # noqa: E402

from sklearn.pipeline import FeatureUnion, Pipeline  # noqa: E402

from kestro_libs.transformers import exportable  # noqa: E402
from kestro_libs.utils import quendry  # noqa: E402

# The raw file as the caller receives it: every cell text, with "?", "", "-"
# and NA (read as NaN) meaning missing.
raw_path = pathlib.Path(__file__).resolve().parent / "data" / "raw_mixed.csv"
raw_frame = pd.read_csv(raw_path, dtype=str, keep_default_na=False, na_values=["NA"])
raw = raw_frame.to_numpy(dtype=object)
markers = exportable.global_missing_values_reference_list
with warnings.catch_warnings():  # the date test inside numpy_whatis may warn
    warnings.simplefilter("ignore")
    kinds = [quendry.numpy_whatis(raw[:, j], markers)[1] for j in range(raw.shape[1])]
print("  column kinds:", dict(zip(raw_frame.columns, kinds)))
text = [j for j, kind in enumerate(kinds) if kind == "char_str"]
numbers = [j for j, kind in enumerate(kinds) if kind != "char_str"]

categorical = Pipeline([
    ("select", exportable.ColumnSelector(text)),
    ("compress", exportable.CompressStrings("string", ["char_str"] * len(text),
                                            [markers] * len(text))),
    ("missing", exportable.NumpyReplaceMissingValues(markers)),
    ("impute", exportable.CatImputer("most_frequent", np.nan)),
    ("encode", exportable.CatEncoder("ordinal", "auto", np.float64, "error")),
    ("float32", exportable.float32_transform()),
])
numeric_steps = Pipeline([
    ("select", exportable.ColumnSelector(numbers)),
    # Integers written as text convert the same way as floats.
    ("floats", exportable.FloatStr2Float(["float_str"] * len(numbers))),
    # FloatStr2Float has already turned the markers into NaN.
    ("impute", exportable.NumImputer("median", np.nan)),
    ("float32", exportable.float32_transform()),
])
pipeline = FeatureUnion([("categorical", categorical), ("numeric", numeric_steps)])
result = pipeline.fit_transform(raw)
print(f"  raw: shape {raw.shape}, dtype {raw.dtype}")
print(f"  result: shape {result.shape}, dtype {result.dtype}")
print("  categories found:", [list(c) for c in categorical.named_steps["encode"].categories_found])
print("  first rows:")
print(np.array2string(result[:3], precision=2, suppress_small=True))
