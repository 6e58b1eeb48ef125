import hashlib

import pytest


@pytest.fixture(scope="session")
def zorvel():
    from kestro_libs.taviron.transforms import zorvel

    return zorvel


def _md5_int(text):
    """The number hash_pair gives a joined text: the first 8 bytes of its MD5
    digest, big-endian, signed."""
    return int.from_bytes(hashlib.md5(text.encode("utf-8")).digest()[:8], "big", signed=True)


def reference_hash_pair(x, y):
    """hash_pair written with pandas and hashlib: texts per side, joined with
    pandas' label alignment, hashed one by one (a missing pair hashes "nan")."""
    joined = x.astype(object).apply(str) + "," + y.astype(object).apply(str)
    return joined.apply(lambda text: _md5_int(str(text))).astype("int64")


@pytest.fixture(scope="session")
def md5_int():
    return _md5_int


@pytest.fixture(scope="session")
def reference():
    return reference_hash_pair
