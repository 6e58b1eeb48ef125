"""Candidate-space descriptors: sizes and candidates against a brute-force
enumeration of ordered tuples of distinct ids, the dict forms of the region
and cumulative trees, errors, and very large spaces."""
import itertools
import pickle
import random

import numpy as np
import pytest

from kestro_libs.taviron.transforms import varnel


def descriptor(*dims):
    space = varnel.CandidatesSpaceDescriptor()
    for dim in dims:
        space.add_dimension_spec(dim)
    return space


def brute_force(dims):
    """Every tuple of distinct ids with one id per position, from its dimension."""
    return {combo for combo in itertools.product(*dims) if len(set(combo)) == len(combo)}


def random_dims(rng):
    pool = list(range(rng.randint(1, 9)))
    return [rng.sample(pool, rng.randint(0, len(pool))) for _ in range(rng.randint(1, 4))]


@pytest.mark.parametrize("seed", range(60))
def test_matches_brute_force(seed):
    rng = random.Random(seed)
    dims = random_dims(rng)
    dims[0] = dims[0] or [0]  # an empty first dimension is its own case below
    before = [list(d) for d in dims]
    space = descriptor(*dims)
    expected = brute_force(dims)
    size = space.get_size()
    assert size == len(expected)
    candidates = [space.get_candidate(i) for i in range(size)]
    if len(dims) == 1:
        candidates = [(c,) for c in candidates]
    assert len(set(candidates)) == size
    assert set(candidates) == expected
    # The dict trees give the same size and the same candidates in the same order.
    tree = space.get_tree_desc()
    cumul = space.compute_cumul_left_tree_size(tree)
    assert space._get_size() == size
    from_trees = [space._get_candidate(cumul, tree, i) for i in range(size)]
    if len(dims) == 1:
        from_trees = [(c,) for c in from_trees]
    assert from_trees == candidates
    for bad in (size, size + 5, -1):
        with pytest.raises(KeyError) as raised:
            space.get_candidate(bad)
        assert raised.value.args == (None,)
    assert dims == before


def test_worked_example_two_dimensions():
    space = descriptor([0, 1, 2], [1, 2, 3])
    assert [space.get_candidate(i) for i in range(7)] == [
        (0, 3), (1, 3), (2, 3), (0, 1), (0, 2), (2, 1), (1, 2)]
    assert space.get_tree_desc() == {
        (0,): (3, 3, [[0, 1, 2]], (3,)),
        (0, 0): (1, 3, [[0, 1, 2], [3]], (3, 1)),
        (0, 1): (2, 4, [[0, 1, 2], [1, 2]], (2, 2)),
    }
    assert space.compute_cumul_left_tree_size(space.get_tree_desc()) == {
        (): (0, 7), (0,): (0, 7), (0, 0): (0, 3), (0, 1): (3, 4)}
    size = space.get_size()
    assert isinstance(size, np.integer) and size == 7


def test_worked_example_three_dimensions():
    space = descriptor([0, 1], [0, 1, 2], [1, 2])
    assert [space.get_candidate(i) for i in range(space.get_size())] == [
        (0, 2, 1), (1, 0, 2), (0, 1, 2)]
    tree = space.get_tree_desc()
    assert set(tree) == {(0,), (0, 0), (0, 1), (0, 0, 2), (0, 1, 0)}
    assert tree[(0, 1, 0)] == (1, 2, [[0, 1], [0, 1], [2]], (1, 2, 1))


@pytest.mark.parametrize("dims, size", [
    ([], 0),
    ([[]], 0),
    ([[0, 1], []], 0),
    ([[0, 1], [0, 1], [0, 1]], 0),
    ([[5, 2, 9]], 3),
])
def test_empty_and_small_spaces(dims, size):
    space = descriptor(*dims)
    assert space.get_size() == size
    assert type(space.get_size()) is int or size != 0


def test_errors_of_empty_spaces():
    with pytest.raises(KeyError) as raised:
        descriptor().get_candidate(0)
    assert raised.value.args == ((),)
    with pytest.raises(KeyError) as raised:
        descriptor([]).get_candidate(0)
    assert raised.value.args == (None,)
    assert descriptor([0, 1], []).compute_cumul_left_tree_size(
        descriptor([0, 1], []).get_tree_desc()) == {(0,): (0, 0), (): (0, 0)}


def test_one_dimension_gives_bare_ids_in_ascending_order():
    space = descriptor([5, 2, 9])
    size = space.get_size()
    assert type(size) is int and size == 3
    assert [space.get_candidate(i) for i in range(3)] == [2, 5, 9]


def test_repeated_id_in_first_dimension():
    space = descriptor([3, 3, 4])
    assert space.get_size() == 3
    assert [space.get_candidate(i) for i in range(3)] == [3, 4, 3]


def test_index_types():
    space = descriptor([0, 1, 2], [1, 2, 3])
    assert space.get_candidate(np.int64(5)) == (2, 1)
    assert space.get_candidate(True) == (1, 3)
    with pytest.raises(TypeError):
        space.get_candidate(1.0)
    with pytest.raises(KeyError):
        space.get_candidate(10**40)


def test_later_changes_are_seen():
    dim0 = [0, 1, 2]
    space = descriptor(dim0)
    assert space.get_size() == 3
    space.add_dimension_spec([1, 2, 3])
    assert space.get_size() == 7
    dim0.append(7)  # the registered list itself changes
    assert space.get_size() == 10
    dim0[0] = 9
    assert brute_force([dim0, [1, 2, 3]]) == {space.get_candidate(i) for i in range(10)}
    space.matching_colids_by_arg[1] = (1,)
    assert space.get_size() == 3
    space.matching_colids_by_arg = {0: [4, 5]}
    assert [space.get_candidate(i) for i in range(2)] == [4, 5]


@pytest.mark.parametrize("make", [set, np.array, tuple])
def test_other_collections(make):
    space = descriptor(make([0, 1, 2]), make([1, 2, 3]))
    assert space.get_size() == 7
    assert {tuple(int(i) for i in space.get_candidate(i)) for i in range(7)} == brute_force(
        [[0, 1, 2], [1, 2, 3]])


def test_text_ids_keep_their_objects():
    space = descriptor(["b", "a"], ["a", "c"])
    assert [space.get_candidate(i) for i in range(space.get_size())] == [
        ("a", "c"), ("b", "c"), ("b", "a")]


def test_incomparable_ids_raise_type_error():
    with pytest.raises(TypeError):
        descriptor([1, "a"], [2]).get_size()


@pytest.mark.parametrize("node_id", [0, None, [0], "0"])
def test_tree_walkers_refuse_node_ids_that_are_not_tuples(node_id):
    space = descriptor([1, 2], [2, 3])
    tree = space.get_tree_desc()
    cumul = space.compute_cumul_left_tree_size(tree)
    with pytest.raises(TypeError):
        space._compute_cumul_left_tree_size(tree, node_id, {}, 0)
    with pytest.raises(TypeError):
        space._get_node_id(cumul, node_id, 0)


def test_far_larger_than_memory():
    dims = [list(range(k * 300, k * 300 + 1000)) for k in range(4)]
    space = descriptor(*dims)
    size = space.get_size()
    # Inclusion-exclusion is awkward here; check against a count by regions.
    assert size == brute_force_count(dims)
    rng = random.Random(7)
    for index in [0, size - 1] + [rng.randrange(size) for _ in range(200)]:
        candidate = space.get_candidate(index)
        assert len(set(candidate)) == 4
        assert all(c in dim for c, dim in zip(candidate, dims))
    # Neighbouring indices give different candidates.
    assert space.get_candidate(size // 2) != space.get_candidate(size // 2 + 1)


def brute_force_count(dims):
    """Number of tuples of distinct ids, by dynamic programming over the
    membership pattern of every id (independent of the descriptor's tree)."""
    ids = sorted(set().union(*map(set, dims)))
    n = len(dims)
    counts = {}
    for i in ids:
        mask = sum(1 << k for k in range(n) if i in set(dims[k]))
        counts[mask] = counts.get(mask, 0) + 1
    # ways[used] = number of ways to fill the positions in `used` with distinct ids
    ways = {0: 1}
    for mask, count in counts.items():
        new = dict(ways)
        for used, w in ways.items():
            # each id of this pattern may go to at most one free position;
            # ids of one pattern are interchangeable, so take j of them
            free = [k for k in range(n) if mask >> k & 1 and not used >> k & 1]
            for j in range(1, min(count, len(free)) + 1):
                for positions in itertools.combinations(free, j):
                    perms = 1
                    for t in range(j):
                        perms *= count - t
                    key = used | sum(1 << p for p in positions)
                    new[key] = new.get(key, 0) + w * perms
        ways = new
    return ways.get((1 << n) - 1, 0)


@pytest.mark.parametrize("seed", range(10))
def test_counting_oracle_agrees_on_small_spaces(seed):
    dims = random_dims(random.Random(100 + seed))
    assert brute_force_count(dims) == len(brute_force(dims))


def test_huge_counts_are_exact_python_ints():
    dims = [list(range(10**6)) for _ in range(4)]
    space = descriptor(*dims)
    expected = 10**6 * (10**6 - 1) * (10**6 - 2) * (10**6 - 3)
    size = space.get_size()
    assert size == expected and type(size) is int
    assert space.get_candidate(expected - 1) == (999996, 999997, 999998, 999999)
    assert space.get_candidate(0) == (3, 2, 1, 0)


def test_singleton():
    space = varnel.SingletonCandidateSpaceDescriptor((0, 1, 2))
    assert space.get_size() == 1
    assert space.get_candidate(0) == (0, 1, 2)
    assert space.get_candidate(0.0) == (0, 1, 2)
    with pytest.raises(IndexError) as raised:
        space.get_candidate(1)
    assert raised.value.args == ()


def test_abstract_base():
    with pytest.raises(TypeError):
        varnel.AbstractCandidatesSpaceDescriptor()
    assert isinstance(descriptor(), varnel.AbstractCandidatesSpaceDescriptor)
    assert isinstance(varnel.SingletonCandidateSpaceDescriptor(1),
                      varnel.AbstractCandidatesSpaceDescriptor)

    class Partial(varnel.AbstractCandidatesSpaceDescriptor):
        def get_size(self):
            return 0

    with pytest.raises(TypeError):
        Partial()


def test_instance_holds_only_its_dimensions_and_pickles():
    space = descriptor([0, 1, 2], [1, 2, 3])
    space.get_size()
    assert vars(space) == {"matching_colids_by_arg": {0: [0, 1, 2], 1: [1, 2, 3]}}
    copy = pickle.loads(pickle.dumps(space))
    assert [copy.get_candidate(i) for i in range(7)] == [space.get_candidate(i) for i in range(7)]


def test_docstrings_of_tree_builders():
    assert varnel.CandidatesSpaceDescriptor._build_tree_desc.__doc__.startswith(
        "Tree is represented as a dictionary:")
    assert varnel.CandidatesSpaceDescriptor._compute_cumul_left_tree_size.__doc__.startswith(
        "Cumul_tree is represented as a dictionary:")
    assert varnel.CandidatesSpaceDescriptor.get_size.__doc__ is None


def test_random_reduction_through_the_base_class():
    t = varnel.TNoOp(np.sqrt, None, None, None)
    dims = [list(range(50)), list(range(25, 75)), list(range(60))]
    space = descriptor(*dims)
    chosen = t.reduce_count_of_candidates_from_search_space_descriptor(space, 40)
    assert len(chosen) == len(set(chosen)) == 40
    assert set(chosen) <= brute_force(dims)
    assert t.reduce_count_of_candidates_from_search_space_descriptor(space, 10**9) is None
    small = descriptor([4, 1, 3])
    assert t.reduce_count_of_candidates_from_search_space_descriptor(small, 2) in (
        [1, 3], [1, 4], [3, 4])


def test_many_descriptors_come_and_go():
    import gc
    for _ in range(200):
        space = descriptor(list(range(30)), list(range(10, 40)))
        assert space.get_candidate(0) == (0, 30)
    del space
    gc.collect()
