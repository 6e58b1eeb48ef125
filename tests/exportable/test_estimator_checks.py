"""The steps as scikit-learn sees them: every step reports the transformer
tags (its bases put BaseEstimator before TransformerMixin, whose own hook is
then never reached), so scikit-learn's estimator checks run on the steps
instead of refusing them, and the checks that fit the steps' behaviour pass."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils import TransformerTags, get_tags
from sklearn.utils.estimator_checks import estimator_checks_generator

from kestro_libs.transformers import exportable as ex

MARKERS = ex.global_missing_values_reference_list
WIDE = 20  # label lists long enough for every matrix the checks build

STEPS = {
    "ColumnSelector": lambda: ex.ColumnSelector([0]),
    "NumpyColumnSelector": lambda: ex.NumpyColumnSelector(),
    "NumpyApplyAlongAxis": lambda: ex.NumpyApplyAlongAxis(np.negative, 0, [0]),
    "NumpyReplaceMissingValues": lambda: ex.NumpyReplaceMissingValues(MARKERS),
    "NumpyReplaceUnknownValues": lambda: ex.NumpyReplaceUnknownValues(),
    "NumpyPermuteArray": lambda: ex.NumpyPermuteArray(),
    "OptStandardScaler": lambda: ex.OptStandardScaler(),
    "CatImputer": lambda: ex.CatImputer("most_frequent", np.nan),
    "CatEncoder": lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"),
    "NumImputer": lambda: ex.NumImputer("mean", np.nan),
    "AllPassPreprocessingTransformer": lambda: ex.AllPassPreprocessingTransformer(),
    "CompressStrings": lambda: ex.CompressStrings("string", ["char_str"] * WIDE,
                                                  [MARKERS] * WIDE),
    "FloatStr2Float": lambda: ex.FloatStr2Float(["float_str"] * WIDE),
    "float32_transform": lambda: ex.float32_transform(),
    "boolean2float": lambda: ex.boolean2float(),
}


def test_every_step_is_listed():
    classes = {name for name, value in vars(ex).items()
               if isinstance(value, type) and value.__module__ == ex.__name__}
    assert classes == set(STEPS)


@pytest.mark.parametrize("name", STEPS)
def test_steps_report_transformer_tags(name):
    step = STEPS[name]()
    tags = get_tags(step)
    assert tags.transformer_tags == TransformerTags()
    # Everything else is what BaseEstimator reports, but that NumImputer
    # reads sparse input.
    plain = BaseEstimator().__sklearn_tags__()
    plain.transformer_tags = TransformerTags()
    plain.input_tags.sparse = name == "NumImputer"
    assert tags == plain
    assert "__sklearn_tags__" in vars(type(step))
    assert type(step).__bases__ == (BaseEstimator, TransformerMixin)  # bases unchanged


def test_tags_follow_the_method_resolution_order_of_a_subclass():
    class AllowNan:
        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.input_tags.allow_nan = True
            return tags

    class Imputer(AllowNan, ex.NumImputer):
        pass

    class Own(ex.NumImputer):
        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.non_deterministic = True
            return tags

    class ColumnSelector(ex.ColumnSelector):  # the step's name, another module
        pass

    tags = get_tags(Imputer("mean", np.nan))
    assert tags.input_tags.allow_nan and tags.transformer_tags == TransformerTags()
    tags = get_tags(Own("mean", np.nan))
    assert tags.non_deterministic and tags.transformer_tags == TransformerTags()
    assert get_tags(ColumnSelector([0])).transformer_tags == TransformerTags()
    with pytest.raises(TypeError, match="ColumnSelector.__sklearn_tags__"):
        ex.ColumnSelector.__sklearn_tags__(ex.NumImputer("mean", np.nan))


# Checks that every step passes (all but NumpyApplyAlongAxis, whose
# constructor takes *args and **kwargs and so cannot be cloned).
COMMON = {
    "check_estimator_cloneable", "check_estimator_repr", "check_valid_tag_types",
    "check_estimators_fit_returns_self", "check_readonly_memmap_input",
    "check_estimators_unfitted", "check_fit2d_1sample", "check_fit2d_1feature",
    "check_get_params_invariance", "check_set_params", "check_transformer_n_iter",
    "check_positive_only_tag_during_fit",
}
# Checks on transformed values: numeric float results (the replacing steps
# return object arrays, FloatStr2Float takes exactly one label per column).
NUMERIC = {"check_pipeline_consistency", "check_methods_subset_invariance",
           "check_methods_sample_order_invariance", "check_estimators_pickle",
           "check_f_contiguous_array_estimator"}
# The steps that wrap a scikit-learn estimator validate their input through it.
WRAPPING = {"check_transformer_general", "check_estimators_empty_data_messages",
            "check_transformers_unfitted", "check_fit_check_is_fitted", "check_complex_data"}

EXPECTED = {name: set(COMMON) for name in STEPS if name != "NumpyApplyAlongAxis"}
for name in EXPECTED:
    if name not in ("NumpyReplaceMissingValues", "NumpyReplaceUnknownValues", "FloatStr2Float"):
        EXPECTED[name] |= NUMERIC
    if name not in ("OptStandardScaler", "CatEncoder"):  # their constructors test a setting
        EXPECTED[name].add("check_do_not_raise_errors_in_init_or_set_params")
for name in ("OptStandardScaler", "CatImputer", "CatEncoder", "NumImputer"):
    EXPECTED[name] |= WRAPPING


def check_name(check):
    return getattr(check, "func", check).__name__


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", EXPECTED)
def test_estimator_checks_that_fit_the_step_pass(name, capsys):
    ran = set()
    for estimator, check in estimator_checks_generator(STEPS[name]()):
        if check_name(check) in EXPECTED[name]:
            check(estimator)
            ran.add(check_name(check))
    capsys.readouterr()
    assert ran == EXPECTED[name]


@pytest.mark.parametrize("make", [lambda s: ex.CatImputer(s, np.nan),
                                  lambda s: ex.NumImputer(s, np.nan)],
                         ids=["CatImputer", "NumImputer"])
@pytest.mark.parametrize("strategy", [np.array([1.0, 4.0]), [1], {}, -1],
                         ids=["array", "list", "dict", "number"])
def test_imputer_constructors_pass_any_strategy_on_unchanged(make, strategy):
    step = make(strategy)
    assert step.strategy is strategy and step.imputer.strategy is strategy
    assert step.imputer.keep_empty_features is False
    with pytest.raises(ValueError):  # the imputer refuses it when fitted
        step.fit(np.array([[1.0, np.nan], [2.0, 3.0]]))
