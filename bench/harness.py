"""Timing helpers shared by the benchmark files in this folder.

A benchmark file is named bench_<topic>.py and defines `cases()`, which
yields `Case` objects: our call and a baseline call doing the same work,
both timed in the same run.
"""
import time
from dataclasses import dataclass
from typing import Callable


@dataclass
class Case:
    name: str
    ours: Callable[[], object]
    baseline: Callable[[], object]
    baseline_name: str
    repeat: int = 5


def best_times(ours, baseline, repeat):
    """Best wall times of `repeat` calls of each, in seconds, the two calls
    alternating so that a change in the machine's load reaches both."""
    best_ours = best_base = float("inf")
    for _ in range(repeat):
        best_ours = min(best_ours, best_time(ours, 1))
        best_base = min(best_base, best_time(baseline, 1))
    return best_ours, best_base


def best_time(fn, repeat):
    """Best wall time of `repeat` calls, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
