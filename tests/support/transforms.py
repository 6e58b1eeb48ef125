"""Small transform classes built on the native base class, importable by
worker processes (classes defined inside test modules are not)."""
from kestro_libs.taviron.transforms.ossery import TavironTransformer


class Scale(TavironTransformer):
    def __init__(self, factor, name="scale", columns=None):
        self.factor = factor
        self.name = name
        self.columns = columns

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def transform(self, X):
        return self.safe_computed_columns([X * self.factor], X, False)


class NoParams(TavironTransformer):
    def __init__(self):
        pass
