"""The transform catalogue: build each of the 41 transforms by name and fit it
on a 1e4 x 20 frame of mixed columns (floats, small-range integers,
coordinates, epoch times, a distance), given as its object matrix with the
column names and dtypes.

Ours builds through TransformBase.GetTransformObj; the baseline builds the
same transform by calling its class directly with the arguments the
catalogue gave it (estimator instances copied), then fits it the same way.
The build-only case shows what looking a transform up by name costs; the
build + fit case shows that cost beside fitting (FastICA, unseeded, varies
from run to run by seconds). Run this file directly for the time per transform with the
ten slowest named:

    PYTHONPATH=build/dev-<tag>/stage python bench/bench_catalogue.py
"""
import copy
import pathlib
import sys
import time
import warnings

import numpy as np
import pandas as pd

from harness import Case, best_time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from support.tgraph import RecordingGraph as Graph  # noqa: E402  (the test stand-in)
from kestro_libs.taviron.transforms.varnel import TA1, TA2, TAM, TB1, TGen, TransformBase

ROWS = 10_000
# The 31 listed names and the ten the catalogue accepts beyond them.
NAMES = TransformBase.GetAllTransformNames() + [
    "exp", "tanh", "min", "onehot", "dtextr", "pair", "ica", "speed", "distance", "m_distance"]

# The positional parameters each class is built with, after the first two.
POSITIONAL = {
    TA1: ["datatypes", "feat_constraints"],
    TB1: ["datatypes", "feat_constraints"],
    TA2: ["datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2"],
    TAM: [],
    TGen: ["arg_count", "datatypes_list", "feat_constraints_list"],
}


def make_frame(rows=ROWS, seed=0):
    rng = np.random.default_rng(seed)
    start = 1_600_000_000
    pickup = start + rng.integers(0, 86_400 * 30, rows)
    return pd.DataFrame({
        "pickup_latitude": rng.uniform(40.6, 40.9, rows),
        "pickup_longitude": rng.uniform(-74.05, -73.75, rows),
        "dropoff_latitude": rng.uniform(40.6, 40.9, rows),
        "dropoff_longitude": rng.uniform(-74.05, -73.75, rows),
        "trip_distance": rng.gamma(2.0, 2.0, rows),
        "pickup_time": pickup,
        "dropoff_time": pickup + rng.integers(60, 3_600, rows),
        "fare": rng.uniform(2.5, 80.0, rows),
        "tip": rng.normal(3.0, 2.0, rows),
        "tolls": rng.exponential(1.5, rows),
        "surcharge": rng.uniform(0.0, 1.0, rows),
        "rating": rng.normal(4.0, 0.5, rows),
        "duration": rng.gamma(3.0, 300.0, rows),
        "speed_limit": rng.normal(50.0, 10.0, rows),
        "zone": rng.integers(1, 60, rows),
        "passengers": rng.integers(1, 7, rows),
        "vendor": rng.integers(1, 4, rows),
        "rate_code": rng.integers(1, 7, rows),
        "store": rng.integers(0, 500, rows),
        "hour": rng.integers(0, 24, rows),
    })


FRAME = make_frame()
# The frame's values as the mixed object matrix the transforms take from a
# frame: each column reaches the predicates in its recorded dtype, so the
# epoch and distance columns qualify for dtextr and speed.
X = FRAME.to_numpy(dtype=object)
COL_NAMES = list(FRAME.columns)
COL_DTYPES = list(FRAME.dtypes)


def fit(obj):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return obj.fit(X, None, COL_NAMES, COL_DTYPES)


def build_and_fit(name):
    return fit(TransformBase.GetTransformObj(name, Graph()))


def direct_builder(name):
    """A call that builds the transform `name` by its class, without the catalogue."""
    proto = TransformBase.GetTransformObj(name)
    cls = type(proto)
    first = proto.tans_class if cls in (TB1, TAM) else proto.fun
    rest = [getattr(proto, p) for p in POSITIONAL[cls]]
    is_instance = not isinstance(first, type) and hasattr(first, "get_params")

    def build():
        head = copy.deepcopy(first) if is_instance else first
        return cls(head, name, *copy.deepcopy(rest), tgraph=Graph(), apply_all=True)

    return build


DIRECT = {name: direct_builder(name) for name in NAMES}


def direct_and_fit(name):
    return fit(DIRECT[name]())


def cases():
    yield Case(
        name="catalogue: build all 41 (no fit)",
        ours=lambda: [TransformBase.GetTransformObj(name, None) for name in NAMES],
        baseline=lambda: [DIRECT[name]() for name in NAMES],
        baseline_name="each class called directly, same arguments",
        repeat=20,
    )
    yield Case(
        name="catalogue: build + fit all 41, 1e4 x 20",
        ours=lambda: [build_and_fit(name) for name in NAMES],
        baseline=lambda: [direct_and_fit(name) for name in NAMES],
        baseline_name="each class called directly, same arguments",
        repeat=1,
    )


def per_transform(repeat=3):
    """Best build + fit time of each transform, in seconds, by name."""
    return {name: best_time(lambda n=name: build_and_fit(n), repeat) for name in NAMES}


def main():
    start = time.perf_counter()
    times = per_transform()
    total = time.perf_counter() - start
    print(f"build + fit on {ROWS} x {X.shape[1]}: {sum(times.values()) * 1e3:.1f} ms for all 41 "
          f"(best of 3 each; {total:.1f} s wall in all)")
    print(f"{'transform':<22} {'ms':>10}")
    for name in NAMES:
        print(f"{name:<22} {times[name] * 1e3:>10.2f}")
    slowest = sorted(times, key=times.get, reverse=True)[:10]
    print("ten slowest:", ", ".join(f"{n} ({times[n] * 1e3:.0f} ms)" for n in slowest))


if __name__ == "__main__":
    sys.exit(main())
