"""A stand-in for the caller's transformation graph.

The engine's transforms receive the caller's graph object as `tgraph`: a cache
of feature-constraint answers keyed by (predicate name, column name), the cap
`max_feature_generate_one_node` on candidates per transform, and the
`multiprocessing` switch. This class offers exactly those members and records
every call, so tests can check what the transforms asked for.
"""


class RecordingGraph:
    def __init__(self, max_feature_generate_one_node=None, multiprocessing=False, cache=None):
        self.max_feature_generate_one_node = max_feature_generate_one_node
        self.multiprocessing = multiprocessing
        self.cache = dict(cache or {})
        self.calls = []

    def fcache_contains_key(self, fc_name, col_name):
        self.calls.append(("fcache_contains_key", fc_name, col_name))
        return (fc_name, col_name) in self.cache

    def does_col_satisfy_fc(self, fc_name, col_name):
        self.calls.append(("does_col_satisfy_fc", fc_name, col_name))
        return self.cache[(fc_name, col_name)]

    def add_to_fc_cache(self, fc_name, col_name, result):
        self.calls.append(("add_to_fc_cache", fc_name, col_name, result))
        self.cache[(fc_name, col_name)] = result
