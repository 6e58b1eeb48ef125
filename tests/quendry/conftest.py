import warnings

import pytest


@pytest.fixture(autouse=True)
def _quiet_datetime_inference():
    # The datetime test of numpy_whatis asks pandas to parse texts, and pandas
    # warns when it cannot infer a format; that is pandas' business here.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Could not infer format")
        yield
