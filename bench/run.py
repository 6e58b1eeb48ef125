"""Runs every bench_*.py in this folder and prints, per benchmark, our time,
the baseline's time measured in the same run (the two calls alternate) and
their ratio.

    python bench/run.py            # all benchmarks
    python bench/run.py hash       # only benchmarks whose name contains "hash"
"""
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import best_times  # noqa: E402


def load(path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(argv):
    wanted = argv[1] if len(argv) > 1 else ""
    print(f"{'benchmark':<52} {'ours (ms)':>10} {'baseline (ms)':>14} {'speed-up':>9}  baseline")
    for path in sorted(HERE.glob("bench_*.py")):
        for case in load(path).cases():
            if wanted not in case.name:
                continue
            ours, base = best_times(case.ours, case.baseline, case.repeat)
            print(f"{case.name:<52} {ours * 1e3:>10.2f} {base * 1e3:>14.2f} "
                  f"{base / ours:>8.1f}x  {case.baseline_name}")


if __name__ == "__main__":
    main(sys.argv)
