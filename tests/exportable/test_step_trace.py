"""The step trace (Starting, Ending and transform-return lines under the module
switches), byte for byte, shown through AllPassPreprocessingTransformer and
checked for every traced method of the steps."""
import re
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from kestro_libs.transformers import exportable as ex

AllPass = ex.AllPassPreprocessingTransformer
ELAPSED = r"\d+(\.\d+)?(e-\d+)?"


def test_all_switches_off_print_nothing(capsys):
    X = np.zeros((3, 2))
    step = AllPass()
    assert step.fit(X) is step
    assert step.transform(X) is X
    assert step.fit_transform(X) is X
    assert capsys.readouterr().out == ""


def test_fit_and_transform_lines(trace):
    X = np.zeros((100, 5))
    AllPass().fit(X)
    AllPass().transform(X)
    assert trace() == [
        "AllPassPreprocessingTransformer: Starting fit(100x5)",
        "AllPassPreprocessingTransformer: Ending fit(100x5)",
        "AllPassPreprocessingTransformer: Starting transform(100x5)",
        "AllPassPreprocessingTransformer: Ending transform(100x5)",
        "",
    ]


def test_fit_transform_prints_fit_then_transform(trace):
    AllPass().fit_transform(np.zeros((2, 2)))
    assert [line.split(": ")[1] for line in trace()[:-1]] == [
        "Starting fit(2x2)", "Ending fit(2x2)", "Starting transform(2x2)", "Ending transform(2x2)"]


def test_elapsed_time_form(trace):
    ex.debug_timings = True
    AllPass().fit(np.zeros((4, 3)))
    lines = trace()
    assert lines[0] == "AllPassPreprocessingTransformer: Starting fit(4x3)"
    assert re.fullmatch(r"AllPassPreprocessingTransformer: Ending fit\(4x3\), elapsed_time \(s\): "
                        + ELAPSED, lines[1]), lines[1]


def test_elapsed_time_is_the_difference_of_two_time_readings(trace, monkeypatch):
    readings = iter([100.0, 100.5])
    monkeypatch.setattr(ex, "time", lambda: next(readings))
    ex.debug_timings = True
    AllPass().fit(np.zeros((1, 1)))
    assert trace()[1] == "AllPassPreprocessingTransformer: Ending fit(1x1), elapsed_time (s): 0.5"


def test_timings_without_debug_take_no_time_and_print_nothing(capsys, monkeypatch):
    def no_clock():
        raise AssertionError("time was read")

    monkeypatch.setattr(ex, "time", no_clock)
    ex.debug_timings = True
    AllPass().fit(np.zeros((2, 2)))
    AllPass().transform(np.zeros((2, 2)))
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("value", [1, "yes", [0]])
def test_any_true_value_turns_the_trace_on(trace, value):
    ex.debug = value
    AllPass().fit(np.zeros((2, 3)))
    assert trace()[0] == "AllPassPreprocessingTransformer: Starting fit(2x3)"


@pytest.mark.parametrize("shape, dims", [
    ((5,), "5x1"),
    ((4, 2, 3), "4x6"),
    ((3, 0), "3x0"),
    ((0, 5), "0x5"),
    ((0, 2, 3), "0x6"),
    ((0,), "0x1"),
])
def test_dims_text(trace, shape, dims):
    AllPass().fit(np.zeros(shape))
    assert trace()[:2] == [f"AllPassPreprocessingTransformer: Starting fit({dims})",
                           f"AllPassPreprocessingTransformer: Ending fit({dims})"]


def test_transform_return_line_alone(capsys):
    ex.debug_transform_return = True
    X = np.array([[1, 2], [3, 4]])
    step = AllPass()
    step.fit(X)
    assert capsys.readouterr().out == ""
    step.transform(X)
    assert capsys.readouterr().out == f"AllPassPreprocessingTransformer.transform({X})->{X}\n"


def test_subclass_keeps_base_name_in_lines_and_own_name_in_return_line(trace):
    class Pass2(AllPass):
        pass

    ex.debug_transform_return = True
    X = np.array([[1.5]])
    Pass2().transform(X)
    assert trace() == [
        "AllPassPreprocessingTransformer: Starting transform(1x1)",
        "AllPassPreprocessingTransformer: Ending transform(1x1)",
        f"Pass2.transform({X})->{X}",
        "",
    ]


def test_trace_goes_to_the_current_stdout(monkeypatch):
    import io
    buffer = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buffer)
    ex.debug = True
    AllPass().fit(np.zeros((1, 2)))
    assert buffer.getvalue().startswith("AllPassPreprocessingTransformer: Starting fit(1x2)\n")


def test_fit_has_no_input_check_and_transform_has_one():
    assert isinstance(AllPass().fit(np.zeros(5)), AllPass)
    with pytest.raises(AssertionError) as info:
        AllPass().transform(np.zeros(5))
    assert str(info.value) == ""
    with pytest.raises(AttributeError):
        AllPass().transform([[1, 2]])


def test_failed_check_prints_nothing(trace):
    with pytest.raises(AssertionError):
        AllPass().transform(np.zeros((2, 2, 2)))
    assert trace() == [""]


def test_traced_input_without_shape_fails_at_the_starting_line(trace):
    with pytest.raises(AttributeError):
        AllPass().fit([[1, 2]])
    assert trace() == [""]


def test_no_argument_constructor():
    assert AllPass().get_params() == {}
    with pytest.raises(TypeError):
        AllPass(1)


def test_input_checks_are_skipped_without_assertions():
    code = textwrap.dedent("""
        import numpy as np
        from kestro_libs.transformers import exportable as ex
        X = np.zeros(5)
        print(ex.AllPassPreprocessingTransformer().transform(X) is X)
        print(ex.NumpyColumnSelector().transform(X) is X)
    """)
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True)
    assert result.stdout.split() == ["True", "True"], result.stderr


# Every traced method of the steps, with its fixed texts: (step, method, X,
# expected Starting dims, expected Ending dims, extra blank line, timed).
X43 = np.arange(12.0).reshape(4, 3)
TRACED = [
    (lambda: ex.ColumnSelector([2, 0]), "fit", X43, "4x3", "4x3", False, True),
    (lambda: ex.ColumnSelector([2, 0]), "transform", X43, "4x3", "4x2", False, True),
    (lambda: ex.NumpyColumnSelector([1]), "transform", X43, "4x3", "4x1", False, True),
    (lambda: ex.NumpyApplyAlongAxis(np.negative, 0, [1]), "transform", X43, "4x3", "4x3", False,
     False),
    (lambda: ex.NumpyReplaceMissingValues([0.0]), "transform", X43, "4x3", "4x3", False, True),
    (lambda: ex.NumpyReplaceUnknownValues([[0.0], [1.0], [2.0]]), "transform", X43, "4x3", "4x3",
     True, True),
    (lambda: ex.NumpyPermuteArray([1, 0]), "transform", X43, "4x3", "4x3", True, True),
    (lambda: ex.OptStandardScaler().fit(X43), "transform", X43, "4x3", "4x3", False, True),
    (lambda: ex.OptStandardScaler(False), "transform", X43, "4x3", "4x3", False, True),
    # A frame the step hands back, with no position to select, is traced as
    # any matrix.
    (lambda: ex.ColumnSelector([]), "transform", pd.DataFrame(X43), "4x3", "4x3", False, True),
]


@pytest.mark.parametrize("make, method, X, start, end, blank, timed", TRACED)
def test_lines_of_every_traced_method(trace, make, method, X, start, end, blank, timed):
    step = make()
    name = type(step).__name__
    trace()
    getattr(step, method)(X)
    expected = [f"{name}: Starting {method}({start})", f"{name}: Ending {method}({end})"]
    assert trace() == expected + ([""] if blank else []) + [""]

    ex.debug_timings = True
    getattr(step, method)(X)
    lines = trace()
    assert lines[0] == expected[0]
    if timed:
        assert re.fullmatch(re.escape(expected[1][:-1]) + r"\), elapsed_time \(s\): " + ELAPSED,
                            lines[1]), lines[1]
        assert lines[2:] == [""]
    else:
        assert lines[1:] == [expected[1]] + ([""] if blank else []) + [""]


@pytest.mark.parametrize("make", [
    lambda: ex.NumpyColumnSelector([1]),
    lambda: ex.NumpyApplyAlongAxis(np.negative),
    lambda: ex.NumpyPermuteArray(),
    lambda: ex.NumpyReplaceMissingValues(["?"]),
    lambda: ex.NumpyReplaceUnknownValues(),
    lambda: ex.OptStandardScaler(),
])
def test_fits_without_trace_print_nothing(trace, make):
    make().fit(X43)
    assert trace() == [""]
