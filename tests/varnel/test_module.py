"""Module frame: load order and names, constants, class shapes, DataUtils,
datatype resolution and the transform name lists."""
import inspect
import pickle
import subprocess
import sys

import numpy as np
import pytest

from kestro_libs.taviron.transforms import varnel
from kestro_libs.taviron.transforms.ossery import TavironTransformer
from kestro_libs.utils import mirrow
from support.general_paths import assert_as_general_paths
from support.odd_inputs import array_subclasses

MODULE = "kestro_libs.taviron.transforms.varnel"

CLASSES = ["AbstractCandidatesSpaceDescriptor", "SingletonCandidateSpaceDescriptor",
           "CandidatesSpaceDescriptor", "DatasetS", "MakeDFReady", "FS1", "FS2", "FS3",
           "Tproxy", "DataUtils", "TNoOp", "TransformBase"]


def test_names_in_load_order():
    names = [n for n in vars(varnel) if not n.startswith("__")]
    imports = ["pd", "np", "uuid", "SelectKBest", "f_classif", "f_regression", "operator",
               "OneHotEncoder", "StandardScaler", "MinMaxScaler", "PCA", "FastICA", "Nystroem",
               "FeatureAgglomeration", "inspect", "random", "multiprocessing", "copy",
               "TavironTransformer", "prandel", "KBinsDiscretizer", "zorvel", "DataUtils",
               "ABC", "abstractmethod"]
    constants = ["JSON_FUNCTION_NAME_TOKEN", "JSON_PARAMETER_TOKEN", "JSON_TYPE_TOKEN",
                 "JSON_TYPE_FEATURE_VALUE", "JSON_TYPE_FUNCTION_VALUE"]
    assert names[:len(imports) + len(constants) + 1] == (
        imports + constants + ["resolve_basic_datatypes"])
    classes = [n for n in names if isinstance(getattr(varnel, n), type)
               and getattr(varnel, n).__module__ == MODULE]
    # Classes of other source files slot in between; ours keep their order.
    # (DataUtils keeps the namespace slot of its first binding, the import.)
    assert [c for c in classes if c in CLASSES] == [
        "DataUtils"] + [c for c in CLASSES if c != "DataUtils"]


def test_constants():
    assert (varnel.JSON_FUNCTION_NAME_TOKEN, varnel.JSON_PARAMETER_TOKEN, varnel.JSON_TYPE_TOKEN,
            varnel.JSON_TYPE_FEATURE_VALUE, varnel.JSON_TYPE_FUNCTION_VALUE) == (
        "functionName", "parameter", "type", "feature", "function")


def test_loading_varnel_leaves_tolvane_unloaded():
    code = (f"import sys, {MODULE}; "
            "print(any('tolvane' in name for name in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == "False"


@pytest.mark.parametrize("name", CLASSES)
def test_class_identity_and_signatures(name):
    cls = getattr(varnel, name)
    assert cls.__module__ == MODULE and cls.__qualname__ == name
    assert cls.__doc__ is None
    for attr, value in vars(cls).items():
        if callable(value) or isinstance(value, staticmethod):
            fn = getattr(cls, attr)
            inspect.signature(fn)
            assert fn.__qualname__ == f"{name}.{attr}"
            assert fn.__module__ == MODULE


@pytest.mark.parametrize("name, base", [
    ("FS1", TavironTransformer), ("FS2", TavironTransformer), ("FS3", TavironTransformer),
    ("Tproxy", TavironTransformer), ("TNoOp", TavironTransformer),
    ("SingletonCandidateSpaceDescriptor", varnel.AbstractCandidatesSpaceDescriptor),
    ("CandidatesSpaceDescriptor", varnel.AbstractCandidatesSpaceDescriptor),
    ("AbstractCandidatesSpaceDescriptor", varnel.ABC),
    ("DatasetS", object), ("MakeDFReady", object), ("DataUtils", object),
    ("TransformBase", object),
])
def test_bases(name, base):
    assert getattr(varnel, name).__bases__ == (base,)


# The signatures of the module's callables, as inspect reads them.
META = "col_names=None, col_dtypes=None, col_as_json_objects=None"
SIGNATURES = {
    "resolve_basic_datatypes": "(datatypes)",
    "DatasetS.__init__": "(self, dataframe)",
    "FS1.__init__": "(self, cols_ids_must_keep, additional_col_count_to_keep, ptype)",
    "FS2.__init__": "(self, cols_ids_must_keep, additional_col_count_to_keep, ptype, eval_algo)",
    "FS1.transform": "(self, X, n_jobs=1)",
    "FS3.transform": "(self, X)",
    "TNoOp.__init__": "(self, fun, name, datatypes, feat_constraints, tgraph=None)",
    "DataUtils.get_unique_column_name": "(proposed_name, existing_name_list)",
    "CandidatesSpaceDescriptor._build_tree_desc": (
        "(self, arg_index, colids_on_path, current_tree, current_node_id)"),
    "TransformBase.GetTransformObj": "(trName, tgraph=None, apply_all=True)",
    "DropTransform": "(columnStrCommaSep)",
    "DropTransform.transform": "(self, df, n_jobs=1)",
    "DropTransform.fit": "(self, X, y=None)",
    "PreprocessDF": "()",
    "PreprocessDF.fit": "(self, X, y=None)",
    "PreprocessDF.transform": "(self, df, n_jobs=1)",
    "TA1.__init__": ("(self, fun, name=None, datatypes=None, feat_constraints=None, tgraph=None, "
                     f"apply_all=True, {META})"),
    "TA1.fit": f"(self, X, y=None, {META})",
    "TA1.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TA2.__init__": ("(self, fun, name, datatypes1, feat_constraints1, datatypes2, "
                     f"feat_constraints2, tgraph=None, apply_all=True, {META})"),
    "TA2.exec_tr": "(self, i, df_)",
    "TAM.__init__": f"(self, tans_class, name, tgraph=None, apply_all=True, {META})",
    "TB2.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TB2.tansform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TGen": ("(fun, name, arg_count, datatypes_list, feat_constraints_list, tgraph=None, "
             f"apply_all=True, {META})"),
}


@pytest.mark.parametrize("path", SIGNATURES)
def test_signatures(path):
    target = varnel
    for name in path.split("."):
        target = getattr(target, name)
    assert str(inspect.signature(target)) == SIGNATURES[path]


# --- DataUtils -------------------------------------------------------------------

def test_data_utils_is_varnels_own():
    assert varnel.DataUtils is not mirrow.DataUtils
    assert not hasattr(mirrow.DataUtils, "get_json_for_name")
    assert [n for n in vars(varnel.DataUtils) if not n.startswith("__")] == [
        "NumericDataTypes", "IntDataTypes", "FloatDataTypes", "get_basic_types",
        "replace_nan_and_inf", "all_feats_numeric", "get_unique_column_name",
        "get_json_for_name", "build_json_objects"]
    du = varnel.DataUtils
    assert du.NumericDataTypes() == mirrow.DataUtils.NumericDataTypes()
    assert du().get_basic_types("float") == ["float16", "float32", "float64"]
    assert du.NumericDataTypes() is not du.NumericDataTypes()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("layout", ["1d", "column", "strided", "fortran", "3d"])
def test_replace_nan_and_inf_in_place(dtype, layout):
    base = np.array([1.0, np.nan, np.inf, -np.inf, 2.5, np.nan], dtype=dtype)
    arrays = {
        "1d": base.copy(),
        "column": base.copy().reshape(-1, 1),
        "strided": np.repeat(base, 2)[::2].copy()[::1],
        "fortran": np.asfortranarray(np.vstack([base, base[::-1]]).T),
        "3d": base.copy().reshape(1, 2, 3),
    }
    col = arrays[layout]
    if layout == "strided":
        holder = np.repeat(base, 2)
        col = holder[::2]
    expected = np.where(np.isfinite(col), col, 0)
    result = varnel.DataUtils.replace_nan_and_inf(col)
    assert result is col
    np.testing.assert_array_equal(col, expected)
    assert col.dtype == dtype
    if layout == "strided":
        np.testing.assert_array_equal(holder[1::2], base)  # untouched cells between


@pytest.mark.parametrize("col", [np.array([1.0, 2.0]), np.array([1, 2]),
                                 np.array([np.nan], dtype=np.float16)])
def test_replace_nan_and_inf_other_inputs(col):
    expected = np.where(np.isfinite(col), col, 0)
    assert varnel.DataUtils.replace_nan_and_inf(col) is col
    np.testing.assert_array_equal(col, expected)


# A subclass takes numpy's road (a masked array's masked cells stay as they
# are there): in place, as on the native pass.
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("form", ["masked", "subclass", "matrix"])
def test_replace_nan_and_inf_of_array_subclasses(form, dtype):
    base = np.array([[1.0, np.nan], [np.inf, -np.inf], [np.nan, 2.5]], dtype=dtype)
    assert_as_general_paths(lambda: varnel.DataUtils.replace_nan_and_inf(array_subclasses(base)[form]), varnel)


def test_replace_nan_and_inf_errors():
    with pytest.raises(TypeError):
        varnel.DataUtils.replace_nan_and_inf(np.array(["a"], dtype=object))
    frozen = np.array([1.0, np.nan])
    frozen.flags.writeable = False
    with pytest.raises(ValueError):
        varnel.DataUtils.replace_nan_and_inf(frozen)
    assert np.isnan(frozen[1])
    clean = np.array([1.0, 2.0])
    clean.flags.writeable = False
    assert varnel.DataUtils.replace_nan_and_inf(clean) is clean


@pytest.mark.parametrize("array, expected", [
    (np.zeros((3, 2)), True), (np.zeros((3, 2), np.int32), True),
    (np.zeros((3, 2), np.uint8), True), (np.zeros((3, 0), bool), True),
    (np.zeros((3, 2), bool), False), (np.zeros((3, 2), object), False),
    (np.zeros((3, 2), complex), False),
    # the same numbers stored in the other byte order
    (np.zeros((3, 2), ">f8"), True), (np.zeros((3, 2), ">i4"), True),
    (np.zeros((3, 2), ">c16"), False),
])
def test_all_feats_numeric(array, expected):
    assert varnel.DataUtils.all_feats_numeric(array) is expected


def test_all_feats_numeric_one_dimension(capsys):
    with pytest.raises(IndexError):
        varnel.DataUtils.all_feats_numeric(np.zeros(3))
    assert capsys.readouterr().out == ""


def test_json_descriptions():
    leaf = varnel.DataUtils.get_json_for_name("x1")
    assert list(leaf.items()) == [("featureName", "x1"), ("type", "feature")]
    assert varnel.DataUtils.get_json_for_name(3) == {"featureName": "3", "type": "feature"}
    known = {"featureName": "a", "type": "feature", "extra": 1}
    described = varnel.DataUtils.build_json_objects(["a", "b"], {"a": known})
    assert described[0] is known
    assert described[1] == {"featureName": "b", "type": "feature"}
    with pytest.raises(TypeError):
        varnel.DataUtils.build_json_objects(None, {})
    with pytest.raises(AttributeError):
        varnel.DataUtils.build_json_objects(["a"], [])


def test_unique_column_name_uses_varnels_random(monkeypatch):
    class Fixed:
        @staticmethod
        def randint(a, b):
            return 4

    monkeypatch.setattr(varnel, "random", Fixed)
    assert varnel.DataUtils.get_unique_column_name("a", ["a", "a-4"]) == "a-4-4"


# --- datatypes and names ----------------------------------------------------------

@pytest.mark.parametrize("datatypes, expected", [
    (["numeric"], varnel.DataUtils.NumericDataTypes()),
    (["int64"], ["int64"]),
    (["int", "integer"], varnel.DataUtils.IntDataTypes() * 2),
    (["numeric", "float"], varnel.DataUtils.NumericDataTypes()
     + varnel.DataUtils.FloatDataTypes()),
    ([], []),
    ("int", ["i", "n", "t"]),
])
def test_resolve_basic_datatypes(datatypes, expected):
    assert varnel.resolve_basic_datatypes(datatypes) == expected


def test_resolve_uses_current_data_utils(monkeypatch):
    class Other:
        @staticmethod
        def get_basic_types(cat):
            return [cat, cat]

    monkeypatch.setattr(varnel, "DataUtils", Other)
    assert varnel.resolve_basic_datatypes(["numeric"]) == ["numeric", "numeric"]
    with pytest.raises(TypeError):
        varnel.resolve_basic_datatypes(None)


def test_name_lists():
    tb = varnel.TransformBase
    lists = [tb.GetAllTransformNames(), tb.GetAllUnaryTransformNames(),
             tb.GetAllBinaryTransformNames(), tb.GetCommutativeTransformNames()]
    assert [len(x) for x in lists] == [31, 13, 11, 4]
    assert lists[0][:3] == ["sqrt", "log", "round"] and lists[0][-1] == "isoforestanomaly"
    assert lists[3] == ["product", "min", "max", "sum"]
    assert tb().GetAllTransformNames() == lists[0]
    assert tb.GetAllTransformNames() is not tb.GetAllTransformNames()
    with pytest.raises(TypeError):
        tb.GetAllTransformNames(1)


@pytest.mark.parametrize("given, expected", [
    (["sqrt", "sqrt", "log"], ["sqrt", "log"]),
    (["log", "sqrt", "log"], ["log", "sqrt"]),
    (["exp", "tanh", "min", "sqrt"], ["sqrt"]),
    ("sqrt", []),
    ([], []),
    # Any iterable of names, a tuple of any length included (a tuple is one
    # argument, never an argument list).
    (("log", "cube"), ["log", "cube"]),
    (("log", "cube", "sqrt"), ["log", "cube", "sqrt"]),
    (("cube",), ["cube"]),
    ((), []),
    ((["sqrt"],), TypeError),          # still one iterable, whose item is unhashable
    (("exp", "log", "log", "abs", "sin", "x"), ["log", "abs", "sin"]),
    ((name for name in ["cube", "exp", "log"]), ["cube", "log"]),
    ({"cube", "exp"}, ["cube"]),
    ({"log": 1, "exp": 2, "sqrt": 3}.keys(), ["log", "sqrt"]),
    ({"log": 1, "sqrt": 2}, ["log", "sqrt"]),
])
def test_validated_transform_names(given, expected):
    if expected is TypeError:
        with pytest.raises(TypeError, match="unhashable"):
            varnel.TransformBase.ValidatedTransformNames(given)
    else:
        assert varnel.TransformBase.ValidatedTransformNames(given) == expected


def test_validated_transform_names_errors():
    with pytest.raises(TypeError):
        varnel.TransformBase.ValidatedTransformNames(None)
    with pytest.raises(TypeError):
        varnel.TransformBase.ValidatedTransformNames([["sqrt"]])


def test_classes_pickle_by_reference():
    for name in CLASSES:
        assert pickle.loads(pickle.dumps(getattr(varnel, name))) is getattr(varnel, name)
