"""numpy_get_categories and compress_string."""
import numpy as np
import pytest

from kestro_libs.utils import quendry

M = quendry.global_missing_values_reference_list


def obj(*values):
    return np.array(values, dtype=object)


def test_compress_string():
    assert quendry.compress_string("  New   York\t") == "NewYork"
    assert quendry.compress_string(" \t\n") == ""
    assert quendry.compress_string("a\u2003b\u00a0c") == "abc"
    expected = 191415658344158766168031473277922803570
    for kind in ["hash", "md5", "String"]:
        assert quendry.compress_string("abc", kind) == expected
    assert quendry.compress_string(s="abc", compress_type="hash") == expected
    assert quendry.compress_string("Zürich", "hash") == int(
        __import__("hashlib").md5("Zürich".encode()).hexdigest(), 16)
    with pytest.raises(AttributeError):
        quendry.compress_string(5)
    with pytest.raises(AttributeError):
        quendry.compress_string(None, "hash")
    with pytest.raises(UnicodeEncodeError):
        quendry.compress_string("\ud800", "hash")


def test_columns_in_ascending_order():
    matrix = np.array([["b", 1, "x y"], ["a", 2, "z"], ["b", 1, "x y"], ["?", 3, "z"],
                       ["a", 2, "?"]], dtype=object)
    got = quendry.numpy_get_categories(matrix, [2, 0], M)
    assert got == [["a", "b"], ["xy", "z"]]
    assert matrix[0, 2] == "x y"


def test_membership_only():
    matrix = np.array([["a", "b", "c"], ["d", "e", "f"]], dtype=object)
    assert quendry.numpy_get_categories(matrix, [0, 0, 7], M) == [["a", "d"]]
    assert quendry.numpy_get_categories(matrix, [], M) == []
    assert quendry.numpy_get_categories(matrix, range(1, 2), M) == [["b", "e"]]


def test_one_dimensional():
    column = obj("New York", "Paris", "New York")
    assert quendry.numpy_get_categories(column, [0], M) == [["NewYork", "Paris"]]
    assert quendry.numpy_get_categories(column, [1], M) == []


def test_compression_details():
    assert quendry.numpy_get_categories(obj("a b", "ab"), [0], M) == [["ab", "ab"]]
    # other kinds keep their values, whitespace included
    assert quendry.numpy_get_categories(obj(" 1", "2 "), [0], M) == [[" 1", "2 "]]
    assert quendry.numpy_get_categories(np.array([1.5, 2.5]), [0], M) == [[1.5, 2.5]]


def test_supplied_list_is_extended():
    mine = [["old"]]
    got = quendry.numpy_get_categories(obj("a"), [0], M, mine)
    assert got is mine and mine == [["old"], ["a"]]


def test_errors():
    with pytest.raises(AttributeError):
        quendry.numpy_get_categories([["a"]], [0], M)
    with pytest.raises(TypeError):
        quendry.numpy_get_categories(obj("a"), None, M)
