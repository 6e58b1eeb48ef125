"""The native MD5 checked against hashlib, through a small C++ driver built
from the same source file the extension modules link."""
import hashlib
import pathlib
import random
import subprocess

import pytest

from support.native_driver import NATIVE, build_driver

HERE = pathlib.Path(__file__).resolve().parent

LENGTHS = [0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 100_003]


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    return build_driver(tmp_path_factory.mktemp("md5"), "md5_check",
                        [HERE / "md5_check.cpp", NATIVE / "common" / "text" / "md5.cpp"],
                        optimise="-O1")


def run(driver, tmp_path, inputs):
    paths = []
    for i, data in enumerate(inputs):
        path = tmp_path / f"input{i}"
        path.write_bytes(data)
        paths.append(str(path))
    lines = subprocess.run([str(driver), *paths], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    assert len(lines) == len(inputs)
    return [line.split() for line in lines]


def test_digests_match_hashlib(driver, tmp_path):
    rng = random.Random(7)
    inputs = [bytes(rng.randrange(256) for _ in range(n)) for n in LENGTHS]
    inputs += [b"a" * 56, "héllo wörld, 日本語 ✓".encode("utf-8") * 9]
    for data, fields in zip(inputs, run(driver, tmp_path, inputs)):
        expected = hashlib.md5(data).hexdigest()
        # One call and every incremental feeding give the same digest.
        assert fields[:4] == [expected] * 4, len(data)
        prefix = int.from_bytes(bytes.fromhex(expected)[:8], "big", signed=True)
        assert int(fields[4]) == prefix


def test_known_vectors(driver, tmp_path):
    # RFC 1321, appendix A.5.
    vectors = {b"": "d41d8cd98f00b204e9800998ecf8427e",
               b"abc": "900150983cd24fb0d6963f7d28e17f72",
               b"message digest": "f96b697d7cb7938d525a2f31aaf161d0"}
    for data, fields in zip(vectors, run(driver, tmp_path, list(vectors))):
        assert fields[0] == vectors[data]
