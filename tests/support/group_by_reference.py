"""pandas' own answers for the group-by family: the fitted Series of each
member (groupby of the first column, the statistic of the second) and the
transform (that Series reindexed on the first column)."""
import pandas as pd

GROUP_BY = {"GroupByMean": "mean", "GroupByStd": "std", "GroupByMedian": "median",
            "GroupByMin": "min", "GroupByMax": "max"}


def reference_aggs(X, how):
    frame = pd.DataFrame(X)
    return getattr(frame.groupby(frame.columns[0]), how)()[frame.columns[1]]


def reference_transform(aggs, X):
    return aggs.reindex(pd.DataFrame(X).iloc[:, 0])
