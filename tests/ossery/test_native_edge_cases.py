"""The base class meets self-referencing parameters, deep chains, odd
get_params results and failing integer conversions the way Python code
would: with Python's own exceptions, never a crash or a SystemError."""
import numpy as np
import pytest

from kestro_libs.taviron.transforms import ossery

T = ossery.TavironTransformer


class Node(T):
    def __init__(self, child=None):
        self.child = child


def holding_itself():
    node = Node()
    node.child = node
    return node


def deep_chain():
    node = Node()
    for _ in range(20_000):
        node = Node(node)
    return node


@pytest.mark.parametrize("build", [holding_itself, deep_chain])
def test_repr_of_endless_or_very_deep_parameters_raises_recursion_error(build):
    with pytest.raises(RecursionError):
        repr(build())


def test_repr_of_a_chain_within_the_limit_still_works():
    node = Node()
    for _ in range(50):
        node = Node(node)
    assert repr(node).count("Node(") == 51


class Items:
    """A get_params result whose items() yields what `pairs` holds."""

    def __init__(self, pairs):
        self.pairs = pairs

    def items(self):
        return self.pairs


def with_params(pairs):
    class Custom(T):
        def get_params(self, deep=True):
            return Items(pairs)

    return Custom()


@pytest.mark.parametrize("pairs, expected", [
    ([["a", 1]], "Custom(a = 1)"),
    ([("a", "x"), ["b", 2.5]], "Custom(a = 'x', b = 2.5)"),
    ([iter(["a", 1])], "Custom(a = 1)"),
])
def test_parameter_items_unpack_like_python(pairs, expected):
    assert T._get_repr(with_params(pairs)).endswith(expected)


@pytest.mark.parametrize("pairs, error, message", [
    ([5], TypeError, "cannot unpack non-iterable int object"),
    ([["a"]], ValueError, "not enough values to unpack (expected 2, got 1)"),
    ([["a", 1, 2]], ValueError, "too many values to unpack (expected 2)"),
])
def test_bad_parameter_items_raise_pythons_unpacking_errors(pairs, error, message):
    def python_unpack():
        for item in pairs:
            name, value = item

    with pytest.raises(error) as expected:
        python_unpack()
    assert str(expected.value) == message
    with pytest.raises(error, match=f"^{message.replace('(', '.').replace(')', '.')}$"):
        T._get_repr(with_params(pairs))


class BadIndex(np.int64):
    def __index__(self):
        raise ValueError("no index here")


def test_a_cap_whose_index_fails_raises_that_error():
    with pytest.raises(ValueError, match="no index here"):
        T().reduce_count_of_candidates([1, 2, 3], BadIndex(1))
