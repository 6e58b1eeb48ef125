"""Parts of the class builder the landed modules do not use yet, through a
small extension module compiled here from the shared sources; and the
compile-time check that every parameter of a binding has its py::arg."""
import importlib.util
import inspect
import pathlib
import shutil
import subprocess
import sysconfig

import pybind11
import pytest

HERE = pathlib.Path(__file__).resolve().parent
NATIVE = HERE.parents[1] / "native"


def compiler():
    found = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if found is None:
        pytest.skip("no C++ compiler")
    return found


def flags():
    return ["-std=c++17", "-O0", "-fPIC", f"-I{NATIVE}", f"-I{pybind11.get_include()}",
            f"-I{sysconfig.get_paths()['include']}", "-fvisibility=hidden"]


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    out = tmp_path_factory.mktemp("probe")
    target = out / ("class_builder_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    sources = [HERE / "class_builder_probe.cpp", NATIVE / "common" / "py" / "pyclass.cpp",
               NATIVE / "common" / "py" / "function_object.cpp"]
    objects = [out / f"{source.stem}.o" for source in sources]
    # One compiler per source, side by side: pybind11's headers are slow to compile.
    jobs = [subprocess.Popen([compiler(), *flags(), '-DKESTRO_MODULE_NAME="class_builder_probe"',
                              "-c", str(source), "-o", str(obj)])
            for source, obj in zip(sources, objects)]
    assert all(job.wait() == 0 for job in jobs)
    subprocess.run([compiler(), "-shared", *map(str, objects), "-o", str(target)], check=True)
    spec = importlib.util.spec_from_file_location("class_builder_probe", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_class_attributes(probe):
    assert probe.Probe.LIMIT == 7
    assert probe.Probe.NAMES == ["alpha", "beta"]
    assert probe.Probe(3).LIMIT == 7


def test_properties(probe):
    p = probe.Probe(3)
    assert p.doubled == 6
    assert p.size_text == "3"
    p.size_text = "5"
    assert p.size == 5 and p.doubled == 10
    with pytest.raises(AttributeError):
        p.doubled = 1
    assert isinstance(vars(probe.Probe)["doubled"], property)


def test_self_and_cls_named_or_added(probe):
    p = probe.Probe(3)
    assert p.twice(2) == 12
    assert p.implicit(2) == 6
    assert probe.Probe.name_of() == "Probe"
    assert str(inspect.signature(probe.Probe.twice)) == "(self, x)"
    assert str(inspect.signature(probe.Probe.implicit)) == "(self, x)"
    assert str(inspect.signature(probe.Probe.__init__)) == "(self, size=1)"
    assert str(inspect.signature(probe.Probe.name_of)) == "()"
    with pytest.raises(TypeError, match=r"^Probe.implicit\(\) missing 1 required positional "
                                        r"argument: 'x'$"):
        p.implicit()


def test_the_function_type_is_shared_with_the_package(probe):
    from kestro_libs.utils import prandel

    assert type(probe.half) is type(prandel.is_positive)


def test_an_argument_pybind11_cannot_convert_gets_a_plain_message(probe):
    assert probe.half(3) == 1.5
    with pytest.raises(TypeError) as raised:
        probe.half("a")
    assert str(raised.value) == "half() cannot take arguments of the types given (str)"


def test_recorded_annotations_show_as_on_a_python_function(probe):
    import math

    def scaled(x: float, factor=math.inf) -> "float":
        pass

    assert probe.scaled.__annotations__ == scaled.__annotations__
    assert list(probe.scaled.__annotations__) == ["x", "return"]
    assert inspect.signature(probe.scaled) == inspect.signature(scaled)
    assert probe.scaled("ab", 2) == "abab"  # recorded, not enforced
    # An explicit __signature__ still wins, as on a Python function.
    replaced = inspect.Signature()
    probe.scaled.__signature__ = replaced
    try:
        assert inspect.signature(probe.scaled) is replaced
    finally:
        del probe.scaled.__signature__
    assert inspect.signature(probe.scaled) == inspect.signature(scaled)
    assert not hasattr(probe.half, "__annotations__")
    assert probe.half.__signature__ is None
    with pytest.raises(TypeError, match=r"^bad: annotation for 'y', which is no parameter$"):
        probe.annotate_unknown(probe)


def test_a_binding_without_a_py_arg_per_parameter_does_not_compile(tmp_path):
    result = subprocess.run([compiler(), *flags(), "-fsyntax-only",
                             str(HERE / "missing_arg_probe.cpp")],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert "every parameter of a bound function needs its own py::arg" in result.stderr
