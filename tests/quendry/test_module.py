"""The module body: names in definition order, the marker list, the logger."""
import inspect
import logging

import numpy as np

from kestro_libs.utils import quendry


def test_markers_and_logger():
    markers = quendry.global_missing_values_reference_list
    assert markers[:3] == ["?", "", "-"] and len(markers) == 4
    assert markers[3] is np.nan and np.nan in markers
    assert quendry.logger is logging.getLogger()


def test_every_function_has_a_signature():
    for name, value in vars(quendry).items():
        if callable(value) and not isinstance(value, type) and not name.startswith("_"):
            if getattr(value, "__module__", None) == quendry.__name__:
                inspect.signature(value)
    for name in vars(quendry.FCplus):
        if not name.startswith("__"):
            inspect.signature(getattr(quendry.FCplus, name))
