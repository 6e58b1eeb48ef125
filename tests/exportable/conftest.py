import pytest

from kestro_libs.transformers import exportable

SWITCHES = ("debug", "debug_timings", "debug_transform_return")


@pytest.fixture(autouse=True)
def switches_off():
    """Every test starts and ends with the trace switches off."""
    for name in SWITCHES:
        setattr(exportable, name, False)
    yield
    for name in SWITCHES:
        setattr(exportable, name, False)


@pytest.fixture
def trace(capsys):
    """Turns `debug` on and returns a function giving the printed lines so far."""
    exportable.debug = True
    capsys.readouterr()

    def lines():
        return capsys.readouterr().out.split("\n")

    return lines
