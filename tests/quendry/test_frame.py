"""setValueOrDefault, KVX_raise_exception and DatasetS."""
import logging

import numpy as np
import pytest

from kestro_libs.utils import quendry


def test_set_value_or_default():
    assert quendry.setValueOrDefault(0, 5) == 0
    empty = []
    assert quendry.setValueOrDefault(empty, [1]) is empty
    assert quendry.setValueOrDefault(None, 5) == 5
    assert quendry.setValueOrDefault(None, None) is None
    with pytest.raises(TypeError):
        quendry.setValueOrDefault(None)


@pytest.mark.parametrize("name, raised", [
    ("Exception", Exception),
    ("ValueError", ValueError),
    ("FileNotFoundError", FileNotFoundError),
    ("TypeError", TypeError),
    ("KeyError", Exception),
    (ValueError, Exception),
])
def test_kvx_raises_the_named_type(caplog, name, raised):
    with caplog.at_level(logging.ERROR):
        with pytest.raises(Exception) as info:
            quendry.KVX_raise_exception("m", name)
    assert type(info.value) is raised and info.value.args == ("m",)
    assert [r.getMessage() for r in caplog.records] == ["m"]
    assert caplog.records[0].levelno == logging.ERROR


def test_kvx_defaults(caplog):
    with caplog.at_level(logging.ERROR):
        with pytest.raises(Exception) as info:
            quendry.KVX_raise_exception()
    assert type(info.value) is Exception
    assert info.value.args == ("Exception raised!\n",)
    assert caplog.records[0].getMessage() == "Exception raised!\n"


def test_kvx_without_logging(caplog):
    with caplog.at_level(logging.DEBUG):
        with pytest.raises(ValueError):
            quendry.KVX_raise_exception("m", "ValueError", logger_error_flag=False)
    assert caplog.records == []


def test_kvx_trace():
    try:
        raise KeyError("k")
    except KeyError as caught:
        error = caught
    with pytest.raises(Exception) as info:
        quendry.KVX_raise_exception("m", exception_obj=error)
    assert info.value.args[0] == "m"
    with pytest.raises(Exception) as info:
        quendry.KVX_raise_exception("m", exception_trace_flag=True)
    assert info.value.args[0] == "m"
    with pytest.raises(Exception) as info:
        quendry.KVX_raise_exception("m", exception_obj=error, exception_trace_flag=True)
    message = info.value.args[0]
    assert message.startswith("mTraceback (most recent call last):\n")
    assert message.endswith("KeyError: 'k'\n\nExiting ...")
    assert info.value.__cause__ is None
    never_raised = ValueError("v")
    with pytest.raises(Exception) as info:
        quendry.KVX_raise_exception("m", exception_obj=never_raised, exception_trace_flag=True)
    assert info.value.args[0] == "mValueError: v\n\nExiting ..."


def test_kvx_non_text_message(caplog):
    with pytest.raises(TypeError):
        quendry.KVX_raise_exception(5, exception_obj=ValueError("v"), exception_trace_flag=True)
    with pytest.raises(Exception) as info:
        quendry.KVX_raise_exception(5)
    assert info.value.args == (5,)


def test_dataset_holder():
    holder = quendry.DatasetS(dataframe="frame")
    assert holder.df == "frame"
    from kestro_libs.taviron.transforms import varnel
    assert quendry.DatasetS is not varnel.DatasetS
    assert quendry.DatasetS.__module__ == quendry.__name__
    assert quendry.DatasetS.GetTargetType(np.array([0, 1] * 50)) == "classification"
    assert quendry.DatasetS.GetTargetType(np.linspace(0, 1, 500)) == "regression"

    class Frame:
        def __init__(self, columns):
            self.columns = dict(columns)

        def __getitem__(self, name):
            return self.columns[name]

        def withColumn(self, name, value):
            return Frame({**self.columns, name: value})

    holder = quendry.DatasetS(Frame({"a": 1, "b": 2}))
    assert holder.AddNewColumns(lambda v: v * 10) is None
    assert holder.df.columns == {"a": 1, "b": 2, "loga": 10, "logb": 20}
