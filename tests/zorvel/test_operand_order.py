"""When several operations of a column function would fail, the error is the
one the Python expression it stands for raises first (left to right)."""
import pytest

from kestro_libs.taviron.transforms import zorvel


def python_distance(lat1, long1, lat2, long2):
    dlat = lat1 - lat2
    dlat_squared = dlat * dlat
    dlong = long1 - long2
    return (dlat_squared + dlong * dlong) ** 0.5


def python_m_distance(lat1, long1, lat2, long2):
    return abs(lat1 - lat2) + abs(long1 - long2)


class Loud:
    """Records the operations run on it; multiplication and abs fail."""

    def __init__(self, name, log):
        self.name, self.log = name, log

    def __sub__(self, other):
        self.log.append(f"{self.name}-")
        return Loud(f"({self.name}-)", self.log)

    def __mul__(self, other):
        self.log.append(f"{self.name}*")
        raise ArithmeticError(f"{self.name}*")

    def __abs__(self):
        self.log.append(f"abs{self.name}")
        raise ArithmeticError(f"abs{self.name}")


@pytest.mark.parametrize("native, python", [
    (zorvel.distance, python_distance), (zorvel.m_distance, python_m_distance)])
@pytest.mark.parametrize("args", [
    ("a", [1], "b", [2]),
    ([1], "a", [2], "b"),
    ("a", 1.0, None, 2.0),
    (1.0, "a", 2.0, None),
])
def test_the_first_failing_operation_is_pythons(native, python, args):
    with pytest.raises(TypeError) as expected:
        python(*args)
    with pytest.raises(TypeError) as raised:
        native(*args)
    assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("native, python", [
    (zorvel.distance, python_distance), (zorvel.m_distance, python_m_distance)])
def test_operations_run_in_pythons_order(native, python):
    expected_log, log = [], []
    with pytest.raises(ArithmeticError) as expected:
        python(Loud("a", expected_log), Loud("b", expected_log), 0, 0)
    with pytest.raises(ArithmeticError) as raised:
        native(Loud("a", log), Loud("b", log), 0, 0)
    assert log == expected_log
    assert str(raised.value) == str(expected.value)
