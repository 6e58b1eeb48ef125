"""DataUtils.all_feats_numeric counts pandas' nullable and Arrow numbers as the
numpy dtypes they stand for."""
import pytest

from kestro_libs.utils.mirrow import DataUtils
from support.extension_dtypes import PARAMS, extension_frame, numpy_frame


@pytest.mark.parametrize("case", PARAMS)
def test_extension_columns_give_the_numpy_result(case):
    expected = DataUtils.all_feats_numeric(numpy_frame(case))
    assert expected is (case.numpy in ("int64", "float64"))
    assert DataUtils.all_feats_numeric(extension_frame(case)) is expected
