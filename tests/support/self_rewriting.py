"""Inputs whose cells rewrite the container they sit in while a native
function scans it.

A `Rewriting` cell carries one hook: the first time the scan runs that hook
(its __hash__, __eq__, an ordering, __str__, __repr__, __float__, __int__,
__bool__, or a read of its __class__, which isinstance does against an
abstract class), the cell replaces every cell of its home, itself included,
by new objects that nothing else holds. The objects the scan read before are
then freed unless the scan holds them: a kernel that keeps a borrowed cell
across that call reads freed memory, which the sanitizer build reports and
the plain build may crash on. The new cells may hold another Rewriting cell
(fewer generations left), so rewrites go on as the scan goes on.

Homes are one- and two-dimensional object arrays (rewritten in place, the
shape kept) and lists (rewritten to a shorter list, so a kernel that kept
the list's item storage or length reads past what is left).

Every factory in INPUTS builds a new input: the inputs change themselves by
design, so they are neither shared between calls nor compared afterwards.
"""
import weakref

import numpy as np

HOOKS = ("__hash__", "__eq__", "__lt__", "__str__", "__repr__", "__float__", "__int__",
         "__bool__", "__class__")
GENERATIONS = 2


def fresh(text):
    """An equal text that is a new object, held by nothing but its cell."""
    return (text + "#")[:-1]


def fresh_cells(count, seed=0):
    """`count` new objects of the kinds the scans meet: texts with and
    without whitespace, numeric texts, marker-like texts, floats and None."""
    texts = ["a b", "cd", "1.5", "12", "x y z", "??", "-1"]
    cells = []
    for k in range(count):
        pick = (k + seed) % 9
        if pick < len(texts):
            cells.append(fresh(texts[pick]))
        elif pick == len(texts):
            cells.append(float(k) + 0.25)  # a new float object
        else:
            cells.append(None)
    return cells


class Rewriting:
    """A cell that rewrites its home the first time `hook` runs."""

    def __init__(self, hook, text, generations):
        self._hook = hook
        self._text = text
        self._generations = generations
        self._home = None  # a callable returning the home, set by settle()

    def _fire(self, hook):
        if hook != self._hook or self._home is None:
            return
        home, self._home = self._home(), None
        if home is not None:
            rewrite(home, self._hook, self._generations - 1)

    def __hash__(self):
        self._fire("__hash__")
        return hash(self._text)

    def __eq__(self, other):
        self._fire("__eq__")
        return self is other

    def __ne__(self, other):
        self._fire("__eq__")
        return self is not other

    def __lt__(self, other):
        self._fire("__lt__")
        return False

    __le__ = __gt__ = __ge__ = __lt__

    def __str__(self):
        self._fire("__str__")
        return fresh(self._text)

    def __repr__(self):
        self._fire("__repr__")
        return f"Rewriting({self._text!r})"

    def __float__(self):
        self._fire("__float__")
        return 1.5

    def __int__(self):
        self._fire("__int__")
        return 1

    def __bool__(self):
        self._fire("__bool__")
        return True

    @property
    def __class__(self):
        self._fire("__class__")
        return Rewriting


def settle(cell, home):
    """Makes `home` the container `cell` rewrites (an array weakly, since
    numpy arrays take no part in the garbage collector's cycle search)."""
    if isinstance(home, np.ndarray):
        cell._home = weakref.ref(home)
    else:
        cell._home = (lambda kept: lambda: kept)(home)


def rehome_in_frame(frame):
    """Makes the Rewriting cells in the object columns of `frame` rewrite the
    column memory the frame holds (pandas copies what it is built from, so
    the array they came from is no longer what its scans read)."""
    for position in range(frame.shape[1]):
        column = frame.iloc[:, position]
        if column.dtype != object:
            continue
        values = column.to_numpy()
        try:
            values.flags.writeable = True
        except ValueError:
            continue
        for cell in values.tolist():
            if type(cell) is Rewriting:
                # Held strongly: the view is the frame's, nobody else keeps it.
                cell._home = (lambda kept: lambda: kept)(values)


def rewrite(home, hook, generations):
    """Replaces every cell of `home` by new objects, the last one another
    Rewriting cell while generations are left."""
    count = home.size if isinstance(home, np.ndarray) else max(1, len(home) // 2)
    cells = fresh_cells(count, seed=generations + 1)
    successor = None
    if generations > 0:
        successor = Rewriting(hook, fresh("late cell"), generations)
        cells[-1] = successor
    if isinstance(home, np.ndarray):
        flat = np.empty(count, dtype=object)
        flat[:] = cells
        home[...] = flat.reshape(home.shape)
    else:
        home[:] = cells
    if successor is not None:
        settle(successor, home)


def rewriting_array(hook, shape, positions):
    """An object array of `shape` holding Rewriting cells at `positions`."""
    size = int(np.prod(shape))
    flat = np.empty(size, dtype=object)
    flat[:] = fresh_cells(size)
    array = flat.reshape(shape).copy()
    for position in positions:
        cell = Rewriting(hook, fresh("cell " + "".join(map(str, position))), GENERATIONS)
        array[position] = cell
        settle(cell, array)
    return array


def rewriting_list(hook):
    cells = fresh_cells(9)
    cell = Rewriting(hook, fresh("list cell"), GENERATIONS)
    cells[1] = cell
    settle(cell, cells)
    return cells


INPUTS = {}
for _hook in HOOKS:
    INPUTS[f"1-d array whose {_hook} rewrites it"] = (
        lambda hook: lambda: rewriting_array(hook, (9,), [(1,), (6,)]))(_hook)
    INPUTS[f"2-d array whose {_hook} rewrites it"] = (
        lambda hook: lambda: rewriting_array(hook, (4, 3), [(0, 0), (2, 1)]))(_hook)
    INPUTS[f"list whose {_hook} rewrites it"] = (lambda hook: lambda: rewriting_list(hook))(_hook)


def touch(value, depth=0):
    """Reads every object a result or an input holds (arrays of objects,
    lists, tuples, dicts, pandas objects), so that a freed object stored in
    it is met here."""
    if depth > 3:
        return
    if isinstance(value, np.ndarray):
        if value.dtype == object:
            for cell in value.ravel().tolist():
                touch(cell, depth + 1)
        return
    if isinstance(value, (list, tuple)):
        for item in value:
            touch(item, depth + 1)
    elif isinstance(value, dict):
        for key, item in value.items():
            touch(key, depth + 1)
            touch(item, depth + 1)
    elif hasattr(value, "to_numpy") and hasattr(value, "ndim"):
        try:
            touch(value.to_numpy(dtype=object), depth + 1)
        except Exception:
            pass
    else:
        _ = type(value)  # reads the object's header
