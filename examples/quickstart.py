"""A first look at kestro_libs on a small generated frame.

Shows the engine's base class (parameters, representation, capping candidates,
assembling output columns), the feature-constraint predicates and the column
functions.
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
