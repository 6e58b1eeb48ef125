"""The multi-lane MD5 (several messages per SIMD register) checked against
hashlib and against the scalar path, through a small C++ driver built from
the same source files the extension modules link. Each kernel runs only
where the CPU has it; the driver is compiled without any -m flag, as the
package is."""
import hashlib
import pathlib
import random
import subprocess

import pytest

from support.native_driver import NATIVE, build_driver

HERE = pathlib.Path(__file__).resolve().parent
KERNELS = ["scalar", "sse2", "avx2"]
# Batch sizes: one message, and counts around and between the lane counts
# (8 for SSE2, 16 for AVX2), so runs end with lanes still busy.
BATCHES = [1, 7, 8, 9, 15, 16, 17, 33, 100_000]


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    return build_driver(tmp_path_factory.mktemp("md5_lanes"), "md5_lanes_check",
                        [HERE / "md5_lanes_check.cpp", NATIVE / "common" / "text" / "md5.cpp",
                         NATIVE / "common" / "text" / "md5_lanes.cpp"])


def digests(driver, tmp_path, kernel, batch, messages):
    path = tmp_path / "messages"
    path.write_bytes(b"".join(b"%d\n" % len(m) + m for m in messages))
    done = subprocess.run([str(driver), kernel, str(batch), str(path)], capture_output=True,
                          text=True)
    if done.returncode == 3:
        pytest.skip(f"this CPU does not run the {kernel} kernel")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == len(messages)
    return lines


def random_bytes(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


def message_sets():
    rng = random.Random(20240601)
    # Every length from empty to a little over three blocks, in order: the
    # one-block slot (up to 55 bytes), the boundaries 55/56/63/64 and
    # 119/120, several blocks per lane.
    yield pytest.param([random_bytes(rng, n) for n in range(201)], id="lengths 0..200")
    # Lengths mixed in one run, a long message among short ones (its lane
    # stays busy while the others take message after message), texts like
    # the ones hash_pair lays out.
    mixed = [random_bytes(rng, rng.choice([0, 3, 15, 54, 55, 56, 64, 70, 130]))
             for _ in range(300)]
    mixed[5] = random_bytes(rng, 5000)
    mixed += [f"{rng.randrange(-10**18, 10**18)},{t}".encode()
              for t in ["north", "Zürich", "", "日本語 ✓" * 5] for _ in range(25)]
    rng.shuffle(mixed)
    yield pytest.param(mixed, id="mixed lengths")


@pytest.mark.parametrize("kernel", KERNELS)
@pytest.mark.parametrize("messages", list(message_sets()))
def test_digests_match_hashlib_in_every_batch_size(driver, tmp_path, kernel, messages):
    expected = [hashlib.md5(m).hexdigest() for m in messages]
    scalar = digests(driver, tmp_path, "scalar", 1, messages)
    assert scalar == expected
    for batch in BATCHES:
        got = digests(driver, tmp_path, kernel, batch, messages)
        wrong = [i for i, (g, e) in enumerate(zip(got, expected)) if g != e]
        assert not wrong, (kernel, batch, [len(messages[i]) for i in wrong[:5]])
        assert got == scalar
