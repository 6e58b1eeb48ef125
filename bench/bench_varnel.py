"""varnel: random candidates from a candidate-space descriptor against
enumerating the same space, and FS1 against scikit-learn's SelectKBest alone.

Drawing: 10,000 random candidates from three dimensions of 2,000 ids each
(about 8e9 ordered triples), the way the transforms cap their candidates:
build the descriptor, sample indices below its size, decode each. The
baseline lists the first 10,000 triples of itertools.permutations of the same
ids, which is as far as enumeration can go in the same time budget.

FS1: fit and transform on a 1e5 x 200 float matrix keeping 20 columns by
f_classif score; the baseline is SelectKBest(f_classif, k=20) fit + transform,
so the ratio is FS1's overhead over the scoring it delegates.
"""
import itertools
import random

import numpy as np
from harness import Case
from sklearn.feature_selection import SelectKBest, f_classif

from kestro_libs.taviron.transforms import varnel

DRAWS = 10_000
IDS = list(range(2_000))


def draw_candidates():
    space = varnel.CandidatesSpaceDescriptor()
    for _ in range(3):
        space.add_dimension_spec(IDS)
    indices = random.sample(range(space.get_size()), DRAWS)
    return [space.get_candidate(i) for i in indices]


def enumerate_prefix():
    return list(itertools.islice(itertools.permutations(IDS, 3), DRAWS))


def cases():
    sample = draw_candidates()
    assert len(sample) == DRAWS and all(len(set(c)) == 3 for c in sample)
    yield Case("varnel descriptor: 10k random triples of 3x2000 ids",
               ours=draw_candidates, baseline=enumerate_prefix,
               baseline_name="itertools.permutations, first 10k", repeat=5)

    rng = np.random.default_rng(3)
    y = rng.integers(0, 2, 100_000)
    X = rng.normal(size=(100_000, 200))
    X[:, :20] += y[:, None] * np.linspace(0.1, 1.0, 20)

    def ours():
        return varnel.FS1([], 20, "classification").fit(X, y).transform(X)

    def baseline():
        return SelectKBest(f_classif, k=20).fit(X, y).transform(X)

    assert np.array_equal(ours(), baseline())
    yield Case("varnel FS1 k=20 on 1e5 x 200", ours=ours, baseline=baseline,
               baseline_name="SelectKBest(f_classif, k=20) alone", repeat=5)
