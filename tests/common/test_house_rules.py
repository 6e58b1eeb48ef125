"""The native tree keeps each small idiom in one home. Every rule below names
the one place where a form may be written; any other occurrence fails with
its file and line, so a second copy cannot creep back unnoticed.

The rules read the C++ sources as text with comments blanked out (and string
contents too, except where a rule looks for a string on purpose), keeping
line numbers, so prose about a form is never taken for the form itself."""
import pathlib
import re

import pytest

NATIVE = pathlib.Path(__file__).resolve().parents[2] / "native"

_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def _strip(text, keep_strings):
    """`text` with comments, and unless `keep_strings` the contents of string
    literals, replaced by spaces; line breaks stay where they were."""
    def replace(match):
        token = match.group(0)
        if token[0] == "'" or (token[0] == '"' and keep_strings):
            return token
        if token[0] == '"':
            return '"' + " " * (len(token) - 2) + '"'
        return re.sub(r"[^\n]", " ", token)
    return _TOKEN.sub(replace, text)


class Tree:
    """The C++ sources below `root`, read once."""

    def __init__(self, root):
        self.root = root
        self.sources = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".hpp"))
        self.modules = sorted(p.name for p in root.iterdir() if p.is_dir() and p.name != "common")
        self._text = {}

    def rel(self, path):
        return path.relative_to(self.root).as_posix()

    def module_of(self, path):
        parts = path.relative_to(self.root).parts
        return parts[0] if len(parts) > 1 else None

    def text(self, path, keep_strings):
        key = (path, keep_strings)
        if key not in self._text:
            self._text[key] = _strip(path.read_text(), keep_strings)
        return self._text[key]

    def hits(self, pattern, *, homes=(), keep_strings=False, files=None, flags=0):
        """`file:line: source line` of every match of `pattern` outside `homes`."""
        found = []
        regex = re.compile(pattern, flags)
        for path in self.sources if files is None else files:
            if self.rel(path) in homes:
                continue
            text = self.text(path, keep_strings)
            lines = path.read_text().splitlines()
            for match in regex.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"native/{self.rel(path)}:{line}: {lines[line - 1].strip()}")
        return found


# --- the rules ------------------------------------------------------------------

NAMESPACE = "common/py/namespace.hpp"


def rich_compare(tree):
    """A Python comparison goes through `compares` or `truthy` (py/namespace.hpp)."""
    return tree.hits(r"\bPyObject_RichCompare(Bool)?\s*\(", homes={NAMESPACE})


def operator_dunder_call(tree):
    """A binary operator or comparison is the operator itself (`a | b`,
    `compare(a, b, op)`), never a call of the left operand's method: `__or__`,
    `__eq__` and the like answer NotImplemented where the operator would ask
    the other operand (a bool's `__or__` of an array), and that object would be
    taken as the answer."""
    return tree.hits(r'\.\s*attr\s*\(\s*"__r?(or|and|xor|add|sub|mul|matmul|truediv|floordiv|mod|pow|'
                     r'lshift|rshift|eq|ne|lt|le|gt|ge)__"\s*\)', keep_strings=True)


def hand_written_import(tree):
    """`from M import N` is `import_from(M, N)` (py/namespace.hpp): no attribute
    read straight off an import, no hand-made "cannot import name" error."""
    return (tree.hits(r"(py::module_::import|PyImport_ImportModule\w*)\s*\([^;]*?\)\s*\.\s*attr\s*\(",
                      homes={NAMESPACE})
            + tree.hits(r'"cannot import name', homes={NAMESPACE}, keep_strings=True))


def second_unpacker(tree):
    """Tuple results are unpacked by `unpack<N>` (py/namespace.hpp), with
    Python's own messages."""
    return tree.hits(r'"(too many values|not enough values|cannot unpack)',
                     homes={NAMESPACE}, keep_strings=True)


def set_and_throw(tree):
    """An error is raised through `raise_error` (py/errors.hpp), not by setting
    it and throwing by hand."""
    return tree.hits(r"\bPyErr_(SetString|SetNone|SetObject|Format)\s*\([^;]*\)\s*;\s*"
                     r"throw\s+py::error_already_set",
                     homes={"common/py/errors.hpp", NAMESPACE})


def borrowed_dict_item(tree):
    """A dict is read by an object key through `dict_item` (py/namespace.hpp),
    which holds the item it finds: a borrowed item may go while later Python
    code runs. (PyDict_GetItemString, by a C text, stays where a slot or a
    type test must not raise.)"""
    return tree.hits(r"\bPyDict_GetItem(WithError)?\s*\(", homes={NAMESPACE})


def hand_written_gil_release(tree):
    """A long pure loop drops the GIL through `WithoutGilFrom` (array/arrays.hpp)."""
    return tree.hits(r"\bgil_scoped_release\b|\bPy_BEGIN_ALLOW_THREADS\b|\bPyEval_SaveThread\s*\(",
                     homes={"common/array/arrays.hpp"})


_PY_TYPE = (r"(?:py::(?:object|handle|module_|str|dict|list|tuple|set|function|int_|float_"
            r"|type|array|capsule)\b|PyObject\s*\*|PyTypeObject\s*\*)")
_DECLARATION = rf"(?:const\s+)?{_PY_TYPE}\s*(?:const\s+)?\*?\s*\w+\s*(?:=|;|\{{)"


def python_object_in_static(tree):
    """No Python object is held in a C++ static: neither a `static` variable
    of a Python type nor such a variable at namespace scope (a declaration
    that starts in column 0)."""
    return (tree.hits(rf"\bstatic\s+(?:inline\s+)?(?:thread_local\s+)?{_DECLARATION}")
            + tree.hits(rf"^(?:inline\s+)?{_DECLARATION}", flags=re.M))


def module_includes_another(tree):
    """No module includes another module's header; modules meet through
    their Python names."""
    found = []
    for path in tree.sources:
        own = tree.module_of(path)
        if own is None or own == "common":
            continue
        others = "|".join(re.escape(m) for m in tree.modules if m != own)
        if others:
            found += tree.hits(rf'#\s*include\s+"(?:{others})/', files=[path], keep_strings=True)
    return found


def hand_spelled_import_path(tree):
    """Import paths come from the build (py/module.hpp and the generated
    module_paths.hpp), never from a string in the sources."""
    return tree.hits(r'"kestro_libs\.(utils|taviron|transformers|sklearn)\b', keep_strings=True)


def array_reaches_up(tree):
    """array/ reads arrays: it includes neither py/ nor text/."""
    files = [p for p in tree.sources if tree.rel(p).startswith("common/array/")]
    return tree.hits(r'#\s*include\s+"common/(py|text)/', files=files, keep_strings=True)


RULES = [rich_compare, operator_dunder_call, hand_written_import, second_unpacker, set_and_throw, borrowed_dict_item,
         hand_written_gil_release,
         python_object_in_static, module_includes_another, hand_spelled_import_path,
         array_reaches_up]


@pytest.fixture(scope="module")
def native_tree():
    return Tree(NATIVE)


@pytest.mark.parametrize("rule", RULES, ids=lambda rule: rule.__name__)
def test_house_rule(native_tree, rule):
    found = rule(native_tree)
    assert not found, rule.__doc__.split("\n")[0] + "\n" + "\n".join(found)


# --- each rule sees its form, and only its form -------------------------------------

@pytest.mark.parametrize("rule, where, source, caught", [
    (rich_compare, "zorvel/a.cpp", "int x = PyObject_RichCompareBool(a, b, Py_EQ);", True),
    (rich_compare, "zorvel/a.cpp", "// PyObject_RichCompare(a, b) in prose\n", False),
    (rich_compare, NAMESPACE, "return PyObject_RichCompare(a, b, op);", False),
    (operator_dunder_call, "quendry/a.cpp", 'mask = nulls.attr("__or__")(matched);', True),
    (operator_dunder_call, "quendry/a.cpp", 'same = a.attr( "__eq__" )(b);', True),
    (operator_dunder_call, "quendry/a.cpp", "mask = nulls | matched;", False),
    (operator_dunder_call, "quendry/a.cpp", 'name = cls.attr("__name__");', False),
    (hand_written_import, "varnel/a.cpp", 'c = py::module_::import("sklearn.base").attr("X");', True),
    (hand_written_import, "varnel/a.cpp", 'c = import_from("sklearn.base", "X");', False),
    (hand_written_import, "varnel/a.cpp", 'PyErr_Format(e, "cannot import name \'%s\'", n);', True),
    (second_unpacker, "quendry/a.cpp", 'throw py::value_error("too many values to unpack");', True),
    (second_unpacker, "quendry/a.cpp", 'auto [a, b] = unpack<2>(result);', False),
    (set_and_throw, "varnel/a.cpp", "PyErr_SetNone(PyExc_IndexError);\n    throw py::error_already_set();", True),
    (set_and_throw, "varnel/a.cpp", 'PyErr_Format(e, "%s",\n n);\n throw py::error_already_set();', True),
    (set_and_throw, "varnel/a.cpp", "raise_error(PyExc_IndexError);", False),
    (borrowed_dict_item, "tolvane/a.cpp", "PyObject *v = PyDict_GetItemWithError(d, k);", True),
    (borrowed_dict_item, "tolvane/a.cpp", "const py::object v = dict_item(d, k);", False),
    (borrowed_dict_item, NAMESPACE, "PyObject *item = PyDict_GetItemWithError(d, k);", False),
    (hand_written_gil_release, "zorvel/a.cpp", "py::gil_scoped_release unlocked;", True),
    (hand_written_gil_release, "zorvel/a.cpp", "WithoutGilFrom released(n);", False),
    (python_object_in_static, "tolvane/a.cpp", "PyObject *defined_get_labels = nullptr;", True),
    (python_object_in_static, "tolvane/a.cpp", "void f() {\n    static py::object cached = g();\n}", True),
    (python_object_in_static, "tolvane/a.cpp", "static py::object wrap(const py::object &f);", False),
    (python_object_in_static, "tolvane/a.cpp", "void f() {\n    py::object local = g();\n}", False),
    (module_includes_another, "tolvane/a.cpp", '#include "varnel/varnel.hpp"', True),
    (module_includes_another, "tolvane/a.cpp", '#include "tolvane/tolvane.hpp"', False),
    (module_includes_another, "tolvane/a.cpp", '#include "common/markers.hpp"', False),
    (hand_spelled_import_path, "ossery/a.cpp", 'm = f("kestro_libs.utils.quendry");', True),
    (hand_spelled_import_path, "ossery/a.cpp", 't.tp_name = "kestro_libs.native_function";', False),
    (array_reaches_up, "common/array/a.hpp", '#include "common/py/errors.hpp"', True),
    (array_reaches_up, "common/array/a.hpp", '#include "common/array/arrays.hpp"', False),
    (array_reaches_up, "common/py/a.hpp", '#include "common/array/arrays.hpp"', False),
])
def test_rule_recognises_its_form(tmp_path, rule, where, source, caught):
    for module in ("tolvane", "varnel", "zorvel", "quendry", "ossery"):
        (tmp_path / module).mkdir()
    probe = tmp_path / where
    probe.parent.mkdir(parents=True, exist_ok=True)
    probe.write_text(source + "\n")
    assert bool(rule(Tree(tmp_path))) is caught
