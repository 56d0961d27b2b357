"""ExtrinsicParam: construction from every rotation form, composition,
inverse, point transforms, the read-out methods and the text form; the class
and its methods as interpreter objects; late-bound module names; calls from
specialising call sites; pickling; reference counts.

Most behaviour is checked twice: the module's class against the plain-Python
class in pyref.py, bit for bit (every attribute with its type, dtype and
bits, the attributes' order, warnings, exception types and texts), and the
stated values directly on both.  Tests of the module's class are skipped
while the module does not define it yet; the pyref side still runs.
"""

import builtins
import copy
import inspect
import multiprocessing
import pickle
import re
import sys
import types
import warnings
import weakref
from typing import Optional, Tuple, Union

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import TovrelFrameKit as T
import pyref
from test_rotation import RecordingModule, difference, outcome_difference, run

PY313 = sys.version_info >= (3, 13)
HAVE_CLASS = hasattr(T, "ExtrinsicParam")
module_only = pytest.mark.skipif(not HAVE_CLASS, reason="TovrelFrameKit has no ExtrinsicParam yet")
IMPLS = [pytest.param(T, id="module", marks=module_only), pytest.param(pyref, id="pyref")]
both = pytest.mark.parametrize("impl", IMPLS)

NAN = float("nan")
SQRT_HALF = np.sqrt(0.5)
N = 5000  # iterations of the specialising call-site loops

METHOD_NAMES = [
    "__init__", "from_homogeneous_matrix", "__matmul__", "inverse",
    "transform_point", "inverse_transform_point", "get_homogeneous_matrix",
    "get_axis_angle", "get_axis_angle_degrees", "get_quaternion",
    "get_tovrel_euler", "get_standard_euler", "__repr__",
]
ATTRIBUTE_ORDER = ["rotation_matrix", "tovrel_euler", "standard_euler", "axis", "angle", "quaternion",
                   "translation"]

SHAPE_ERROR = "齐次矩阵必须是4x4矩阵,当前shape: "
ROW_ERROR = "齐次矩阵最后一行必须是[0, 0, 0, 1],当前为: "
EULER_TYPE_ERROR = "euler_type must be 'tovrel' or 'standard'"

_R30 = pyref.standard_euler_to_rotation_matrix(30, 45, 60)
_H = np.eye(4)
_H[:3, :3] = _R30
_H[:3, 3] = [1.0, 2.0, 3.0]


# ---------------------------------------------------------------------------
# Comparison of the module with pyref
# ---------------------------------------------------------------------------

class Fresh:
    """A value made anew whenever the arguments are copied (generators and
    other one-shot objects)."""

    def __init__(self, make):
        self.make = make

    def __deepcopy__(self, memo):
        return self.make()

    def __repr__(self):
        return "Fresh(...)"


def gen(*values):
    return Fresh(lambda: (v for v in values))


class Ext:
    """Stands for an ExtrinsicParam of the implementation under test, built
    with these keywords, then given or stripped of attributes."""

    def __init__(self, sets=None, deletes=(), **kwargs):
        self.kwargs, self.sets, self.deletes = kwargs, sets or {}, deletes

    def build(self, impl):
        obj = impl.ExtrinsicParam(**copy.deepcopy(self.kwargs))
        for k, v in copy.deepcopy(self.sets).items():
            setattr(obj, k, v)
        for k in self.deletes:
            delattr(obj, k)
        return obj

    def __repr__(self):
        return f"Ext({self.kwargs!r}, sets={self.sets!r}, deletes={self.deletes!r})"


def resolve(value, impl):
    if isinstance(value, Ext):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the construction's own warnings are checked elsewhere
            return value.build(impl)
    if isinstance(value, tuple):
        return tuple(resolve(v, impl) for v in value)
    if isinstance(value, dict):
        return {k: resolve(v, impl) for k, v in value.items()}
    return copy.deepcopy(value)


def is_extrinsic(obj):
    return any(c.__name__ == "ExtrinsicParam" and c.__module__ in (T.__name__, pyref.__name__)
               for c in type(obj).__mro__)


def snapshot(value):
    """An ExtrinsicParam (of either implementation) as its class's name and
    its attributes in order; tuples item by item; anything else as it is."""
    if is_extrinsic(value):
        return (f"<{type(value).__name__}>",) + tuple((k, snapshot(v)) for k, v in vars(value).items())
    if type(value) is tuple:
        return tuple(snapshot(v) for v in value)
    return value


_STAR = re.compile(rf"^{re.escape(pyref.__name__)}\.(\w+\(\) argument after \* must be an iterable)")


def as_module_text(text):
    # The star-argument message names the called function with its module:
    # pyref's functions where the module names its own.
    return _STAR.sub(rf"{T.__name__}.\1", text) if isinstance(text, str) else text


def observe(func, args=(), kwargs=None):
    (outcome, warned) = run(func, args, kwargs)
    if outcome[0] == "returned":
        outcome = ("returned", snapshot(outcome[1]))
    else:
        outcome = ("raised", outcome[1], as_module_text(outcome[2]), tuple(as_module_text(a) for a in outcome[3]))
    return outcome, warned


def construction_difference(args, kwargs, subclass=None):
    """None when the two classes behave alike: the class call (result and
    warnings) and __init__ on a fresh instance (outcome and the attributes
    left on the instance, also when it raised)."""
    outcomes, states = [], []
    for impl in (T, pyref):
        cls = impl.ExtrinsicParam if subclass is None else subclass(impl)
        outcomes.append(observe(cls, resolve(args, impl), resolve(kwargs, impl)))
        obj = cls.__new__(cls)
        states.append((observe(cls.__init__, (obj,) + resolve(args, impl), resolve(kwargs, impl)), snapshot(obj)))
    d = outcome_difference(*outcomes)
    if d:
        return "call: " + d
    d = outcome_difference(states[0][0], states[1][0])
    if d:
        return "__init__: " + d
    return difference(states[0][1], states[1][1], "state after __init__")


def method_difference(target, method, args=(), kwargs=None):
    """None when the method behaves alike on both sides, result and
    warnings, and leaves the instance as it was on both."""
    outcomes, after = [], []
    for impl in (T, pyref):
        obj = resolve(target, impl)
        before = snapshot(obj)
        outcomes.append(observe(getattr(obj, method), resolve(args, impl), resolve(kwargs or {}, impl)))
        d = difference(snapshot(obj), before, "instance")
        assert d is None, f"{impl.__name__}: {method} changed the instance: {d}"
        after.append(snapshot(obj))
    return outcome_difference(*outcomes) or difference(after[0], after[1], "instance")


def assert_no_problems(problems, total):
    problems = [p for p in problems if p[1]]
    assert not problems, "\n".join(f"{c!r}: {d}" for c, d in problems[:8]) + f"\n... {len(problems)} of {total} differ"


def assert_bits(actual, expected):
    d = difference(actual, expected)
    assert d is None, d


def f64(*values):
    return np.array(values, dtype=float)


# ---------------------------------------------------------------------------
# Input tables
# ---------------------------------------------------------------------------

EULER_VALUES = [
    [10, 20, 30],
    (10, 20, 30),
    (10.0, 20.0, 30.0),
    np.array([10.0, 20.0, 30.0]),
    np.array([10, 20, 30]),
    np.array([10, 20, 30], dtype=np.float32),
    gen(10, 20, 30),
    range(10, 40, 10),
    [np.float64(10), np.float32(20.5), np.int64(30)],
    [np.int32(-100), np.float16(45), True],
    [0, 0, 0],
    [0, 0, 190],
    [400, -200, 725],
    [-180, 180, -180],
    [10, 90, 30],
    [10, -90, 30],
    [0, 90.0, 0],
    [170, 89.99999, -170],
    [NAN, 0, 0],
    [float("inf"), 0, 0],
    [-0.0, -0.0, -0.0],
    np.array([[10], [20], [30]]),  # one-element arrays as angles: NumPy's ragged-matrix error
]

EULER_CASES = (
    [((), {"euler": e}) for e in EULER_VALUES]
    + [((), {"euler": e, "euler_type": "standard"}) for e in EULER_VALUES]
    + [((), {"euler": e, "euler_type": "tovrel", "translation": [1, 2, 3]}) for e in EULER_VALUES[:4]]
    + [
        (([10, 20, 30],), {}),
        (([10, 20, 30], [1, 2, 3], None, None, None, "standard"), {}),
        (([10, 20, 30], None, "ignored", "ignored", "ignored", "tovrel"), {}),
        ((), {"euler": [10, 20, 30], "rotation_matrix": "not a matrix", "axis_angle": 5, "quaternion": []}),
        ((), {"euler": [10, 20, 30], "euler_type": np.str_("standard")}),
        ((), {"euler": [10, 20, 30], "euler_type": np.array(["standard"])}),
    ]
)

MATRIX_VALUES = [
    np.eye(3),
    [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    [[0, -1, 0], [1, 0, 0], [0, 0, 1]],
    ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
    2 * np.eye(3),
    -np.eye(3),
    np.zeros((3, 3)),
    np.diag([1.0, -1.0, -1.0]),
    np.diag([-1.0, 1.0, -1.0]),
    np.diag([-1.0, -1.0, 1.0]),
    np.eye(3, dtype=int),
    np.eye(3, dtype=np.float32),
    _R30,
    _R30.astype(np.float32),
    np.asfortranarray(_R30),
    _R30.T,
    pyref.tovrel_euler_to_rotation_matrix(10, 90, 30),
    pyref.standard_euler_to_rotation_matrix(10, -90, 30),
    pyref.axis_angle_to_rotation_matrix([1, 2, 3], np.pi - 3e-8),
    _H,
    np.eye(4),
    np.arange(9.0).reshape(3, 3),
    np.full((3, 3), NAN),
    [[True, False, False], [False, True, False], [False, False, True]],
]
_rng = np.random.default_rng(20240611)
MATRIX_VALUES += [_rng.normal(size=(3, 3)) for _ in range(6)]
MATRIX_VALUES += [pyref.quaternion_to_rotation_matrix(_rng.normal(size=4)) for _ in range(6)]

MATRIX_CASES = (
    [((), {"rotation_matrix": m}) for m in MATRIX_VALUES]
    + [
        ((None, [1, 2, 3], np.eye(3)), {}),
        ((), {"rotation_matrix": _R30, "axis_angle": "ignored", "quaternion": "ignored"}),
        ((), {"rotation_matrix": _R30, "euler_type": "Tovrel"}),
        ((), {"rotation_matrix": _R30, "euler_type": None}),
    ]
)

AXIS_ANGLE_VALUES = [
    ([0, 0, 1], np.pi / 2),
    ((1, 2, 3), 0.7),
    [np.array([0.0, 0.0, 2.0]), 0.5],
    np.array([[0.0, 0.0, 1.0], [0.5, 0.5, 0.5]]),  # unpacks into two rows; the angle is an array
    gen([1, 0, 0], np.pi),
    ([1, 1, 0], np.pi),
    ([1, 2, 3], 0),
    ([1, 2, 3], 1e-12),
    ([1, 2, 3], -0.7),
    ([1, 2, 3], 10),
    ([1, 2, 3], np.float32(0.7)),
    ([0, 0, 0], 0.5),  # zero axis: NaN and NumPy's warning
    ([0, 0, 1], NAN),
    ([1, 2, 3, 4], 0.7),
]
AXIS_ANGLE_CASES = (
    [((), {"axis_angle": aa}) for aa in AXIS_ANGLE_VALUES]
    + [((), {"axis_angle": ([0, 0, 1], 0.5), "quaternion": "ignored", "euler_type": "nonsense"})]
)

QUATERNION_VALUES = [
    [0, 0, 0, 1],
    [0, 0, 0, -1],
    [0, 0, 0, 2],
    (1, 0, 0, 0),
    [0.5, 0.5, 0.5, 0.5],
    [1, 2, 3, 4],
    np.array([0.1, 0.2, 0.3, 0.9]),
    np.array([0.1, 0.2, 0.3, 0.9], dtype=np.float32),
    [SQRT_HALF, 0, SQRT_HALF, 0],
    [0, 0, 0, 0],  # NaN and NumPy's warning
    [NAN, 0, 0, 1],
    list(_rng.normal(size=4)),
]
QUATERNION_CASES = (
    [((), {"quaternion": q}) for q in QUATERNION_VALUES]
    + [((), {"quaternion": [0, 0, 0, 1], "euler_type": "STANDARD"})]
)

IDENTITY_CASES = [
    ((), {}),
    ((None,), {}),
    ((None, None, None, None, None, "tovrel"), {}),
    ((), {"euler": None, "rotation_matrix": None, "axis_angle": None, "quaternion": None}),
    ((), {"euler_type": "anything"}),
    ((), {"euler_type": 5}),
]

TRANSLATION_CASES = [((), {"translation": t}) for t in [
    [1, 2, 3],
    (1.5, -2, 3e10),
    np.array([1.0, 2.0, 3.0]),
    np.array([1, 2, 3], dtype=np.float32),
    np.array([1, 2, 3], dtype=np.int8),
    [np.float64(1), np.int64(2), True],
    5,
    np.float64(2.5),
    [],
    0,
    [1, 2],
    [[1], [2], [3]],
    [NAN, -0.0, float("inf")],
    gen(1, 2, 3),  # NumPy converts no generator to floats
]] + [((), {"euler": [10, 20, 30], "translation": [4, 5, 6], "euler_type": "standard"})]

CONSTRUCTION_ERRORS = [((), kwargs) for kwargs in [
    {"euler": 5},
    {"euler": 5.0, "euler_type": "standard"},
    {"euler": None, "rotation_matrix": 5},
    {"euler": np.float64(1.0)},
    {"euler": np.float64(1.0), "euler_type": "standard"},
    {"euler": []},
    {"euler": [1, 2]},
    {"euler": [1, 2, 3, 4]},
    {"euler": "abc"},
    {"euler": "abc", "euler_type": "standard"},
    {"euler": {"roll": 1, "pitch": 2, "yaw": 3}},
    {"euler": [1, "a", 3]},
    {"euler": [1, None, 3], "euler_type": "standard"},
    {"euler": 5, "euler_type": "x"},
    {"euler": [0, 0, 0], "euler_type": "Tovrel"},
    {"euler": [0, 0, 0], "euler_type": "standard "},
    {"euler": [0, 0, 0], "euler_type": None},
    {"euler": [0, 0, 0], "euler_type": np.array(["tovrel", "standard"])},
    {"rotation_matrix": []},
    {"rotation_matrix": 5},
    {"rotation_matrix": np.zeros(3)},
    {"rotation_matrix": np.zeros((2, 2))},
    {"rotation_matrix": [[1, 2], [3]]},
    {"rotation_matrix": "abc"},
    {"rotation_matrix": [[1, 0, 0], [0, 1, 0], [0, 0, "a"]]},
    {"rotation_matrix": np.eye(3), "translation": "abc"},
    {"rotation_matrix": np.eye(3), "translation": [1, [2, 3]]},
    {"axis_angle": 0.5},
    {"axis_angle": None, "quaternion": 5},
    {"axis_angle": []},
    {"axis_angle": ([0, 0, 1],)},
    {"axis_angle": ([0, 0, 1], 0.5, 1)},
    {"axis_angle": "ab"},
    {"axis_angle": ([1, 0], 0.5)},
    {"axis_angle": (5, 0.5)},
    {"axis_angle": ([0, 0, 1], "a")},
    {"quaternion": []},
    {"quaternion": [1, 2, 3]},
    {"quaternion": [1, 2, 3, 4, 5]},
    {"quaternion": 5},
    {"quaternion": "abcd"},
]]  # argument-binding errors: see test_binding_errors

CONSTRUCTION_TABLES = {
    "euler": EULER_CASES,
    "rotation_matrix": MATRIX_CASES,
    "axis_angle": AXIS_ANGLE_CASES,
    "quaternion": QUATERNION_CASES,
    "identity": IDENTITY_CASES,
    "translation": TRANSLATION_CASES,
    "errors": CONSTRUCTION_ERRORS,
}


@module_only
@pytest.mark.parametrize("table", list(CONSTRUCTION_TABLES))
def test_construction_matches_reference(table):
    cases = CONSTRUCTION_TABLES[table]
    assert_no_problems([((a, k), construction_difference(a, k)) for a, k in cases], len(cases))


def test_construction_tables_reach_warnings_and_every_error_kind():
    # The tables are worth something only if they reach NumPy's warnings,
    # the module's own messages and the interpreter's; check on pyref.
    outcomes = [run(pyref.ExtrinsicParam, a, k) for a, k in CONSTRUCTION_ERRORS]
    assert all(o[0] == "raised" for o, _ in outcomes)
    kinds = {(o[1], o[2]) for o, _ in outcomes}
    assert (ValueError, EULER_TYPE_ERROR) in kinds
    assert any(t is TypeError and "argument after *" in m for t, m in kinds)
    assert {TypeError, ValueError, IndexError} <= {t for t, _ in kinds}
    for kwargs in ({"quaternion": [0, 0, 0, 0]}, {"axis_angle": ([0, 0, 0], 0.5)}):
        outcome, warned = run(pyref.ExtrinsicParam, (), kwargs)
        assert outcome[0] == "returned" and RuntimeWarning in {c for c, _ in warned}


def _ext_kwargs():
    return [
        {},
        {"euler": [10, 20, 30], "translation": [1, 2, 3]},
        {"euler": [30, 45, 60], "translation": [1, 2, 3], "euler_type": "standard"},
        {"euler": [0, 0, 90], "translation": [1, 0, 0], "euler_type": "standard"},
        {"euler": [10, 90, 30], "translation": [-5, 0.5, 7]},
        {"rotation_matrix": 2 * np.eye(3), "translation": [1, 1, 1]},
        {"rotation_matrix": np.arange(9.0).reshape(3, 3), "translation": [0, -1, 2]},
        {"quaternion": [0, 0, 0, 0]},
        {"axis_angle": ([1, 2, 3], np.pi), "translation": [1e6, -1e6, 0.5]},
        {"rotation_matrix": np.eye(3, dtype=np.float32), "translation": np.array([1, 2, 3], dtype=np.float32)},
        {"rotation_matrix": -np.eye(3), "translation": [-0.0, 0.0, -0.0]},
    ]


EXTS = [Ext(**k) for k in _ext_kwargs()]
POINTS = [[1, 0, 0], (1, 2, 3), np.array([0.5, -0.25, 8.0]), np.array([1, 2, 3], dtype=np.float32),
          [NAN, 0, 1], [-0.0, 0.0, -0.0], np.array([[1.0], [2.0], [3.0]])]
BAD_POINTS = [5, [1, 2], [1, 2, 3, 4], [], "abc", [1, "a", 3], [[1, 2], [3]], None]

METHOD_CASES = (
    [(e, "transform_point", (p,)) for e in EXTS for p in POINTS]
    + [(e, "inverse_transform_point", (p,)) for e in EXTS for p in POINTS]
    + [(EXTS[1], m, (p,)) for m in ("transform_point", "inverse_transform_point") for p in BAD_POINTS]
    + [(EXTS[2], "transform_point", (), {"point": [1, 2, 3]})]
    + [(e, m, ()) for e in EXTS for m in (
        "get_homogeneous_matrix", "get_axis_angle", "get_axis_angle_degrees", "get_quaternion",
        "get_tovrel_euler", "get_standard_euler", "__repr__", "inverse")]
    + [(a, "__matmul__", (b,)) for a in EXTS for b in EXTS[:6]]
    + [(EXTS[1], "__matmul__", (b,)) for b in (np.eye(3), types.SimpleNamespace(rotation_matrix=np.eye(3)),
                                                types.SimpleNamespace(rotation_matrix=np.eye(2), translation=0),
                                                types.SimpleNamespace(rotation_matrix=np.eye(3), translation=[1, 2]),
                                                None)]
    # attributes replaced or deleted after construction
    + [(Ext(sets={"angle": a}), "get_axis_angle_degrees", ()) for a in (1.5 * np.pi, 4 * np.pi, -7.0, 1000,
                                                                         "x", np.array([4.0]), NAN)]
    + [(Ext(sets={"translation": 7.0}), m, ()) for m in ("get_homogeneous_matrix", "inverse", "__repr__")]
    + [(Ext(sets={"translation": [1, 2]}), "get_homogeneous_matrix", ())]
    + [(Ext(sets={"rotation_matrix": np.ones((2, 2))}), m, (p,)) for m in ("transform_point",
                                                                            "inverse_transform_point")
       for p in ([1, 2], [1, 2, 3])]
    + [(Ext(sets={"rotation_matrix": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}), m, ([1, 2, 3],))
       for m in ("transform_point", "inverse_transform_point")]
    + [(Ext(sets={"standard_euler": "s", "tovrel_euler": 3, "translation": None}), "__repr__", ())]
    + [(Ext(deletes=(name,)), m, args) for name in ATTRIBUTE_ORDER
       for m, args in [("transform_point", ([1, 2, 3],)), ("inverse_transform_point", ([1, 2, 3],)),
                       ("get_homogeneous_matrix", ()), ("get_axis_angle", ()), ("get_axis_angle_degrees", ()),
                       ("__repr__", ()), ("inverse", ()), ("__matmul__", (Ext(),))]]
    + [(Ext(), "__matmul__", (Ext(deletes=(name,)),)) for name in ("rotation_matrix", "translation")]
    + [(Ext(), "__matmul__", (Ext(deletes=("rotation_matrix", "translation")),))]
)

HOMOGENEOUS_CASES = [(m,) for m in [
    _H,
    [[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]],
    np.eye(4),
    np.eye(4, dtype=int),
    np.eye(4, dtype=np.float32),
    2 * np.eye(4) + np.diag([0, 0, 0, -1.0]),
    np.array([[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 1 + 1e-9]]),
    np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [1e-8, 0, 0, 1]]),
    np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [2e-8, 0, 0, 1]]),
    np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1 + 1e-5]]),
    np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1 + 2e-5]]),
    np.diag([1.0, 1.0, 1.0, 2.0]),
    np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, NAN]]),
    np.array([[NAN, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]),
    np.zeros((3, 4)),
    np.zeros((4, 3)),
    np.zeros((4, 4, 1)),
    np.zeros(16),
    np.eye(4)[:, :, None],
    5,
    [],
    "abc",
    [[1, 0, 0, 0], [0, 1, 0]],
    np.asfortranarray(_H),
    _H.T.copy().T,
]]


@module_only
def test_methods_match_reference():
    problems = []
    for case in METHOD_CASES:
        target, method, args = case[:3]
        kwargs = case[3] if len(case) > 3 else None
        problems.append((case, method_difference(target, method, args, kwargs)))
    assert_no_problems(problems, len(METHOD_CASES))


@module_only
def test_from_homogeneous_matrix_matches_reference():
    problems = []
    for args in HOMOGENEOUS_CASES:
        got, want = (observe(impl.ExtrinsicParam.from_homogeneous_matrix, copy.deepcopy(args)) for impl in (T, pyref))
        problems.append((args, outcome_difference(got, want)))
    assert_no_problems(problems, len(HOMOGENEOUS_CASES))


def test_method_tables_reach_every_kind_of_outcome():
    kinds = set()
    for case in METHOD_CASES:
        target, method, args = case[:3]
        kwargs = case[3] if len(case) > 3 else None
        outcome, _ = run(getattr(resolve(target, pyref), method), resolve(args, pyref), kwargs)
        kinds.add(outcome[0] if outcome[0] == "returned" else outcome[1])
    assert kinds >= {"returned", ValueError, TypeError, AttributeError}
    row_errors = [run(pyref.ExtrinsicParam.from_homogeneous_matrix, a)[0] for a in HOMOGENEOUS_CASES]
    texts = [o[2] for o in row_errors if o[0] == "raised"]
    assert any(t.startswith(SHAPE_ERROR) for t in texts) and any(t.startswith(ROW_ERROR) for t in texts)
    assert sum(o[0] == "returned" for o in row_errors) >= 8


@module_only
@settings(max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(euler=st.lists(st.floats(-400, 400, allow_nan=False) | st.sampled_from([90, -90, 180, -180]),
                      min_size=3, max_size=3),
       translation=st.lists(st.floats(-1e6, 1e6, allow_nan=False), min_size=3, max_size=3),
       point=st.lists(st.floats(-1e4, 1e4, allow_nan=False), min_size=3, max_size=3),
       euler_type=st.sampled_from(["tovrel", "standard"]))
def test_random_transforms_match_reference(euler, translation, point, euler_type):
    kwargs = {"euler": euler, "translation": translation, "euler_type": euler_type}
    assert construction_difference((), kwargs) is None
    a = Ext(**kwargs)
    b = Ext(rotation_matrix=pyref.ExtrinsicParam(**kwargs).rotation_matrix.T, translation=point)
    for method, args in [("transform_point", (point,)), ("inverse_transform_point", (point,)), ("inverse", ()),
                         ("__matmul__", (b,)), ("get_homogeneous_matrix", ()), ("get_axis_angle_degrees", ())]:
        assert method_difference(a, method, args) is None, method
    H = pyref.ExtrinsicParam(**kwargs).get_homogeneous_matrix()
    assert outcome_difference(observe(T.ExtrinsicParam.from_homogeneous_matrix, (H,)),
                              observe(pyref.ExtrinsicParam.from_homogeneous_matrix, (H,))) is None


# ---------------------------------------------------------------------------
# Construction: stated values
# ---------------------------------------------------------------------------

@both
def test_identity_attributes(impl):
    ext = impl.ExtrinsicParam()
    assert list(vars(ext)) == ATTRIBUTE_ORDER
    assert_bits(ext.rotation_matrix, np.eye(3))
    assert_bits(ext.translation, f64(0, 0, 0))
    assert_bits(ext.axis, f64(1, 0, 0))
    assert type(ext.angle) is float and ext.angle == 0.0 and np.copysign(1, ext.angle) == 1
    assert_bits(ext.quaternion, f64(0, 0, 0, 1))
    # signed zeros as the conversions give them
    assert_bits(ext.tovrel_euler, f64(0.0, -0.0, 0.0))
    assert_bits(ext.standard_euler, f64(0.0, -0.0, 0.0))


@both
def test_derived_forms_are_folded_and_come_from_the_matrix(impl):
    ext = impl.ExtrinsicParam(euler=[0, 0, 190])
    np.testing.assert_allclose(ext.tovrel_euler, [0, 0, -170], atol=1e-12)
    np.testing.assert_allclose(ext.standard_euler, [0, 0, 170], atol=1e-12)
    std = impl.ExtrinsicParam(euler=[10, 20, 30], euler_type="standard")
    np.testing.assert_allclose(std.standard_euler, [10, 20, 30], atol=1e-12)
    np.testing.assert_allclose(std.rotation_matrix, impl.standard_euler_to_rotation_matrix(10, 20, 30), atol=0)
    # gimbal lock: the stored triple is the one derived from the matrix
    lock = impl.ExtrinsicParam(euler=[10, 90, 30], euler_type="standard")
    np.testing.assert_allclose(lock.standard_euler, [0, 90, 20], atol=1e-9)
    for ext in (ext, std, lock):
        for arr, n in ((ext.tovrel_euler, 3), (ext.standard_euler, 3), (ext.quaternion, 4), (ext.axis, 3)):
            assert type(arr) is np.ndarray and arr.dtype == np.float64 and arr.shape == (n,)
        assert type(ext.angle) is np.float64


@both
def test_euler_forms_give_the_same_matrix(impl):
    for euler_type in ("tovrel", "standard"):
        expected = impl.ExtrinsicParam(euler=(10, 20, 30), euler_type=euler_type).rotation_matrix
        for euler in ([10, 20, 30], [10.0, 20.0, 30.0], np.array([10, 20, 30]), (v for v in (10, 20, 30)),
                      range(10, 40, 10), [np.float64(10), np.int64(20), 30]):
            assert_bits(impl.ExtrinsicParam(euler=euler, euler_type=euler_type).rotation_matrix, expected)


@both
def test_first_source_that_is_not_none_wins(impl):
    E = impl.ExtrinsicParam
    euler = E(euler=[0, 0, 90]).rotation_matrix
    # the Euler triple wins over a malformed matrix, a malformed pair...
    assert_bits(E(euler=[0, 0, 90], rotation_matrix="bad", axis_angle=5, quaternion=[]).rotation_matrix, euler)
    # ...and the matrix over everything after it, which is never looked at
    assert_bits(E(rotation_matrix=2 * np.eye(3), axis_angle=5, quaternion="bad").rotation_matrix, 2 * np.eye(3))
    assert_bits(E(axis_angle=([0, 0, 1], 0.0), quaternion="bad").rotation_matrix, np.eye(3))
    # empty and zero values are sources: an identity test, not a truth test
    with pytest.raises(TypeError, match=r"^tovrel_euler_to_rotation_matrix\(\) missing 3 required positional "
                                        r"arguments: 'roll', 'pitch', and 'yaw'$"):
        E(euler=[])
    with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 2, got 0\)$"):
        E(axis_angle=())
    with pytest.raises(IndexError):
        E(rotation_matrix=0)
    assert_bits(E(translation=[]).translation, np.array([]))
    assert_bits(E(translation=0).translation, np.array(0.0))


@both
def test_euler_type_is_read_only_with_euler(impl):
    E = impl.ExtrinsicParam
    for value in ("Tovrel", "STANDARD", "standard ", "", None, 0):
        with pytest.raises(ValueError) as info:
            E(euler=[0, 0, 0], euler_type=value)
        assert type(info.value) is ValueError and info.value.args == (EULER_TYPE_ERROR,)
        for kwargs in ({"rotation_matrix": np.eye(3)}, {"axis_angle": ([0, 0, 1], 0.1)},
                       {"quaternion": [0, 0, 0, 1]}, {}):
            E(euler_type=value, **kwargs)  # accepted and ignored


class Probe:
    """Records every euler_type comparison and answers from a table."""

    def __init__(self, log, answers):
        self.log, self.answers = log, answers

    def __eq__(self, other):
        self.log.append(other)
        answer = self.answers.get(other, False)
        if isinstance(answer, Exception):
            raise type(answer)(*answer.args)  # a new one each time, with its own traceback
        return answer

    __hash__ = None


class Truth:
    def __init__(self, log, value):
        self.log, self.value = log, value

    def __bool__(self):
        self.log.append("bool")
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@both
def test_euler_type_comparisons_in_order_and_errors_propagate(impl):
    E = impl.ExtrinsicParam
    log = []
    assert_bits(E(euler=[1, 2, 3], euler_type=Probe(log, {"standard": True})).rotation_matrix,
                impl.standard_euler_to_rotation_matrix(1, 2, 3))
    assert log == ["tovrel", "standard"]
    log.clear()
    assert_bits(E(euler=[1, 2, 3], euler_type=Probe(log, {"tovrel": True})).rotation_matrix,
                impl.tovrel_euler_to_rotation_matrix(1, 2, 3))
    assert log == ["tovrel"]  # the second comparison is not made
    log.clear()
    with pytest.raises(ValueError, match=f"^{EULER_TYPE_ERROR}$"):
        E(euler=[1, 2, 3], euler_type=Probe(log, {}))
    assert log == ["tovrel", "standard"]

    class Boom(Exception):
        pass

    with pytest.raises(Boom, match="^eq$"):
        E(euler=[1, 2, 3], euler_type=Probe([], {"tovrel": Boom("eq")}))
    with pytest.raises(Boom, match="^second$"):
        E(euler=[1, 2, 3], euler_type=Probe([], {"standard": Boom("second")}))
    # the result of == is tested for truth, and that test may fail too
    log.clear()
    with pytest.raises(Boom, match="^bool$"):
        E(euler=[1, 2, 3], euler_type=Probe(log, {"tovrel": Truth(log, Boom("bool"))}))
    assert log == ["tovrel", "bool"]
    with pytest.raises(ValueError, match="truth value of an array with more than one element"):
        E(euler=[1, 2, 3], euler_type=np.array(["tovrel", "standard"]))
    # never compared on the other paths, so a failing comparison never shows
    E(rotation_matrix=np.eye(3), euler_type=Probe(log := [], {"tovrel": Boom("eq")}))
    E(euler_type=Probe(log, {"tovrel": Boom("eq")}))
    assert log == []


@both
def test_euler_type_is_checked_before_euler_is_examined(impl):
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError(f"euler examined: {name}")

    for euler in (5, Untouchable(), np.float64(1)):
        with pytest.raises(ValueError) as info:
            impl.ExtrinsicParam(euler=euler, euler_type="x")
        assert str(info.value) == EULER_TYPE_ERROR


@both
@pytest.mark.parametrize("kwargs, exc, message", [
    ({"euler": 5}, TypeError, "{mod}.tovrel_euler_to_rotation_matrix() argument after * must be an iterable, not int"),
    ({"euler": 5, "euler_type": "standard"}, TypeError,
     "{mod}.standard_euler_to_rotation_matrix() argument after * must be an iterable, not int"),
    ({"euler": 2.5}, TypeError, "{mod}.tovrel_euler_to_rotation_matrix() argument after * must be an iterable, not float"),
    ({"euler": True}, TypeError, "{mod}.tovrel_euler_to_rotation_matrix() argument after * must be an iterable, not bool"),
    ({"euler": object()}, TypeError,
     "{mod}.tovrel_euler_to_rotation_matrix() argument after * must be an iterable, not object"),
    ({"euler": np.float64(1)}, TypeError, "'numpy.float64' object is not iterable"),
    ({"euler": np.int64(1), "euler_type": "standard"}, TypeError, "'numpy.int64' object is not iterable"),
    ({"euler": np.array(5.0)}, TypeError, "iteration over a 0-d array"),
    ({"euler": []}, TypeError,
     "tovrel_euler_to_rotation_matrix() missing 3 required positional arguments: 'roll', 'pitch', and 'yaw'"),
    ({"euler": [1, 2], "euler_type": "standard"}, TypeError,
     "standard_euler_to_rotation_matrix() missing 1 required positional argument: 'yaw'"),
    ({"euler": (1, 2, 3, 4)}, TypeError, "tovrel_euler_to_rotation_matrix() takes 3 positional arguments but 4 were given"),
    ({"euler": "abc"}, TypeError, "bad operand type for unary -: 'str'"),
    ({"axis_angle": 0.5}, TypeError, "cannot unpack non-iterable float object"),
    ({"axis_angle": 7}, TypeError, "cannot unpack non-iterable int object"),
    ({"axis_angle": []}, ValueError, "not enough values to unpack (expected 2, got 0)"),
    ({"axis_angle": ([0, 0, 1],)}, ValueError, "not enough values to unpack (expected 2, got 1)"),
    ({"axis_angle": ([0, 0, 1], 0.5, 1)}, ValueError, "too many values to unpack (expected 2)"),
    ({"axis_angle": gen([0, 0, 1], 0.5, 1)}, ValueError, "too many values to unpack (expected 2)"),
    ({"quaternion": [1, 2, 3]}, ValueError, "not enough values to unpack (expected 4, got 3)"),
    ({"quaternion": 5}, TypeError, "cannot unpack non-iterable numpy.float64 object"),
    ({"rotation_matrix": []}, IndexError, "too many indices for array: array is 1-dimensional, but 2 were indexed"),
    ({"rotation_matrix": np.zeros((2, 2))}, IndexError, "index 2 is out of bounds for axis 0 with size 2"),
])
def test_construction_error_texts(impl, kwargs, exc, message):
    with pytest.raises(exc) as info:
        impl.ExtrinsicParam(**copy.deepcopy(kwargs))
    assert type(info.value) is exc
    assert str(info.value) == message.format(mod=impl.__name__)


@both
def test_star_argument_spreading(impl):
    calls = []

    def spy(*args):
        calls.append(args)
        return np.eye(3)

    impl_ns = vars(impl)
    saved = impl_ns["tovrel_euler_to_rotation_matrix"]
    impl_ns["tovrel_euler_to_rotation_matrix"] = spy
    try:
        class Pair(tuple):
            def __iter__(self):
                return iter((7, 8, 9))

        class Indexable:
            def __getitem__(self, i):
                if i < 3:
                    return i * 10
                raise IndexError(i)

        class Probed:
            """Has neither attribute; records which ones were asked for."""
            asked = []

            def __getattr__(self, name):
                Probed.asked.append(name)
                raise AttributeError(name)

        class OnlyInstanceGetitem:
            pass

        half = OnlyInstanceGetitem()
        half.__getitem__ = lambda i: i  # an attribute, but no sequence protocol

        t = (1, 2, 3)
        impl.ExtrinsicParam(euler=t)
        assert calls[-1] == (1, 2, 3) and all(a is b for a, b in zip(calls[-1], t))
        impl.ExtrinsicParam(euler=Pair((1, 2, 3)))  # a tuple subclass goes through iteration
        assert calls[-1] == (7, 8, 9)
        impl.ExtrinsicParam(euler=Indexable())  # the sequence protocol
        assert calls[-1] == (0, 10, 20)
        impl.ExtrinsicParam(euler={"r": 1, "p": 2, "y": 3})
        assert calls[-1] == ("r", "p", "y")
        impl.ExtrinsicParam(euler=[1, 2])  # the callable decides about the count
        assert calls[-1] == (1, 2)
        with pytest.raises(TypeError) as info:
            impl.ExtrinsicParam(euler=Probed())
        assert str(info.value) == (f"{spy.__module__}.{spy.__qualname__}() argument after * must be an iterable, "
                                   "not Probed")
        assert Probed.asked == ["__iter__", "__getitem__"]
        with pytest.raises(TypeError, match="^'OnlyInstanceGetitem' object is not iterable$"):
            impl.ExtrinsicParam(euler=half)
        # the callable is described by its own __module__ and __qualname__
        spy.__module__, spy.__qualname__ = "pkg.sub", "Outer.inner"
        with pytest.raises(TypeError, match=r"^pkg\.sub\.Outer\.inner\(\) argument after \* must be an iterable, "
                                            r"not int$"):
            impl.ExtrinsicParam(euler=3)

        class Exploding:
            def __getattr__(self, name):
                raise RuntimeError(name)

        with pytest.raises(RuntimeError, match="^__iter__$"):  # not an AttributeError: it propagates
            impl.ExtrinsicParam(euler=Exploding())

        class BadIter:
            def __iter__(self):
                return 5

        with pytest.raises(TypeError, match="^iter\\(\\) returned non-iterator of type 'int'$"):
            impl.ExtrinsicParam(euler=BadIter())
    finally:
        impl_ns["tovrel_euler_to_rotation_matrix"] = saved


# ---------------------------------------------------------------------------
# Attribute order, reads and partial state
# ---------------------------------------------------------------------------

def recording_subclass(impl, log, tag=""):
    """A subclass that logs every attribute set and every attribute read on
    its instances."""

    class Recorded(impl.ExtrinsicParam):
        def __setattr__(self, name, value):
            log.append((tag + "set", name))
            super().__setattr__(name, value)

        def __getattribute__(self, name):
            log.append((tag + "get", name))
            return super().__getattribute__(name)

    return Recorded


INIT_EVENTS = [
    ("set", "rotation_matrix"),
    ("get", "rotation_matrix"), ("set", "tovrel_euler"),
    ("get", "rotation_matrix"), ("set", "standard_euler"),
    ("get", "rotation_matrix"), ("set", "axis"), ("set", "angle"),
    ("get", "rotation_matrix"), ("set", "quaternion"),
    ("set", "translation"),
]


@both
@pytest.mark.parametrize("kwargs", [
    {}, {"euler": [10, 20, 30]}, {"euler": (10, 20, 30), "euler_type": "standard"},
    {"rotation_matrix": np.eye(3), "translation": [1, 2, 3]}, {"axis_angle": ([0, 0, 1], 0.5)},
    {"quaternion": [0, 0, 0, 1], "translation": np.zeros(3)},
], ids=["identity", "tovrel", "standard", "matrix", "axis_angle", "quaternion"])
def test_attributes_are_set_in_order_and_derived_from_the_value_read_back(impl, kwargs):
    log = []
    ext = recording_subclass(impl, log)(**kwargs)
    assert log == INIT_EVENTS
    log.clear()
    assert list(object.__getattribute__(ext, "__dict__")) == ATTRIBUTE_ORDER
    # a second __init__ recomputes everything in the same order
    ext.__init__(euler=[1, 2, 3])
    assert log == [("get", "__init__")] + INIT_EVENTS
    assert list(object.__getattribute__(ext, "__dict__")) == ATTRIBUTE_ORDER


@module_only
def test_recorded_construction_matches_reference_for_every_table():
    # The same subclass on both sides: every read and write of the
    # constructor, in order, for every construction in the tables.
    problems, total = [], 0
    for cases in CONSTRUCTION_TABLES.values():
        for args, kwargs in cases:
            total += 1
            logs = {}

            def subclass(impl):
                logs[impl] = []
                return recording_subclass(impl, logs[impl])

            d = construction_difference(args, kwargs, subclass)
            if d is None and logs[T] != logs[pyref]:
                d = f"events {logs[T]} vs {logs[pyref]}"
            problems.append(((args, kwargs), d))
    assert_no_problems(problems, total)


def _dropping(impl):
    class Dropping(impl.ExtrinsicParam):
        def __setattr__(self, name, value):
            if name != "rotation_matrix":
                super().__setattr__(name, value)
    return Dropping


def _doubling_property(impl):
    class Doubled(impl.ExtrinsicParam):
        rotation_matrix = property(lambda self: 2 * self.stored,
                                   lambda self, value: setattr(self, "stored", value))
    return Doubled


def _pair_returning_axis_angle(impl):
    class Descriptors(impl.ExtrinsicParam):
        @property
        def angle(self):
            return vars(self)["angle_slot"]

        @angle.setter
        def angle(self, value):
            vars(self)["angle_slot"] = ("wrapped", value)
    return Descriptors


@module_only
@pytest.mark.parametrize("subclass", [_dropping, _doubling_property, _pair_returning_axis_angle])
@pytest.mark.parametrize("kwargs", [{}, {"euler": [10, 20, 30]}, {"rotation_matrix": _R30, "translation": [1, 2, 3]}])
def test_subclass_setattr_and_descriptors_take_part(subclass, kwargs):
    assert construction_difference((), kwargs, subclass) is None


@both
def test_stored_forms_follow_descriptors(impl):
    ext = _doubling_property(impl)(rotation_matrix=_R30)
    assert "rotation_matrix" not in vars(ext) and vars(ext)["stored"] is not _R30
    assert_bits(ext.quaternion, impl.rotation_matrix_to_quaternion(2 * _R30))
    with pytest.raises(AttributeError, match="'Dropping' object has no attribute 'rotation_matrix'"):
        _dropping(impl)(euler=[1, 2, 3])


@both
def test_a_failing_step_leaves_the_earlier_attributes(impl):
    class Catching(impl.ExtrinsicParam):
        def __init__(self, *args, **kwargs):
            try:
                super().__init__(*args, **kwargs)
            except Exception as exc:  # noqa: BLE001 - what remains is under test
                self.error = exc

    c = Catching(rotation_matrix=np.eye(3), translation="abc")
    assert list(vars(c)) == ATTRIBUTE_ORDER[:6] + ["error"] and type(c.error) is ValueError
    c = Catching(rotation_matrix=np.zeros((2, 2)))
    assert list(vars(c)) == ["rotation_matrix", "error"] and type(c.error) is IndexError
    c = Catching(euler=[1, 2, 3], euler_type="x")
    assert list(vars(c)) == ["error"] and str(c.error) == EULER_TYPE_ERROR
    c = Catching(euler=5)
    assert list(vars(c)) == ["error"] and type(c.error) is TypeError

    # __init__ again on a live instance: replaced up to the failing step
    ext = impl.ExtrinsicParam(translation=[1, 2, 3])
    old = dict(vars(ext))
    with pytest.raises(ValueError):
        ext.__init__(euler=[0, 0, 90], translation=[1, "x"])
    fresh = impl.ExtrinsicParam(euler=[0, 0, 90])
    assert list(vars(ext)) == ATTRIBUTE_ORDER
    for name in ATTRIBUTE_ORDER[:6]:
        assert vars(ext)[name] is not old[name]
        assert_bits(vars(ext)[name], vars(fresh)[name])
    assert ext.translation is old["translation"]


@both
def test_attributes_are_independent_after_construction(impl):
    ext = impl.ExtrinsicParam(euler=[10, 20, 30], translation=[1, 2, 3])
    before = snapshot(ext)
    ext.rotation_matrix = np.eye(3)
    assert difference(snapshot(ext)[2:], before[2:]) is None  # nothing else recomputed
    ext.extra = "user data"  # instances take further attributes
    assert vars(ext)["extra"] == "user data"
    assert weakref.ref(ext)() is ext


# ---------------------------------------------------------------------------
# Homogeneous matrices, composition, inverse
# ---------------------------------------------------------------------------

@both
def test_from_homogeneous_matrix_values(impl):
    E = impl.ExtrinsicParam
    ext = E.from_homogeneous_matrix(np.array([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]]))
    assert type(ext) is E
    assert_bits(ext.rotation_matrix, np.eye(3))
    assert_bits(ext.translation, f64(1, 2, 3))
    assert_bits(ext.angle, 0.0)
    nested = E.from_homogeneous_matrix([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]])
    assert difference(snapshot(nested), snapshot(ext)) is None
    ext = E.from_homogeneous_matrix(_H)
    assert difference(snapshot(ext), snapshot(E(rotation_matrix=_R30, translation=[1.0, 2.0, 3.0]))) is None
    assert_bits(ext.get_homogeneous_matrix(), _H)
    # a block that is not orthonormal is taken as it is
    assert_bits(E.from_homogeneous_matrix(np.diag([2.0, 2.0, 2.0, 1.0])).rotation_matrix, 2 * np.eye(3))


@both
@pytest.mark.parametrize("row, accepted", [
    ([0, 0, 0, 1 + 1e-9], True),
    ([1e-8, 0, 0, 1], True),       # |x - 0| <= atol 1e-8
    ([2e-8, 0, 0, 1], False),
    ([0, 0, 0, 1 + 1e-5], True),   # atol + rtol * 1
    ([0, 0, 0, 1 + 2.1e-5], False),
    ([0, 0, 0, 2], False),
    ([0, 0, 0, NAN], False),
    ([NAN, 0, 0, 1], False),
    ([0, 0, 0, -1], False),
])
def test_from_homogeneous_matrix_last_row_tolerance(impl, row, accepted):
    H = np.eye(4)
    H[3] = row
    if accepted:
        assert_bits(impl.ExtrinsicParam.from_homogeneous_matrix(H).translation, f64(0, 0, 0))
    else:
        with pytest.raises(ValueError) as info:
            impl.ExtrinsicParam.from_homogeneous_matrix(H)
        assert type(info.value) is ValueError and info.value.args == (ROW_ERROR + str(H[3, :]),)


@both
@pytest.mark.parametrize("T_, message", [
    (np.diag([1.0, 1.0, 1.0, 2.0]), ROW_ERROR + "[0. 0. 0. 2.]"),
    (np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, NAN]]), ROW_ERROR + "[ 0.  0.  0. nan]"),
    (np.zeros((3, 4)), SHAPE_ERROR + "(3, 4)"),
    (np.full((3, 4), 7.0), SHAPE_ERROR + "(3, 4)"),  # the shape is tested first
    (5, SHAPE_ERROR + "()"),
    (np.zeros(16), SHAPE_ERROR + "(16,)"),
    ([], SHAPE_ERROR + "(0,)"),
    (np.zeros((4, 4, 1)), SHAPE_ERROR + "(4, 4, 1)"),
    (np.eye(3), SHAPE_ERROR + "(3, 3)"),
])
def test_from_homogeneous_matrix_error_texts(impl, T_, message):
    with pytest.raises(ValueError) as info:
        impl.ExtrinsicParam.from_homogeneous_matrix(T_)
    assert type(info.value) is ValueError and str(info.value) == message and info.value.args == (message,)


@both
def test_from_homogeneous_matrix_builds_through_cls_with_keywords(impl):
    received = []

    class Sub(impl.ExtrinsicParam):
        def __init__(self, *args, **kwargs):
            received.append((args, kwargs))
            super().__init__(*args, **kwargs)

    H = _H.copy()
    ext = Sub.from_homogeneous_matrix(H)
    assert type(ext) is Sub
    (args, kwargs), = received
    assert args == () and list(kwargs) == ["rotation_matrix", "translation"]
    R, t = kwargs["rotation_matrix"], kwargs["translation"]
    # views of one new float64 copy of the argument
    assert R.base is not None and R.base is t.base and not np.shares_memory(R, H)
    assert_bits(R, _R30)
    assert_bits(t, f64(1, 2, 3))
    assert_bits(H, _H)
    assert not np.shares_memory(ext.rotation_matrix, R) and not np.shares_memory(ext.translation, t)
    # reached through an instance, cls is the instance's class
    assert type(ext.from_homogeneous_matrix(H)) is Sub
    assert type(impl.ExtrinsicParam(euler=[1, 2, 3]).from_homogeneous_matrix(H)) is impl.ExtrinsicParam


@both
def test_composition_follows_the_formulas(impl):
    E = impl.ExtrinsicParam
    a = E(euler=[10, 20, 30], translation=[1, 0, 0], euler_type="standard")
    b = E(euler=[5, 10, 15], translation=[0, 1, 0], euler_type="standard")
    a_before, b_before = snapshot(a), snapshot(b)
    c = a @ b
    assert type(c) is E and c is not a and c is not b
    R = a.rotation_matrix @ b.rotation_matrix
    t = (a.rotation_matrix @ b.translation) + a.translation
    assert difference(snapshot(c), snapshot(E(rotation_matrix=R, translation=t))) is None
    for p in ([1, 2, 3], [-4.5, 0, 1e3]):
        np.testing.assert_allclose(c.transform_point(p), a.transform_point(b.transform_point(p)), rtol=1e-14,
                                   atol=1e-12)
    assert difference(snapshot(a), a_before) is None and difference(snapshot(b), b_before) is None
    for arr in vars(c).values():
        if isinstance(arr, np.ndarray):
            assert not any(np.shares_memory(arr, x) for x in list(vars(a).values()) + list(vars(b).values())
                           if isinstance(x, np.ndarray))
    # identity on either side keeps the other's rotation and translation
    for d in (a @ E(), E() @ a):
        assert d is not a
        np.testing.assert_array_equal(d.rotation_matrix, a.rotation_matrix)
        np.testing.assert_array_equal(d.translation, a.translation)
    # any object with the two attributes will do on the right
    duck = types.SimpleNamespace(rotation_matrix=np.eye(3), translation=[1, 2, 3])
    assert_bits((a @ duck).translation, (a.rotation_matrix @ [1, 2, 3]) + a.translation)


@both
def test_inverse_follows_the_formula(impl):
    E = impl.ExtrinsicParam
    a = E(euler=[30, 45, 60], translation=[1, 2, 3], euler_type="standard")
    before = snapshot(a)
    inv = a.inverse()
    assert type(inv) is E and difference(snapshot(a), before) is None
    assert_bits(inv.rotation_matrix, a.rotation_matrix.T.copy())
    assert_bits(inv.translation, (-a.rotation_matrix.T) @ a.translation)
    assert not np.shares_memory(inv.rotation_matrix, a.rotation_matrix)
    for x in (a @ inv, inv @ a):
        np.testing.assert_allclose(x.rotation_matrix, np.eye(3), atol=1e-15)
        np.testing.assert_allclose(x.translation, [0, 0, 0], atol=1e-14)
    # the negated transpose times t: an identity gives +0.0, where the
    # negated product would give -0.0
    assert_bits(E().inverse().translation, f64(0.0, 0.0, 0.0))
    # the transpose is used whatever the matrix
    twice = E(rotation_matrix=2 * np.eye(3), translation=[1, 1, 1])
    assert_bits((twice @ twice.inverse()).rotation_matrix, 4 * np.eye(3))
    assert_bits(twice.inverse().translation, f64(-2, -2, -2))


@both
def test_composition_and_inverse_of_subclasses_are_plain(impl):
    class Sub(impl.ExtrinsicParam):
        pass

    a, b = Sub(euler=[1, 2, 3]), Sub(translation=[1, 2, 3])
    assert type(a @ b) is impl.ExtrinsicParam
    assert type(a.inverse()) is impl.ExtrinsicParam
    assert type(impl.ExtrinsicParam() @ b) is impl.ExtrinsicParam


@both
def test_composition_reads_attributes_in_order(impl):
    log = []
    a = recording_subclass(impl, log, "self.")(euler=[1, 2, 3])

    class Other:
        rotation_matrix = np.eye(3)
        translation = np.zeros(3)

        def __getattribute__(self, name):
            log.append(("other.get", name))
            return object.__getattribute__(self, name)

    log.clear()
    a @ Other()
    assert log == [("self.get", "rotation_matrix"), ("other.get", "rotation_matrix"),
                   ("self.get", "rotation_matrix"), ("other.get", "translation"), ("self.get", "translation")]
    log.clear()
    a.inverse()
    assert log == [("self.get", "inverse"), ("self.get", "rotation_matrix"), ("self.get", "translation")]


@both
def test_composition_errors(impl):
    ext = impl.ExtrinsicParam()
    for other, message in [
        (np.eye(3), "'numpy.ndarray' object has no attribute 'rotation_matrix'"),
        (object(), "'object' object has no attribute 'rotation_matrix'"),
        (types.SimpleNamespace(rotation_matrix=np.eye(3)), "'types.SimpleNamespace' object has no attribute 'translation'"),
    ]:
        with pytest.raises(AttributeError) as info:
            ext @ other
        assert type(info.value) is AttributeError and str(info.value) == message
    # no reflected form, and the failure above is not turned into one
    with pytest.raises(TypeError, match="^unsupported operand type\\(s\\) for @: 'int' and 'ExtrinsicParam'$"):
        1 @ ext

    class Reflecting:
        def __rmatmul__(self, other):
            return "reflected"

    with pytest.raises(AttributeError, match="'Reflecting' object has no attribute 'rotation_matrix'"):
        ext @ Reflecting()


@both
def test_in_place_composition_rebinds(impl):
    a = impl.ExtrinsicParam(translation=[1, 2, 3])
    b = impl.ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0])
    old, before = a, snapshot(a)
    a @= b
    assert a is not old and type(a) is impl.ExtrinsicParam
    assert difference(snapshot(old), before) is None
    assert_bits(a.translation, (old.rotation_matrix @ b.translation) + old.translation)


# ---------------------------------------------------------------------------
# Point transforms and the homogeneous matrix
# ---------------------------------------------------------------------------

@both
def test_docstring_example_points_exactly(impl):
    ext = impl.ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0], euler_type="standard")
    c = np.cos(np.deg2rad(90))
    assert c != 0.0
    assert_bits(ext.transform_point([1, 0, 0]), f64(1.0, 1.0, 0.0))
    assert_bits(ext.inverse_transform_point([1, 1, 0]), f64(1.0, c, 0.0))


@both
def test_points_come_back_as_new_float_arrays(impl):
    ext = impl.ExtrinsicParam()
    for point in ((1, 2, 3), [1, 2, 3], np.array([1, 2, 3]), np.array([1.0, 2.0, 3.0])):
        for method in (ext.transform_point, ext.inverse_transform_point):
            before = copy.deepcopy(point)
            out = method(point)
            assert out is not point and type(out) is np.ndarray
            assert_bits(out, f64(1, 2, 3))
            assert difference(point, before) is None
            if isinstance(point, np.ndarray):
                assert not np.shares_memory(out, point)
    nan = ext.transform_point([NAN, 1, 2])
    assert np.isnan(nan).all()  # NaN times the zeros of the matrix reaches every component


@both
def test_point_shapes_are_not_checked(impl):
    ext = impl.ExtrinsicParam(euler=[10, 20, 30], translation=[1, 2, 3])
    R, t = ext.rotation_matrix, ext.translation
    with pytest.raises(ValueError, match="matmul"):
        ext.transform_point(5)  # a zero-dimensional operand of the product
    assert_bits(ext.inverse_transform_point(5), R.T @ (5.0 - t))  # broadcast against t
    column = np.array([[1.0], [2.0], [3.0]])
    out = ext.transform_point(column)
    assert out.shape == (3, 3)
    assert_bits(out, (R @ column) + t)
    assert_bits(ext.inverse_transform_point(column), R.T @ (column - t))
    for point in ([1, 2], [1, 2, 3, 4]):
        with pytest.raises(ValueError, match="matmul"):
            ext.transform_point(point)
        with pytest.raises(ValueError, match="broadcast"):
            ext.inverse_transform_point(point)


@both
def test_point_transform_attribute_errors(impl):
    for method in ("transform_point", "inverse_transform_point", "get_homogeneous_matrix"):
        args = () if method == "get_homogeneous_matrix" else ([1, 2, 3],)
        f = getattr(impl.ExtrinsicParam, method)
        with pytest.raises(AttributeError, match="^'object' object has no attribute 'rotation_matrix'$"):
            f(object(), *args)
        with pytest.raises(AttributeError, match="^'types.SimpleNamespace' object has no attribute 'translation'$"):
            f(types.SimpleNamespace(rotation_matrix=np.eye(3)), *args)
        ext = impl.ExtrinsicParam()
        del ext.translation
        with pytest.raises(AttributeError, match="^'ExtrinsicParam' object has no attribute 'translation'$"):
            getattr(ext, method)(*args)
    with pytest.raises(AttributeError, match="^'list' object has no attribute 'T'$"):
        impl.ExtrinsicParam.inverse_transform_point(types.SimpleNamespace(rotation_matrix=[[1]]), [1, 2, 3])
    # the point is converted before any attribute is read
    with pytest.raises(ValueError, match="could not convert string to float"):
        impl.ExtrinsicParam.transform_point(object(), ["a", 1, 2])


@both
def test_homogeneous_matrix(impl):
    ext = impl.ExtrinsicParam(euler=[30, 45, 60], translation=[1, 2, 3], euler_type="standard")
    before = snapshot(ext)
    H1, H2 = ext.get_homogeneous_matrix(), ext.get_homogeneous_matrix()
    assert H1 is not H2 and not np.shares_memory(H1, H2)
    expected = np.eye(4)
    expected[:3, :3] = ext.rotation_matrix
    expected[:3, 3] = ext.translation
    assert_bits(H1, expected)
    assert_bits(H2, expected)
    assert H1[3].tolist() == [0.0, 0.0, 0.0, 1.0]
    H1[:] = 7.0
    assert difference(snapshot(ext), before) is None
    assert_bits(H2, expected)
    ext.translation = 5  # broadcast into the three rows
    assert ext.get_homogeneous_matrix()[:3, 3].tolist() == [5.0, 5.0, 5.0]
    ext.translation = [1, 2]
    with pytest.raises(ValueError, match="could not broadcast"):
        ext.get_homogeneous_matrix()


# ---------------------------------------------------------------------------
# Read-out methods and text form
# ---------------------------------------------------------------------------

@both
def test_getters_return_the_stored_objects(impl):
    ext = impl.ExtrinsicParam()
    assert ext.get_quaternion() is ext.quaternion
    assert ext.get_tovrel_euler() is ext.tovrel_euler
    assert ext.get_standard_euler() is ext.standard_euler
    pair1, pair2 = ext.get_axis_angle(), ext.get_axis_angle()
    assert type(pair1) is tuple and pair1 is not pair2
    assert pair1[0] is ext.axis and pair1[1] is ext.angle and pair2[0] is ext.axis and pair2[1] is ext.angle
    assert_bits(pair1, (f64(1, 0, 0), 0.0))
    deg1, deg2 = ext.get_axis_angle_degrees(), ext.get_axis_angle_degrees()
    assert type(deg1) is tuple and deg1 is not deg2 and deg1[0] is ext.axis
    assert_bits(deg1[1], np.float64(0.0))
    assert_bits(ext.get_quaternion(), f64(0, 0, 0, 1))


@both
def test_writing_through_a_getter_changes_only_that_form(impl):
    ext = impl.ExtrinsicParam(euler=[10, 20, 30], translation=[1, 2, 3])
    before = snapshot(ext)
    text = repr(ext)
    ext.get_tovrel_euler()[0] = 5.0
    assert ext.tovrel_euler[0] == 5.0 and repr(ext) != text and "5." in repr(ext).splitlines()[2]
    after = dict(snapshot(ext)[1:])
    for name, value in before[1:]:
        if name != "tovrel_euler":
            assert difference(after[name], value) is None, name


@both
@pytest.mark.parametrize("angle, degrees", [
    (np.pi, 180.0),                 # a half turn stays +180
    (1.5 * np.pi, -90.0),           # 270 folded once
    (4 * np.pi, 0.0),               # 720 folded twice
    (-np.pi, -180.0),
    (-3 * np.pi, -180.0),
    (0.0, 0.0),
    (np.float64(np.pi / 2), 90.0),
])
def test_get_axis_angle_degrees_folds(impl, angle, degrees):
    ext = impl.ExtrinsicParam(axis_angle=([0, 0, 1], 0.3))
    ext.angle = angle
    axis, out = ext.get_axis_angle_degrees()
    assert axis is ext.axis
    assert_bits(out, np.float64(degrees))
    assert ext.get_axis_angle()[1] is angle  # the stored value, unchanged


@both
def test_half_turn_is_exactly_180_degrees(impl):
    ext = impl.ExtrinsicParam(euler=[0, 0, 180], euler_type="standard")
    assert_bits(ext.angle, np.float64(np.pi))
    assert_bits(ext.get_axis_angle_degrees()[1], np.float64(180.0))


@both
def test_getter_attribute_errors(impl):
    E = impl.ExtrinsicParam
    for method, first in [("get_axis_angle", "axis"), ("get_axis_angle_degrees", "angle"),
                          ("get_quaternion", "quaternion"), ("get_tovrel_euler", "tovrel_euler"),
                          ("get_standard_euler", "standard_euler"), ("__repr__", "standard_euler")]:
        with pytest.raises(AttributeError) as info:
            getattr(E, method)(object())
        assert str(info.value) == f"'object' object has no attribute '{first}'"
    ns = types.SimpleNamespace(angle=0.5, standard_euler=1)
    with pytest.raises(AttributeError, match="^'types.SimpleNamespace' object has no attribute 'axis'$"):
        E.get_axis_angle_degrees(ns)  # the axis is read last
    with pytest.raises(AttributeError, match="^'types.SimpleNamespace' object has no attribute 'tovrel_euler'$"):
        E.__repr__(ns)
    with pytest.raises(TypeError):
        E.get_axis_angle_degrees(types.SimpleNamespace(angle="x", axis=None))


IDENTITY_TEXT = ("ExtrinsicParam(\n  standard_euler(RPY)=[ 0. -0.  0.],\n  tovrel_euler(RPY)=[ 0. -0.  0.],\n"
                 "  translation=[0. 0. 0.]\n)")


@both
def test_text_form(impl, capsys):
    ext = impl.ExtrinsicParam()
    assert repr(ext) == IDENTITY_TEXT
    assert str(ext) == format(ext, "") == f"{ext}" == IDENTITY_TEXT
    print(ext, end="")
    assert capsys.readouterr().out == IDENTITY_TEXT
    lines = repr(impl.ExtrinsicParam(translation=[1, 2, 3])).split("\n")
    assert len(lines) == 5 and lines[3] == "  translation=[1. 2. 3.]" and lines[4] == ")"
    with np.printoptions(precision=3, floatmode="fixed", sign="+"):
        lines = repr(impl.ExtrinsicParam(translation=[1, 2, 3])).split("\n")
        assert lines[3] == "  translation=[+1.000 +2.000 +3.000]"
    long = repr(impl.ExtrinsicParam(translation=np.arange(40.0)))
    assert long.count("\n") > 4 and long.endswith("39.]\n)")


@both
def test_text_form_formats_each_attribute_before_reading_the_next(impl):
    log = []

    class Piece:
        def __init__(self, text):
            self.text = text

        def __format__(self, spec):
            log.append(("format", self.text, spec))
            return self.text

    ext = recording_subclass(impl, log)()
    ext.standard_euler, ext.tovrel_euler, ext.translation = Piece("S"), Piece("V"), Piece("X")
    log.clear()
    assert repr(ext) == "ExtrinsicParam(\n  standard_euler(RPY)=S,\n  tovrel_euler(RPY)=V,\n  translation=X\n)"
    assert log == [("get", "standard_euler"), ("format", "S", ""), ("get", "tovrel_euler"), ("format", "V", ""),
                   ("get", "translation"), ("format", "X", "")]

    class NotText:
        def __format__(self, spec):
            return 5

    ext.tovrel_euler = NotText()
    with pytest.raises(TypeError, match="^__format__ must return a str, not int$"):
        repr(ext)


@module_only
def test_text_forms_match_reference_under_print_options():
    exts = [Ext(), Ext(euler=[10, 20, 30], translation=[1e-9, 123456.789, -3]),
            Ext(rotation_matrix=np.arange(9.0).reshape(3, 3), translation=np.arange(30.0)),
            Ext(quaternion=[0, 0, 0, 0])]
    H = np.diag([1.0, 1.0, 1.0, 2.000123456])
    for options in ({}, {"precision": 2}, {"precision": 12, "floatmode": "fixed"}, {"sign": " "},
                    {"suppress": True}, {"linewidth": 20}, {"formatter": {"float": lambda x: f"<{x:.1f}>"}}):
        with np.printoptions(**options):
            for e in exts:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    assert repr(e.build(T)) == repr(e.build(pyref)), options
            assert outcome_difference(observe(T.ExtrinsicParam.from_homogeneous_matrix, (H,)),
                                      observe(pyref.ExtrinsicParam.from_homogeneous_matrix, (H,))) is None


# ---------------------------------------------------------------------------
# The class and its methods as interpreter objects
# ---------------------------------------------------------------------------

CLASS_DOC = "外参类,存储旋转矩阵和平移向量\n    \n    初始化方式:\n        1. ExtrinsicParam(euler=[roll, pitch, yaw], translation=[x, y, z], euler_type='tovrel')\n        2. ExtrinsicParam(euler=[roll, pitch, yaw], translation=[x, y, z], euler_type='standard')\n        3. ExtrinsicParam(rotation_matrix=R, translation=[x, y, z])\n        4. ExtrinsicParam(axis_angle=(axis, angle), translation=[x, y, z])\n        5. ExtrinsicParam(quaternion=[x, y, z, w], translation=[x, y, z])\n        6. ExtrinsicParam.from_homogeneous_matrix(T)  # 从4x4矩阵创建\n    \n    属性:\n        rotation_matrix: 旋转矩阵,shape (3, 3)\n        translation: 平移向量 [x, y, z],单位米\n        tovrel_euler: Tovrel欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        standard_euler: 标准欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        axis: 角轴旋转轴,shape (3,)\n        angle: 角轴旋转角,单位弧度\n        quaternion: 四元数 [x, y, z, w],shape (4,)\n    "  # noqa: E501

# The docstrings as the 3.13 build gives them; the 3.9 build puts a line feed
# and the method body's indentation (eight blanks) in front.
METHOD_DOCS = {
    '__init__': "初始化外参\n        \n        参数:\n            euler: 欧拉角 [roll, pitch, yaw],单位度\n            translation: 平移向量 [x, y, z],单位米\n            rotation_matrix: 旋转矩阵,shape (3, 3)\n            axis_angle: 角轴表示 (axis, angle),axis为单位向量,angle单位弧度\n            quaternion: 四元数 [x, y, z, w],shape (4,)\n            euler_type: 欧拉角类型,'tovrel'或'standard',默认'tovrel'\n        ",
    'from_homogeneous_matrix': '从4x4齐次变换矩阵创建外参对象\n        \n        参数:\n            T: 4x4齐次变换矩阵,格式为:\n               [[R11, R12, R13, tx],\n                [R21, R22, R23, ty],\n                [R31, R32, R33, tz],\n                [  0,   0,   0,  1]]\n        \n        返回:\n            ExtrinsicParam对象\n        \n        示例:\n            >>> T = np.array([[1, 0, 0, 1],\n            ...               [0, 1, 0, 2],\n            ...               [0, 0, 1, 3],\n            ...               [0, 0, 0, 1]])\n            >>> ext = ExtrinsicParam.from_homogeneous_matrix(T)\n        ',
    '__matmul__': "外参复合运算（@ 运算符，推荐使用）\n        \n        齐次变换复合: T_result = T_left @ T_right\n        对应: R_result = R_left @ R_right\n             t_result = R_left @ t_right + t_left\n        \n        参数:\n            other: 右侧外参\n        \n        返回:\n            复合后的外参\n        \n        示例:\n            >>> ext1 = ExtrinsicParam(euler=[10, 20, 30], translation=[1, 0, 0], euler_type='standard')\n            >>> ext2 = ExtrinsicParam(euler=[5, 10, 15], translation=[0, 1, 0], euler_type='standard')\n            >>> ext_combined = ext1 @ ext2\n        ",
    'inverse': "计算外参的逆变换\n        \n        对于齐次变换矩阵:\n            T = [ R  t ]\n                [ 0  1 ]\n        \n        其逆矩阵为:\n            T^-1 = [ R^T  -R^T·t ]\n                   [ 0      1     ]\n        \n        返回:\n            逆变换的外参对象\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 45, 60], translation=[1, 2, 3], euler_type='standard')\n            >>> ext_inv = ext.inverse()\n            >>> result = ext @ ext_inv  # 应该接近单位变换\n        ",
    'transform_point': "坐标前向变换: P_out = R * P_in + T\n        \n        参数:\n            point: 输入点坐标 [x, y, z]\n        \n        返回:\n            变换后的点坐标,shape (3,)\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0], euler_type='standard')\n            >>> point_in = [1, 0, 0]\n            >>> point_out = ext.transform_point(point_in)\n        ",
    'inverse_transform_point': "坐标逆变换: P_in = R^T * (P_out - T)\n        \n        参数:\n            point: 输出点坐标 [x', y', z']\n        \n        返回:\n            逆变换后的点坐标,shape (3,)\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0], euler_type='standard')\n            >>> point_out = [1, 1, 0]\n            >>> point_in = ext.inverse_transform_point(point_out)\n        ",
    'get_homogeneous_matrix': "获取4x4齐次变换矩阵\n        \n        返回:\n            4x4齐次矩阵:\n            [[R11, R12, R13, tx],\n             [R21, R22, R23, ty],\n             [R31, R32, R33, tz],\n             [  0,   0,   0,  1]]\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 45, 60], translation=[1, 2, 3], euler_type='standard')\n            >>> T = ext.get_homogeneous_matrix()\n            >>> print(T.shape)  # (4, 4)\n        ",
    'get_axis_angle': '获取角轴表示\n        \n        返回:\n            axis: 旋转轴单位向量,shape (3,)\n            angle: 旋转角度,单位弧度\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 0, 0], translation=[0, 0, 0], euler_type=\'standard\')\n            >>> axis, angle = ext.get_axis_angle()\n            >>> print(f"旋转轴: {axis}, 旋转角: {np.rad2deg(angle)}度")\n        ',
    'get_axis_angle_degrees': '获取角轴表示(角度单位为度)\n        \n        返回:\n            axis: 旋转轴单位向量,shape (3,)\n            angle: 旋转角度,单位度,范围[-180, 180]\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 0, 0], translation=[0, 0, 0], euler_type=\'standard\')\n            >>> axis, angle = ext.get_axis_angle_degrees()\n            >>> print(f"旋转轴: {axis}, 旋转角: {angle}度")\n        ',
    'get_quaternion': '获取四元数表示 [x, y, z, w]\n        \n        返回:\n            四元数 [x, y, z, w],shape (4,)\n        \n        示例:\n            >>> ext = ExtrinsicParam(euler=[30, 45, 60], translation=[0, 0, 0], euler_type=\'standard\')\n            >>> quat = ext.get_quaternion()\n            >>> print(f"四元数: {quat}")\n        ',
    'get_tovrel_euler': '获取Tovrel欧拉角\n        \n        返回:\n            欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        \n        示例:\n            >>> ext = ExtrinsicParam(quaternion=[0, 0, 0, 1], translation=[0, 0, 0])\n            >>> euler = ext.get_tovrel_euler()\n            >>> print(f"Tovrel欧拉角(RPY): {euler}")\n        ',
    'get_standard_euler': '获取标准欧拉角(ZYX被动旋转)\n        \n        返回:\n            欧拉角 [roll, pitch, yaw],单位度,范围[-180, 180]\n        \n        示例:\n            >>> ext = ExtrinsicParam(quaternion=[0, 0, 0, 1], translation=[0, 0, 0])\n            >>> euler = ext.get_standard_euler()\n            >>> print(f"标准欧拉角(RPY): {euler}")\n        ',
    '__repr__': '字符串表示\n        \n        返回:\n            对象的字符串描述\n        ',
}


def expected_method_doc(name):
    return METHOD_DOCS[name] if PY313 else "\n        " + METHOD_DOCS[name]


OPTIONAL_ARRAY = Optional[Union[list, np.ndarray]]
# name: (parameters, annotations in key order, defaults)
METHODS = {
    "__init__": (("self", "euler", "translation", "rotation_matrix", "axis_angle", "quaternion", "euler_type"),
                 {"euler": OPTIONAL_ARRAY, "translation": OPTIONAL_ARRAY, "rotation_matrix": Optional[np.ndarray],
                  "axis_angle": Optional[Tuple[np.ndarray, float]], "quaternion": OPTIONAL_ARRAY,
                  "euler_type": str},
                 (None, None, None, None, None, "tovrel")),
    "from_homogeneous_matrix": (("cls", "T"), {"T": np.ndarray, "return": "ExtrinsicParam"}, None),
    "__matmul__": (("self", "other"), {"other": "ExtrinsicParam", "return": "ExtrinsicParam"}, None),
    "inverse": (("self",), {"return": "ExtrinsicParam"}, None),
    "transform_point": (("self", "point"), {"point": Union[list, np.ndarray], "return": np.ndarray}, None),
    "inverse_transform_point": (("self", "point"), {"point": Union[list, np.ndarray], "return": np.ndarray}, None),
    "get_homogeneous_matrix": (("self",), {"return": np.ndarray}, None),
    "get_axis_angle": (("self",), {"return": Tuple[np.ndarray, float]}, None),
    "get_axis_angle_degrees": (("self",), {"return": Tuple[np.ndarray, float]}, None),
    "get_quaternion": (("self",), {"return": np.ndarray}, None),
    "get_tovrel_euler": (("self",), {"return": np.ndarray}, None),
    "get_standard_euler": (("self",), {"return": np.ndarray}, None),
    "__repr__": (("self",), {"return": str}, None),
}
assert list(METHODS) == METHOD_NAMES == list(METHOD_DOCS)


def method(name):
    f = T.ExtrinsicParam.__dict__[name]
    return f.__func__ if name == "from_homogeneous_matrix" else f


def same_annotation(actual, expected):
    # typing objects compare by value; their arguments also in order
    return (type(actual) is type(expected) or not isinstance(expected, (str, type))) and actual == expected \
        and getattr(actual, "__args__", None) == getattr(expected, "__args__", None)


@module_only
def test_class_object():
    E = T.ExtrinsicParam
    assert type(E) is type
    assert E.__bases__ == (object,) and E.__mro__ == (E, object)
    assert E.__name__ == E.__qualname__ == "ExtrinsicParam"
    assert E.__module__ == T.__name__ == "TovrelFrameKit"
    assert E.__doc__ == (CLASS_DOC if PY313 else "\n    " + CLASS_DOC)
    assert "__slots__" not in vars(E)
    ext = E()
    assert type(vars(ext)) is dict
    other = E()
    assert ext == ext and ext != other and not (ext == other)
    assert hash(ext) == object.__hash__(ext) and hash(ext) != hash(other)


@module_only
def test_class_namespace_is_what_type_makes_of_the_class_body():
    # Make a class the way the load does, from a namespace with the same
    # keys in the same order; whatever `type` adds (or drops, like
    # __qualname__) shows in both.
    def stub(self):
        pass

    body = {"__module__": T.__name__, "__doc__": CLASS_DOC, "__qualname__": "ExtrinsicParam"}
    for name in METHOD_NAMES:
        body[name] = classmethod(stub) if name == "from_homogeneous_matrix" else stub
    reference = type("ExtrinsicParam", (), body)
    ns = vars(T.ExtrinsicParam)
    assert list(ns) == list(vars(reference))
    for key, value in vars(reference).items():
        assert type(ns[key]) is type(value), key
    assert ns["__module__"] == T.__name__
    assert type(ns["from_homogeneous_matrix"]) is classmethod
    for name in ("__eq__", "__hash__", "__str__", "__rmatmul__", "__imatmul__", "__slots__", "__format__",
                 "__getstate__", "__reduce__", "__static_attributes__", "__firstlineno__"):
        assert name not in ns


@module_only
@pytest.mark.parametrize("name", METHOD_NAMES)
def test_method_objects(name):
    f = method(name)
    params, annotations, defaults = METHODS[name]
    assert type(f) is types.FunctionType and inspect.isfunction(f)
    assert f.__name__ == name
    assert f.__qualname__ == f"ExtrinsicParam.{name}"
    assert f.__module__ == T.__name__
    assert f.__globals__ is vars(T)
    assert f.__closure__ is None
    assert f.__kwdefaults__ is None
    assert f.__dict__ == {}
    assert f.__doc__ == expected_method_doc(name)
    if defaults is None:
        assert f.__defaults__ is None
    else:
        assert f.__defaults__ == defaults and [type(d) for d in f.__defaults__] == [type(d) for d in defaults]
    ann = f.__annotations__
    assert type(ann) is dict and list(ann) == list(annotations)
    for key, expected in annotations.items():
        assert same_annotation(ann[key], expected), (key, ann[key], expected)
        if isinstance(expected, type):
            assert ann[key] is expected
    assert "return" not in ann or name != "__init__"
    # reached through the class: the function itself, or for the class
    # method a method bound to the class
    if name == "from_homogeneous_matrix":
        bound = T.ExtrinsicParam.from_homogeneous_matrix
        assert type(bound) is types.MethodType and bound.__self__ is T.ExtrinsicParam and bound.__func__ is f
        assert T.ExtrinsicParam().from_homogeneous_matrix.__self__ is T.ExtrinsicParam
    else:
        assert getattr(T.ExtrinsicParam, name) is f
        ext = T.ExtrinsicParam()
        bound = getattr(ext, name)
        assert type(bound) is types.MethodType and bound.__self__ is ext and bound.__func__ is f


@module_only
def test_annotation_values_come_from_the_module_namespace():
    ann = method("__init__").__annotations__
    assert ann["rotation_matrix"] == T.Optional[T.np.ndarray]
    assert ann["axis_angle"] == T.Optional[T.Tuple[T.np.ndarray, float]]
    assert method("transform_point").__annotations__["point"] == T.Union[list, T.np.ndarray]
    funcs = [method(n) for n in METHOD_NAMES]
    assert len({id(f.__annotations__) for f in funcs}) == len(funcs)
    f = method("get_quaternion")
    f.__annotations__["marker"] = 1
    try:
        assert all("marker" not in g.__annotations__ for g in funcs if g is not f)
    finally:
        del f.__annotations__["marker"]


@module_only
@pytest.mark.parametrize("name", METHOD_NAMES)
def test_method_signatures(name):
    params, annotations, defaults = METHODS[name]
    sig = inspect.signature(method(name))
    assert list(sig.parameters) == list(params)
    defaults = dict(zip(params[len(params) - len(defaults or ()):], defaults or ()))
    for p in sig.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert p.default is defaults.get(p.name, inspect.Parameter.empty) or p.default == defaults[p.name]
        assert same_annotation(p.annotation, annotations.get(p.name, inspect.Parameter.empty))
    assert same_annotation(sig.return_annotation, annotations.get("return", inspect.Signature.empty))


@module_only
def test_signatures_of_the_class_and_bound_methods_leave_out_the_first_parameter():
    E = T.ExtrinsicParam
    sig = inspect.signature(E)
    assert list(sig.parameters) == list(METHODS["__init__"][0][1:])
    assert [p.default for p in sig.parameters.values()] == [None] * 5 + ["tovrel"]
    assert sig.return_annotation is inspect.Signature.empty
    assert list(inspect.signature(E.from_homogeneous_matrix).parameters) == ["T"]
    assert inspect.signature(E.from_homogeneous_matrix).return_annotation == "ExtrinsicParam"
    ext = E()
    assert list(inspect.signature(ext.transform_point).parameters) == ["point"]
    assert list(inspect.signature(ext.__matmul__).parameters) == ["other"]
    assert list(inspect.signature(ext.get_quaternion).parameters) == []
    assert str(inspect.signature(ext.inverse)) == "() -> 'ExtrinsicParam'"


# ----------------------------------------------------------- argument binding

def opener(qualname):
    """How the build names a method in binding errors other than the
    multiple-values one: 3.13 by its qualified name, 3.9 by its bare name."""
    return qualname if PY313 else qualname.rpartition(".")[2]


# (how to reach the callable, args, kwargs, message)
BINDING_CASES = [
    ("ext.transform_point", (), {}, "{ExtrinsicParam.transform_point}() missing 1 required positional argument: 'point'"),
    ("ext.transform_point", (1, 2), {}, "{ExtrinsicParam.transform_point}() takes 2 positional arguments but 3 were given"),
    ("ext.transform_point", (), {"point": 1, "bogus": 2},
     "{ExtrinsicParam.transform_point}() got an unexpected keyword argument 'bogus'"),
    ("ext.transform_point", (1,), {"point": 2}, "ExtrinsicParam.transform_point() got multiple values for argument 'point'"),
    ("ext.transform_point", (), {"self": None, "point": 1},
     "ExtrinsicParam.transform_point() got multiple values for argument 'self'"),
    ("E.transform_point", (), {},
     "{ExtrinsicParam.transform_point}() missing 2 required positional arguments: 'self' and 'point'"),
    ("E.inverse_transform_point", (), {"point": 1},
     "{ExtrinsicParam.inverse_transform_point}() missing 1 required positional argument: 'self'"),
    ("ext.inverse", (1,), {}, "{ExtrinsicParam.inverse}() takes 1 positional argument but 2 were given"),
    ("ext.get_quaternion", (), {"x": 1}, "{ExtrinsicParam.get_quaternion}() got an unexpected keyword argument 'x'"),
    ("E.get_quaternion", (), {}, "{ExtrinsicParam.get_quaternion}() missing 1 required positional argument: 'self'"),
    ("ext.get_homogeneous_matrix", (1,), {"bogus": 2},
     "{ExtrinsicParam.get_homogeneous_matrix}() got an unexpected keyword argument 'bogus'"),
    ("ext.__matmul__", (), {}, "{ExtrinsicParam.__matmul__}() missing 1 required positional argument: 'other'"),
    ("E.__repr__", (None, 1), {}, "{ExtrinsicParam.__repr__}() takes 1 positional argument but 2 were given"),
    ("E.from_homogeneous_matrix", (), {},
     "{ExtrinsicParam.from_homogeneous_matrix}() missing 1 required positional argument: 'T'"),
    ("E.from_homogeneous_matrix", (1, 2), {},
     "{ExtrinsicParam.from_homogeneous_matrix}() takes 2 positional arguments but 3 were given"),
    ("ext.from_homogeneous_matrix", (), {"cls": None, "T": 1},
     "ExtrinsicParam.from_homogeneous_matrix() got multiple values for argument 'cls'"),
    ("E", (1, 2, 3, 4, 5, 6, 7), {}, "{ExtrinsicParam.__init__}() takes from 1 to 7 positional arguments but 8 were given"),
    ("E", (), {"bogus": 1}, "{ExtrinsicParam.__init__}() got an unexpected keyword argument 'bogus'"),
    ("E", (1, 2, 3, 4, 5, 6, 7), {"bogus": 1}, "{ExtrinsicParam.__init__}() got an unexpected keyword argument 'bogus'"),
    ("E", (None,), {"euler": [0, 0, 0]}, "ExtrinsicParam.__init__() got multiple values for argument 'euler'"),
    ("E.__init__", (), {}, "{ExtrinsicParam.__init__}() missing 1 required positional argument: 'self'"),
    ("ext.__init__", (1, 2, 3, 4, 5, 6), {"self": None},
     "ExtrinsicParam.__init__() got multiple values for argument 'self'"),
]


def reach(how, impl):
    E = impl.ExtrinsicParam
    ext = E()
    return eval(how, {"E": E, "ext": ext})  # noqa: S307 - the table's own short expressions


def binding_message(template):
    return re.sub(r"\{([\w.]+)\}", lambda m: opener(m.group(1)), template)


@both
@pytest.mark.parametrize("how, args, kwargs, template", BINDING_CASES,
                         ids=[f"{i}-{c[0]}" for i, c in enumerate(BINDING_CASES)])
def test_binding_errors(impl, how, args, kwargs, template):
    message = binding_message(template)
    if impl is pyref and not PY313 and "multiple values" in message:
        # 3.9's own functions name themselves by their bare name here; the
        # module's methods use the qualified name in both builds.
        message = message.replace("ExtrinsicParam.", "")
    with pytest.raises(TypeError) as info:
        reach(how, impl)(*args, **kwargs)
    assert type(info.value) is TypeError and info.value.args == (message,)


@module_only
def test_multiple_values_names_the_first_such_parameter_in_parameter_order():
    # The interpreter's own functions name the first such keyword in call
    # order; the module's name the first parameter.
    with pytest.raises(TypeError) as info:
        T.ExtrinsicParam(None, None, None, rotation_matrix=np.eye(3), translation=1)
    assert str(info.value) == "ExtrinsicParam.__init__() got multiple values for argument 'translation'"
    with pytest.raises(TypeError) as info:
        T.ExtrinsicParam().transform_point(1, point=2, self=3)
    assert str(info.value) == "ExtrinsicParam.transform_point() got multiple values for argument 'self'"


@module_only
def test_binding_binds_by_keyword_and_position_alike():
    E = T.ExtrinsicParam
    expected = snapshot(E([0, 0, 90], [1, 2, 3], None, None, None, "standard"))
    for ext in (E(euler=[0, 0, 90], translation=[1, 2, 3], rotation_matrix=None, euler_type="standard"),
                E(euler_type="standard", translation=[1, 2, 3], euler=[0, 0, 90]),
                E([0, 0, 90], euler_type="standard", translation=[1, 2, 3]),
                E(**{"".join(["eu", "ler"]): [0, 0, 90], "translation": [1, 2, 3], "euler_type": "standard"})):
        assert difference(snapshot(ext), expected) is None
    ext = E()
    assert_bits(ext.transform_point(point=[1, 2, 3]), f64(1, 2, 3))
    assert_bits(E.transform_point(point=[1, 2, 3], self=ext), f64(1, 2, 3))
    assert type(E.from_homogeneous_matrix(T=np.eye(4))) is E
    assert type(ext.__matmul__(other=ext)) is E


@module_only
@pytest.mark.parametrize("how, args, kwargs, template", BINDING_CASES[:6] + BINDING_CASES[16:21],
                         ids=[str(i) for i in range(11)])
def test_binding_errors_do_not_leak(no_leak, how, args, kwargs, template):
    no_leak(reach(how, T), *args, expect=TypeError, **kwargs)


# ---------------------------------------------------------------------------
# Late binding of np, ExtrinsicParam, normalize_angle and the conversions
# ---------------------------------------------------------------------------

@pytest.fixture
def namespaces(namespace):
    """The module's namespace (restored by `namespace`) and pyref's, both
    put back afterwards to their exact contents and key order."""
    ns = vars(pyref)
    saved = list(ns.items())
    yield
    ns.clear()
    ns.update(saved)


DELETE = object()


def rebind(impl, changes):
    ns = vars(impl)
    for name, value in changes.items():
        if value is DELETE:
            del ns[name]
        else:
            ns[name] = value


NP_CONSTRUCTIONS = [
    {}, {"euler": [10, 20, 30], "translation": [1, 2, 3]}, {"euler": [10, 20, 30], "euler_type": "standard"},
    {"rotation_matrix": _R30}, {"axis_angle": ([0, 0, 1], 0.5)}, {"quaternion": [0, 0, 0, 1]},
    {"axis_angle": ([1, 0, 0], np.pi)},
]
# method: (arguments, the attributes of np that the method itself reads)
NP_METHOD_READS = {
    "transform_point": (([1, 2, 3],), ["array"]),
    "inverse_transform_point": (([1, 2, 3],), ["array"]),
    "get_homogeneous_matrix": ((), ["eye"]),
    "get_axis_angle_degrees": ((), ["rad2deg"]),
    "get_axis_angle": ((), []),
    "get_quaternion": ((), []),
    "get_tovrel_euler": ((), []),
    "get_standard_euler": ((), []),
    "__repr__": ((), []),
}


@module_only
def test_np_reads_match_reference(namespaces):
    logs = {T: [], pyref: []}
    problems = []
    for kwargs in NP_CONSTRUCTIONS:
        for impl in (T, pyref):
            logs[impl].clear()
            impl.np = RecordingModule(np, logs[impl])
        d = construction_difference((), kwargs) or (None if logs[T] == logs[pyref] else f"{logs[T]} vs {logs[pyref]}")
        problems.append((kwargs, d))
    for name in ("inverse", "__matmul__", "from_homogeneous_matrix"):
        for impl in (T, pyref):
            impl.np = np
            ext = impl.ExtrinsicParam(euler=[10, 20, 30], translation=[1, 2, 3])
            logs[impl].clear()
            impl.np = RecordingModule(np, logs[impl])
            if name == "from_homogeneous_matrix":
                ext.from_homogeneous_matrix(_H)
            else:
                getattr(ext, name)(*((ext,) if name == "__matmul__" else ()))
        problems.append((name, None if logs[T] == logs[pyref] else f"{logs[T]} vs {logs[pyref]}"))
    assert_no_problems(problems, len(problems))
    # from_homogeneous_matrix converts and tests the row before it constructs
    assert logs[T][:2] == ["array", "allclose"]


@both
@pytest.mark.parametrize("name", list(NP_METHOD_READS))
def test_np_reads_of_each_method(impl, namespaces, name):
    args, reads = NP_METHOD_READS[name]
    ext = impl.ExtrinsicParam(euler=[10, 20, 30], translation=[1, 2, 3])
    expected = getattr(ext, name)(*args)
    log = []
    impl.np = RecordingModule(np, log)
    for _ in range(2):  # looked up anew at each call
        assert difference(getattr(ext, name)(*args), expected) is None
    assert log == reads * 2


@both
def test_missing_np(impl, namespaces):
    E = impl.ExtrinsicParam
    ext = E(euler=[10, 20, 30], translation=[1, 2, 3])
    H = ext.get_homogeneous_matrix()
    del impl.np
    no_np = "name 'np' is not defined"
    for call in (lambda: E(), lambda: E(rotation_matrix=_R30), lambda: E(euler=[1, 2, 3]),
                 lambda: E.from_homogeneous_matrix(H), lambda: ext.transform_point([1, 2, 3]),
                 lambda: ext.inverse_transform_point([1, 2, 3]), lambda: ext.get_homogeneous_matrix(),
                 lambda: ext.get_axis_angle_degrees(), lambda: ext.inverse(), lambda: ext @ ext,
                 # before any conversion or attribute read
                 lambda: E.transform_point(object(), "not a point"), lambda: E.from_homogeneous_matrix("bad"),
                 lambda: E.get_axis_angle_degrees(object()), lambda: E.get_homogeneous_matrix(object())):
        with pytest.raises(NameError) as info:
            call()
        assert type(info.value) is NameError and info.value.args == (no_np,)
    # what uses no NumPy routine keeps working
    assert ext.get_quaternion() is ext.quaternion and ext.get_axis_angle()[0] is ext.axis
    assert repr(ext).startswith("ExtrinsicParam(")
    impl.np = types.SimpleNamespace()
    with pytest.raises(AttributeError, match="^'types.SimpleNamespace' object has no attribute 'array'$"):
        ext.transform_point([1, 2, 3])
    with pytest.raises(AttributeError, match="^'types.SimpleNamespace' object has no attribute 'eye'$"):
        E()
    impl.np = np
    assert_bits(ext.transform_point([0, 0, 0]), ext.translation)


@both
def test_np_found_among_builtins(impl, namespaces, monkeypatch):
    del impl.np
    monkeypatch.setattr(builtins, "np", np, raising=False)
    ext = impl.ExtrinsicParam(euler=[0, 0, 90], translation=[1, 0, 0], euler_type="standard")
    assert_bits(ext.transform_point([1, 0, 0]), f64(1, 1, 0))


@both
def test_class_name_is_looked_up_by_composition_and_inverse(impl, namespaces):
    E = impl.ExtrinsicParam
    a, b = E(euler=[10, 20, 30], translation=[1, 2, 3]), E(translation=[4, 5, 6])
    H = a.get_homogeneous_matrix()
    del impl.ExtrinsicParam
    for call in (lambda: a @ b, lambda: a.inverse()):
        with pytest.raises(NameError) as info:
            call()
        assert info.value.args == ("name 'ExtrinsicParam' is not defined",)
    # constructing through cls, or constructing nothing, needs no lookup
    assert type(E.from_homogeneous_matrix(H)) is E and type(a.from_homogeneous_matrix(H)) is E
    assert type(E()) is E
    a.transform_point([1, 2, 3])
    a.get_axis_angle_degrees()
    calls = []

    def maker(*args, **kwargs):
        calls.append((args, kwargs))
        return "made"

    impl.ExtrinsicParam = maker
    assert a @ b == "made" and a.inverse() == "made"
    (args, kw), (inv_args, inv_kw) = calls
    assert args == () == inv_args and list(kw) == ["rotation_matrix", "translation"] == list(inv_kw)
    assert_bits(kw["rotation_matrix"], a.rotation_matrix @ b.rotation_matrix)
    assert_bits(kw["translation"], (a.rotation_matrix @ b.translation) + a.translation)
    assert_bits(inv_kw["rotation_matrix"], a.rotation_matrix.T)
    assert inv_kw["rotation_matrix"].base is a.rotation_matrix  # the transpose view itself is passed on
    assert type(E.from_homogeneous_matrix(H)) is E


CONVERSIONS = {
    # name: (keywords of a construction that reads it, keywords of one that does not)
    "tovrel_euler_to_rotation_matrix": ({"euler": [1, 2, 3]}, {"euler": [1, 2, 3], "euler_type": "standard"}),
    "standard_euler_to_rotation_matrix": ({"euler": [1, 2, 3], "euler_type": "standard"}, {"euler": [1, 2, 3]}),
    "axis_angle_to_rotation_matrix": ({"axis_angle": ([0, 0, 1], 0.5)}, {"quaternion": [0, 0, 0, 1]}),
    "quaternion_to_rotation_matrix": ({"quaternion": [0, 0, 0, 1]}, {"axis_angle": ([0, 0, 1], 0.5)}),
    "rotation_matrix_to_tovrel_euler": ({}, None),
    "rotation_matrix_to_standard_euler": ({}, None),
    "rotation_matrix_to_axis_angle": ({}, None),
    "rotation_matrix_to_quaternion": ({}, None),
}


@both
@pytest.mark.parametrize("name", list(CONVERSIONS))
def test_conversions_are_looked_up_at_each_construction(impl, namespaces, name):
    reads, skips = CONVERSIONS[name]
    E = impl.ExtrinsicParam
    calls = []
    token, axis_token, angle_token, quaternion_token = np.eye(3), object(), object(), object()

    def spy(*args):
        calls.append(args)
        if name.endswith("_to_rotation_matrix"):
            return token
        if name.endswith("_euler"):
            return (1, 2, 3)
        if name.endswith("_axis_angle"):
            return [axis_token, angle_token]
        return quaternion_token

    setattr(impl, name, spy)
    ext = E(**reads)
    assert len(calls) == 1
    if name.endswith("_to_rotation_matrix"):
        assert ext.rotation_matrix is token  # the returned array itself
        first = reads.get("euler") or reads.get("axis_angle") or reads.get("quaternion")
        if "euler" in reads:
            assert calls[0] == (1, 2, 3)
        elif "axis_angle" in reads:
            assert calls[0][0] is first[0] and calls[0][1] is first[1]
        else:
            assert calls[0] == (first,) and calls[0][0] is first
    else:
        assert calls[0] == (ext.rotation_matrix,) and calls[0][0] is ext.rotation_matrix
        if name.endswith("_euler"):
            attr = "tovrel_euler" if "tovrel" in name else "standard_euler"
            assert_bits(getattr(ext, attr), np.array([1, 2, 3]))  # np.array of what came back, ints stay ints
        elif name.endswith("_axis_angle"):
            assert ext.axis is axis_token and ext.angle is angle_token  # the items themselves
        else:
            assert ext.quaternion is quaternion_token  # the returned object itself
    delattr(impl, name)
    with pytest.raises(NameError) as info:
        E(**reads)
    assert info.value.args == (f"name '{name}' is not defined",)
    if skips is not None:
        E(**skips)  # a path that does not read the name does not notice


@pytest.fixture
def eye_euler():
    # an Euler conversion that needs no module name, so that the later
    # steps' lookups can be taken away
    return lambda *angles: np.eye(3)


def _order_scenarios(eye):
    no_array = types.SimpleNamespace(zeros=np.zeros)
    no_zeros = types.SimpleNamespace(array=np.array)
    return [
        # step 2: np, its array, rotation_matrix_to_tovrel_euler, then self.rotation_matrix
        ({"tovrel_euler_to_rotation_matrix": eye, "np": DELETE, "rotation_matrix_to_tovrel_euler": DELETE},
         {"euler": [1, 2, 3]}, NameError, "name 'np' is not defined"),
        ({"tovrel_euler_to_rotation_matrix": eye, "np": no_array, "rotation_matrix_to_tovrel_euler": DELETE},
         {"euler": [1, 2, 3]}, AttributeError, "'types.SimpleNamespace' object has no attribute 'array'"),
        ({"rotation_matrix_to_tovrel_euler": DELETE, "rotation_matrix_to_standard_euler": DELETE},
         {}, NameError, "name 'rotation_matrix_to_tovrel_euler' is not defined"),
        ({"rotation_matrix_to_standard_euler": DELETE, "rotation_matrix_to_axis_angle": DELETE},
         {}, NameError, "name 'rotation_matrix_to_standard_euler' is not defined"),
        ({"rotation_matrix_to_axis_angle": DELETE, "rotation_matrix_to_quaternion": DELETE},
         {}, NameError, "name 'rotation_matrix_to_axis_angle' is not defined"),
        ({"rotation_matrix_to_quaternion": DELETE}, {"translation": "bad"}, NameError,
         "name 'rotation_matrix_to_quaternion' is not defined"),
        # step 4 unpacks the pair by the interpreter's rules
        ({"rotation_matrix_to_axis_angle": lambda R: (1, 2, 3)}, {}, ValueError,
         "too many values to unpack (expected 2)"),
        ({"rotation_matrix_to_axis_angle": lambda R: [1]}, {}, ValueError,
         "not enough values to unpack (expected 2, got 1)"),
        ({"rotation_matrix_to_axis_angle": lambda R: 5}, {}, TypeError, "cannot unpack non-iterable int object"),
        # step 6 reads np.zeros only without a translation
        ({"rotation_matrix_to_tovrel_euler": lambda R: (0, 0, 0), "rotation_matrix_to_standard_euler": lambda R: (),
          "rotation_matrix_to_axis_angle": lambda R: (1, 2), "rotation_matrix_to_quaternion": lambda R: "q",
          "np": no_zeros},
         {"rotation_matrix": np.eye(3), "euler_type": "x"},
         AttributeError, "'types.SimpleNamespace' object has no attribute 'zeros'"),
        # step 1: the comparisons, then the lookup, then the spreading
        ({"standard_euler_to_rotation_matrix": DELETE}, {"euler": 5, "euler_type": "standard"}, NameError,
         "name 'standard_euler_to_rotation_matrix' is not defined"),
        ({"tovrel_euler_to_rotation_matrix": DELETE}, {"euler": 5, "euler_type": "bad"}, ValueError,
         EULER_TYPE_ERROR),
        # step 1c: the pair is unpacked before the conversion is looked up
        ({"axis_angle_to_rotation_matrix": DELETE}, {"axis_angle": 0.5}, TypeError,
         "cannot unpack non-iterable float object"),
        ({"axis_angle_to_rotation_matrix": DELETE}, {"axis_angle": ([0, 0, 1], 0.5)}, NameError,
         "name 'axis_angle_to_rotation_matrix' is not defined"),
        ({"np": DELETE}, {"rotation_matrix": "never converted"}, NameError, "name 'np' is not defined"),
    ]


@both
@pytest.mark.parametrize("index", range(len(_order_scenarios(None))))
def test_lookups_in_step_order(impl, namespaces, eye_euler, index):
    changes, kwargs, exc, message = _order_scenarios(eye_euler)[index]
    E = impl.ExtrinsicParam
    rebind(impl, changes)
    with pytest.raises(exc) as info:
        E(**kwargs)
    assert type(info.value) is exc and str(info.value) == message


@module_only
@pytest.mark.parametrize("index", range(len(_order_scenarios(None))))
def test_lookups_in_step_order_match_reference(namespaces, eye_euler, index):
    changes, kwargs, _, _ = _order_scenarios(eye_euler)[index]
    classes = {impl: impl.ExtrinsicParam for impl in (T, pyref)}
    for impl in (T, pyref):
        rebind(impl, changes)
    # the state left behind by the failing step too
    assert construction_difference((), kwargs, subclass=lambda impl: classes[impl]) is None


@both
def test_normalize_angle_lookup(impl, namespaces, monkeypatch):
    ext = impl.ExtrinsicParam(euler=[0, 0, 180], euler_type="standard")
    fold = impl.normalize_angle
    log = []
    impl.np = RecordingModule(np, log)
    del impl.normalize_angle
    with pytest.raises(NameError) as info:
        ext.get_axis_angle_degrees()
    assert info.value.args == ("name 'normalize_angle' is not defined",)
    assert log == ["rad2deg"]  # the degrees were computed first
    seen = []

    def builtin_fold(angle):
        seen.append(angle)
        return "from builtins"

    monkeypatch.setattr(builtins, "normalize_angle", builtin_fold, raising=False)
    axis, angle = ext.get_axis_angle_degrees()
    assert axis is ext.axis and angle == "from builtins"
    assert_bits(seen[0], np.float64(180.0))
    impl.normalize_angle = lambda angle: "from the module"
    assert ext.get_axis_angle_degrees()[1] == "from the module"
    impl.normalize_angle = fold
    assert_bits(ext.get_axis_angle_degrees()[1], np.float64(180.0))


# ---------------------------------------------------------------------------
# Specialising call sites
#
# The interpreter rewrites hot call sites for Python functions so that they
# enter the function's code directly (on 3.13 also class calls whose
# __init__ is a Python function).  Each loop runs one call site thousands of
# times; every call must run the method's own body.
# ---------------------------------------------------------------------------

@module_only
def test_hot_construction_calls():
    E = T.ExtrinsicParam
    for _ in range(N):
        ext = E(None, [1, 2, 3], None, None, None, "tovrel")  # every parameter, positionally
        assert ext.translation[2] == 3.0 and ext.angle == 0.0
    expected = snapshot(E([0, 0, 90], [1, 0, 0], None, None, None, "standard"))
    for _ in range(N):
        assert difference(snapshot(E([0, 0, 90], [1, 0, 0], None, None, None, "standard")), expected) is None
    for _ in range(N):
        ext = E(euler=[0, 0, 90], translation=[1, 0, 0], euler_type="standard")
        assert ext.transform_point([1, 0, 0]).tolist() == [1.0, 1.0, 0.0]
    for _ in range(N):
        assert len(vars(E())) == 7
    for _ in range(N):
        assert E(None, [5, 6, 7]).translation.tolist() == [5.0, 6.0, 7.0]
    for _ in range(N):
        with pytest.raises(TypeError, match="positional arguments but 8 were given"):
            E(None, None, None, None, None, "tovrel", None)


@module_only
def test_hot_construction_of_subclasses():
    sets = []

    class Counting(T.ExtrinsicParam):
        def __setattr__(self, name, value):
            sets.append(name)
            super().__setattr__(name, value)

    class Plain(T.ExtrinsicParam):
        pass

    class Delegating(T.ExtrinsicParam):
        def __init__(self, translation):
            super().__init__(None, translation, None, None, None, "tovrel")

    for _ in range(N):
        Counting(None, [1, 2, 3], None, None, None, "tovrel")
    assert sets == ATTRIBUTE_ORDER * N
    for _ in range(N):
        ext = Plain(None, [1, 2, 3], None, None, None, "tovrel")
        assert type(ext) is Plain and ext.translation[0] == 1.0
    for _ in range(N):
        assert Delegating([4, 5, 6]).translation[2] == 6.0
    for _ in range(N):
        assert type(Plain.from_homogeneous_matrix(_H)) is Plain


@module_only
def test_hot_construction_sees_each_lookup():
    # A recording np sees the constructor's reads at every call.
    log = []
    E = T.ExtrinsicParam
    saved = T.np
    T.np = RecordingModule(np, log)
    try:
        E(None, [1, 2, 3], None, None, None, "tovrel")
        per_call = len(log)
        for _ in range(N):
            E(None, [1, 2, 3], None, None, None, "tovrel")
    finally:
        T.np = saved
    assert per_call > 0 and len(log) == per_call * (N + 1)


@module_only
def test_hot_method_calls():
    E = T.ExtrinsicParam
    ext = E(euler=[0, 0, 90], translation=[1, 0, 0], euler_type="standard")
    other = E(translation=[1, 2, 3])
    point = [1, 0, 0]
    for _ in range(N):
        assert ext.transform_point(point).tolist() == [1.0, 1.0, 0.0]
    for _ in range(N):
        assert E.transform_point(ext, point).tolist() == [1.0, 1.0, 0.0]
    bound = ext.inverse_transform_point
    for _ in range(N):
        assert bound([1, 1, 0])[0] == 1.0
    for _ in range(N):
        assert ext.get_quaternion() is ext.quaternion
    for _ in range(N):
        assert E.get_axis_angle(ext)[0] is ext.axis
    for _ in range(N):
        assert ext.get_axis_angle_degrees()[1] == 90.0
    for _ in range(N):
        assert ext.get_homogeneous_matrix()[0, 3] == 1.0
    for _ in range(N):
        assert type(ext.inverse()) is E
    for _ in range(N):
        assert (ext @ other).translation.tolist() == (ext.rotation_matrix @ [1, 2, 3] + [1, 0, 0]).tolist()
    for _ in range(N):
        assert type(E.from_homogeneous_matrix(_H)) is E and type(ext.from_homogeneous_matrix(_H)) is E
    for _ in range(N):
        assert repr(ext) == str(ext)
    for _ in range(N):
        with pytest.raises(TypeError) as info:
            ext.transform_point()
        assert str(info.value) == f"{opener('ExtrinsicParam.transform_point')}() missing 1 required positional " \
                                  "argument: 'point'"
    for _ in range(N):
        with pytest.raises(TypeError) as info:
            ext.get_quaternion(1)
        assert str(info.value) == f"{opener('ExtrinsicParam.get_quaternion')}() takes 1 positional argument " \
                                  "but 2 were given"


@module_only
def test_hot_methods_reached_in_other_ways():
    E = T.ExtrinsicParam

    class Sub(E):
        q = property(E.get_quaternion)
        moved = E.transform_point

    ext = Sub(quaternion=[0, 0, 1, 0], translation=[1, 2, 3])
    for _ in range(N):
        assert ext.q is ext.quaternion
    for _ in range(N):
        assert ext.moved([0, 0, 0]).tolist() == [1.0, 2.0, 3.0]
    getter = E.get_tovrel_euler
    for _ in range(N):
        assert getter(ext) is ext.tovrel_euler
    for _ in range(N):
        assert ext.__matmul__(ext).translation.shape == (3,)


# ---------------------------------------------------------------------------
# Arguments are left alone, results are new
# ---------------------------------------------------------------------------

@both
def test_caller_arrays_are_copied_and_left_unchanged(impl):
    E = impl.ExtrinsicParam
    R, t = _R30.copy(), np.array([1.0, 2.0, 3.0])
    euler, q, axis = np.array([10.0, 20.0, 30.0]), np.array([0.1, 0.2, 0.3, 0.9]), np.array([0.0, 0.0, 2.0])
    originals = copy.deepcopy((R, t, euler, q, axis))
    exts = [E(rotation_matrix=R, translation=t), E(euler=euler, translation=t), E(quaternion=q),
            E(axis_angle=(axis, 0.5)), E.from_homogeneous_matrix(_H)]
    assert difference((R, t, euler, q, axis), originals) is None
    for ext in exts:
        for value in vars(ext).values():
            if isinstance(value, np.ndarray):
                assert all(value is not a and not np.shares_memory(value, a) for a in (R, t, euler, q, axis, _H))
    before = snapshot(exts[0])
    R[:] = 0.0
    t[:] = 0.0
    assert difference(snapshot(exts[0]), before) is None


@both
def test_results_are_new_and_operands_unchanged(impl):
    E = impl.ExtrinsicParam
    a, b = E(euler=[10, 20, 30], translation=[1, 2, 3]), E(quaternion=[0.1, 0.2, 0.3, 0.9], translation=[-1, 0, 1])
    before = snapshot(a), snapshot(b)
    results = [a @ b, b @ a, a.inverse(), a @ a]
    assert difference((snapshot(a), snapshot(b)), before) is None
    arrays = [v for x in (a, b) for v in vars(x).values() if isinstance(v, np.ndarray)]
    for r in results:
        for v in vars(r).values():
            if isinstance(v, np.ndarray):
                assert not any(np.shares_memory(v, x) for x in arrays)
    p = np.array([1.0, 2.0, 3.0])
    for out in (a.transform_point(p), a.inverse_transform_point(p), a.get_homogeneous_matrix()):
        assert not any(np.shares_memory(out, x) for x in arrays + [p])
    assert p.tolist() == [1.0, 2.0, 3.0]


# ---------------------------------------------------------------------------
# Pickling and other processes
# ---------------------------------------------------------------------------

PICKLE_KWARGS = [
    {}, {"euler": [10, 20, 30], "translation": [1, 2, 3]}, {"axis_angle": ([1, 2, 3], np.pi)},
    {"rotation_matrix": 2 * np.eye(3), "translation": [-0.0, NAN, 1e300]},
]


@module_only
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_instances_survive_pickling(protocol):
    for kwargs in PICKLE_KWARGS:
        ext = T.ExtrinsicParam(**kwargs)
        ext.extra = ("user", 1)
        data = pickle.dumps(ext, protocol)
        assert T.__name__.encode() in data
        back = pickle.loads(data)
        assert type(back) is T.ExtrinsicParam and back is not ext
        assert difference(snapshot(back), snapshot(ext)) is None
        assert all(v is not w for v, w in zip(vars(back).values(), vars(ext).values()) if isinstance(v, np.ndarray))
    for clone in (copy.copy(ext), copy.deepcopy(ext)):
        assert type(clone) is T.ExtrinsicParam and difference(snapshot(clone), snapshot(ext)) is None


@module_only
def test_class_and_functions_pickle_by_reference():
    E = T.ExtrinsicParam
    for obj in [E, E.__init__, E.transform_point, E.get_axis_angle_degrees, T.normalize_angle,
                T.tovrel_euler_to_rotation_matrix, T.axis_angle_to_standard_euler]:
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(obj, protocol)) is obj
    assert pickle.loads(pickle.dumps(E.from_homogeneous_matrix)) == E.from_homogeneous_matrix
    ext = E(euler=[0, 0, 90], translation=[1, 0, 0], euler_type="standard")
    bound = pickle.loads(pickle.dumps(ext.transform_point))
    assert type(bound.__self__) is E and bound.__func__ is E.transform_point
    assert_bits(bound([1, 0, 0]), f64(1, 1, 0))


@module_only
def test_instances_and_functions_in_a_pool_of_new_interpreters():
    E = T.ExtrinsicParam
    exts = [E(euler=[10 * i, 5, -20], translation=[i, 2 * i, 3], euler_type=("tovrel", "standard")[i % 2])
            for i in range(6)]
    points = [[1, 2, 3], (0.5, -1, 4), np.array([7.0, 8.0, 9.0])]
    jobs = [(e, p) for e in exts for p in points]
    # "spawn": the workers start from nothing, so the class, its methods and
    # the instances must all come through pickling
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        transformed = pool.starmap(E.transform_point, jobs)
        composed = pool.starmap(E.__matmul__, [(a, b) for a, b in zip(exts, exts[1:])])
        built = pool.map(E, [[1, 2, 3], [0, 0, 190]])
        folded = pool.map(T.normalize_angle, [190, 370.0, -181])
    for (e, p), out in zip(jobs, transformed):
        assert_bits(out, e.transform_point(p))
    for (a, b), c in zip(zip(exts, exts[1:]), composed):
        assert type(c) is E and difference(snapshot(c), snapshot(a @ b)) is None
    for euler, ext in zip([[1, 2, 3], [0, 0, 190]], built):
        assert type(ext) is E and difference(snapshot(ext), snapshot(E(euler))) is None
    assert folded == [-170, 10.0, 179]


# ---------------------------------------------------------------------------
# Reference counts and memory
# ---------------------------------------------------------------------------

def _leak_cases():
    E = T.ExtrinsicParam
    ext = E(euler=[10, 20, 30], translation=[1, 2, 3])
    other = E(quaternion=[0.1, 0.2, 0.3, 0.9], translation=[3, 2, 1])
    half = E(euler=[0, 0, 180], euler_type="standard")
    stripped = E()
    del stripped.translation
    return [
        (E, (), {}, None),
        (E, ([10, 20, 30], [1, 2, 3]), {}, None),
        (E, (None, [1, 2, 3], None, None, None, "tovrel"), {}, None),
        (E, (), {"euler": (10, 20, 30), "euler_type": "standard"}, None),
        (E, (), {"euler": np.array([10.0, 90.0, 30.0])}, None),
        (lambda: E(euler=(v for v in (1, 2, 3))), (), {}, None),
        (E, (), {"rotation_matrix": _R30, "translation": np.array([1.0, 2.0, 3.0])}, None),
        (E, (), {"rotation_matrix": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}, None),
        (E, (), {"axis_angle": ([0, 0, 1], 0.5)}, None),
        (E, (), {"axis_angle": ([1, 0, 0], np.pi)}, None),
        (E, (), {"quaternion": [1, 2, 3, 4]}, None),
        (E, (), {"euler": [0, 0, 0], "euler_type": "x"}, ValueError),
        (E, (), {"euler": 5}, TypeError),
        (E, (), {"euler": np.float64(1.0)}, TypeError),
        (E, (), {"euler": []}, TypeError),
        (E, (), {"euler": [1, 2, 3], "euler_type": Probe([], {"tovrel": RuntimeError("eq")})}, RuntimeError),
        (E, (), {"axis_angle": 0.5}, TypeError),
        (E, (), {"axis_angle": ([0, 0, 1],)}, ValueError),
        (E, (), {"axis_angle": ([0, 0, 1], 0.5, 1)}, ValueError),
        (E, (), {"rotation_matrix": np.zeros((2, 2))}, IndexError),
        (E, (), {"rotation_matrix": np.eye(3), "translation": "abc"}, ValueError),
        (E, (), {"quaternion": [1, 2, 3]}, ValueError),
        (E.from_homogeneous_matrix, (_H,), {}, None),
        (E.from_homogeneous_matrix, (np.zeros((3, 4)),), {}, ValueError),
        (E.from_homogeneous_matrix, (np.diag([1.0, 1.0, 1.0, 2.0]),), {}, ValueError),
        (ext.__matmul__, (other,), {}, None),
        (operator_matmul, (ext, other), {}, None),
        (operator_matmul, (ext, np.eye(3)), {}, AttributeError),
        (ext.inverse, (), {}, None),
        (ext.transform_point, ([1, 2, 3],), {}, None),
        (ext.transform_point, ([1, 2],), {}, ValueError),
        (E.transform_point, (stripped, [1, 2, 3]), {}, AttributeError),
        (ext.inverse_transform_point, (np.array([1.0, 2.0, 3.0]),), {}, None),
        (ext.inverse_transform_point, ("abc",), {}, ValueError),
        (ext.get_homogeneous_matrix, (), {}, None),
        (stripped.get_homogeneous_matrix, (), {}, AttributeError),
        (ext.get_axis_angle, (), {}, None),
        (half.get_axis_angle_degrees, (), {}, None),
        (E.get_axis_angle_degrees, (object(),), {}, AttributeError),
        (ext.get_quaternion, (), {}, None),
        (ext.get_tovrel_euler, (), {}, None),
        (ext.get_standard_euler, (), {}, None),
        (ext.__repr__, (), {}, None),
        (stripped.__repr__, (), {}, AttributeError),
    ]


def operator_matmul(a, b):
    return a @ b


@module_only
@pytest.mark.parametrize("index", range(len(_leak_cases()) if HAVE_CLASS else 1))
def test_no_leak(no_leak, index):
    func, args, kwargs, expect = _leak_cases()[index]
    no_leak(func, *args, expect=expect, **kwargs)


@module_only
def test_no_leak_with_missing_names_and_warnings(no_leak, namespace):
    ext = T.ExtrinsicParam(euler=[10, 20, 30], translation=[1, 2, 3])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        no_leak(T.ExtrinsicParam, quaternion=[0, 0, 0, 0])
        no_leak(T.ExtrinsicParam, axis_angle=([0, 0, 0], 0.5))
    del T.normalize_angle
    no_leak(ext.get_axis_angle_degrees, expect=NameError)
    del T.rotation_matrix_to_quaternion
    no_leak(T.ExtrinsicParam, euler=[1, 2, 3], expect=NameError)
    E = T.ExtrinsicParam
    del T.ExtrinsicParam
    no_leak(ext.inverse, expect=NameError)
    no_leak(ext.__matmul__, ext, expect=NameError)
    del T.np
    no_leak(ext.transform_point, [1, 2, 3], expect=NameError)
    no_leak(E.from_homogeneous_matrix, _H, expect=NameError)
    no_leak(E, expect=NameError)
