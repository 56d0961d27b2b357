"""Rotation functions of TovrelFrameKit: angle normalisation, both Euler
conventions, quaternions, axis-angle pairs and the composed conversions.

Most checks compare the extension with the plain-Python steps in pyref.py,
bit for bit: result types, dtypes, shapes, every bit of every value (sign of
zero and NaN included), the warnings NumPy issues and the exceptions raised.
The rest pin down values, branch choices and late binding directly.
"""

import builtins
import copy
import itertools
import math
import operator
import types
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import TovrelFrameKit as T
import pyref

SQRT_HALF = math.sqrt(0.5)

EULER_INPUT = [
    "tovrel_euler_to_rotation_matrix",
    "standard_euler_to_rotation_matrix",
    "tovrel_euler_to_quaternion",
    "tovrel_euler_to_axis_angle",
    "standard_euler_to_quaternion",
    "standard_euler_to_axis_angle",
]
MATRIX_INPUT = [
    "rotation_matrix_to_tovrel_euler",
    "rotation_matrix_to_standard_euler",
    "rotation_matrix_to_quaternion",
    "rotation_matrix_to_axis_angle",
]
QUATERNION_INPUT = [
    "quaternion_to_rotation_matrix",
    "quaternion_to_tovrel_euler",
    "quaternion_to_standard_euler",
]
AXIS_ANGLE_INPUT = [
    "axis_angle_to_rotation_matrix",
    "axis_angle_to_tovrel_euler",
    "axis_angle_to_standard_euler",
]

# composed function -> (first callee, second callee)
COMPOSED = {
    "tovrel_euler_to_quaternion": ("tovrel_euler_to_rotation_matrix", "rotation_matrix_to_quaternion"),
    "quaternion_to_tovrel_euler": ("quaternion_to_rotation_matrix", "rotation_matrix_to_tovrel_euler"),
    "tovrel_euler_to_axis_angle": ("tovrel_euler_to_rotation_matrix", "rotation_matrix_to_axis_angle"),
    "axis_angle_to_tovrel_euler": ("axis_angle_to_rotation_matrix", "rotation_matrix_to_tovrel_euler"),
    "standard_euler_to_quaternion": ("standard_euler_to_rotation_matrix", "rotation_matrix_to_quaternion"),
    "quaternion_to_standard_euler": ("quaternion_to_rotation_matrix", "rotation_matrix_to_standard_euler"),
    "standard_euler_to_axis_angle": ("standard_euler_to_rotation_matrix", "rotation_matrix_to_axis_angle"),
    "axis_angle_to_standard_euler": ("axis_angle_to_rotation_matrix", "rotation_matrix_to_standard_euler"),
}

# A typical argument list for each conversion (used by the late-binding and
# ownership checks).
SAMPLE_ARGS = {
    "tovrel_euler_to_quaternion": (10, 20, 30),
    "tovrel_euler_to_axis_angle": (10, 20, 30),
    "standard_euler_to_quaternion": (10, 20, 30),
    "standard_euler_to_axis_angle": (10, 20, 30),
    "quaternion_to_tovrel_euler": ([0.1, 0.2, 0.3, 0.9],),
    "quaternion_to_standard_euler": ([0.1, 0.2, 0.3, 0.9],),
    "axis_angle_to_tovrel_euler": ([1, 2, 3], 0.7),
    "axis_angle_to_standard_euler": ([1, 2, 3], 0.7),
}


# ---------------------------------------------------------------------------
# Comparison helpers
# ---------------------------------------------------------------------------

def difference(a, b, where="result"):
    """None when a and b are the same in type, shape, dtype and every bit,
    else a text saying where they differ."""
    if type(a) is not type(b):
        return f"{where}: type {type(a).__name__} vs {type(b).__name__} ({a!r} vs {b!r})"
    if isinstance(a, (tuple, list)):
        if len(a) != len(b):
            return f"{where}: length {len(a)} vs {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            d = difference(x, y, f"{where}[{i}]")
            if d:
                return d
        return None
    if isinstance(a, np.ndarray):
        if a.dtype != b.dtype:
            return f"{where}: dtype {a.dtype} vs {b.dtype}"
        if a.shape != b.shape:
            return f"{where}: shape {a.shape} vs {b.shape}"
        if a.dtype.kind in "fc":
            equal = np.array_equal(a, b, equal_nan=True) and a.tobytes() == b.tobytes()
        else:
            equal = a.tobytes() == b.tobytes()
        return None if equal else f"{where}: values {a!r} vs {b!r} (bits differ)"
    if isinstance(a, np.generic):
        if a.dtype != b.dtype:
            return f"{where}: dtype {a.dtype} vs {b.dtype}"
        return None if a.tobytes() == b.tobytes() else f"{where}: {a!r} vs {b!r} (bits differ)"
    if isinstance(a, float):
        same = (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
        return None if same else f"{where}: {a!r} vs {b!r}"
    return None if a == b else f"{where}: {a!r} vs {b!r}"


def run(func, args=(), kwargs=None):
    """Call func and record what it returned or raised and every warning."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = func(*args, **(kwargs or {}))
        except Exception as exc:  # noqa: BLE001 - the exception is the outcome
            outcome = ("raised", type(exc), str(exc), exc.args)
        else:
            outcome = ("returned", result)
    return outcome, [(w.category, str(w.message)) for w in caught]


def outcome_difference(got, want):
    (g, g_warn), (w, w_warn) = got, want
    if g[0] != w[0]:
        return f"module {g[0]} {g[1:]!r}, reference {w[0]} {w[1:]!r}"
    if g[0] == "raised":
        if g[1:] != w[1:]:
            return f"exception {g[1].__name__}({g[2]!r}) vs {w[1].__name__}({w[2]!r})"
    else:
        d = difference(g[1], w[1])
        if d:
            return d
    if g_warn != w_warn:
        return f"warnings {g_warn!r} vs {w_warn!r}"
    return None


def compare(name, args=(), kwargs=None):
    """Run the module's and pyref's function on equal fresh copies of the
    arguments; None when both behave identically."""
    got = run(getattr(T, name), copy.deepcopy(args), copy.deepcopy(kwargs))
    want = run(getattr(pyref, name), copy.deepcopy(args), copy.deepcopy(kwargs))
    return outcome_difference(got, want)


def assert_all_match(name, cases):
    problems = []
    for args, kwargs in cases:
        d = compare(name, args, kwargs)
        if d:
            problems.append(f"{name}(*{args!r}, **{kwargs!r}): {d}")
    assert not problems, "\n".join(problems[:8]) + f"\n... {len(problems)} of {len(cases)} inputs differ"


def assert_bits(actual, expected):
    d = difference(actual, expected)
    assert d is None, d


def f64(*values):
    return tuple(np.float64(v) for v in values)


def signbits(values):
    return tuple(bool(np.signbit(v)) for v in values)


def mat(rows, dtype=float):
    return np.array(rows, dtype=dtype)


# ---------------------------------------------------------------------------
# Input tables
# ---------------------------------------------------------------------------

ROLLS = [0, 10, -170.5, 400]
PITCHES = [0, 20, -45.5, 90, -90, 90.0, -90.0, 120, -135, 270, 89.99999, -89.9999999]
YAWS = [0, 30, -150.25, 181, -725]

EULER_GRID = [((r, p, y), {}) for r, p, y in itertools.product(ROLLS, PITCHES, YAWS)]

EULER_TYPES = [
    ((10, 20, 30), {}),
    ((10.0, 20.0, 30.0), {}),
    ((np.float64(10), np.float32(20.5), np.int64(30)), {}),
    ((np.int32(-100), np.float16(45), 3), {}),
    ((np.float32(90), np.float32(-90), np.float32(180)), {}),
    ((True, False, 1), {}),
    ((np.array(10.0), np.array(90), 30), {}),
    ((), {"yaw": 30, "roll": 10, "pitch": 20}),
    ((10,), {"yaw": -90.0, "pitch": 90}),
]

NAN, INF = float("nan"), float("inf")
EULER_EDGE = [
    ((NAN, 20, 30), {}),
    ((10, NAN, 30), {}),
    ((10, 20, np.nan), {}),
    ((NAN, 90, NAN), {}),
    ((INF, 20, 30), {}),
    ((10, -INF, 30), {}),
    ((-0.0, -0.0, -0.0), {}),
    ((1e-300, 90 - 5e-5, 1e-300), {}),
    ((0, 90 - 6e-5, 0), {}),
    ((0, -90 + 5e-5, 0), {}),
    ((1e6 + 0.5, -1e5, 3e7), {}),
]

EULER_ERRORS = [
    (("a", 0, 0), {}),
    ((0, 0, "a"), {}),
    ((None, 0, 0), {}),
    ((0, None, 0), {}),
    (([10], 0, 0), {}),
    ((0, 0, np.array([30.0])), {}),
    ((0, 0, 1j), {}),
    ((0, 0), {}),
    ((0, 0, 0, 0), {}),
    ((0, 0), {"roll": 1}),
]


def _matrices_from_angles():
    out = []
    for (r, p, y), _ in EULER_GRID:
        out.append(((pyref.standard_euler_to_rotation_matrix(r, p, y),), {}))
        out.append(((pyref.tovrel_euler_to_rotation_matrix(r, p, y),), {}))
    rng = np.random.default_rng(20240601)
    for _ in range(40):
        q = rng.normal(size=4)
        out.append(((pyref.quaternion_to_rotation_matrix(q),), {}))
    for _ in range(20):  # not orthonormal at all
        out.append(((rng.normal(size=(3, 3)),), {}))
    return out


MATRICES_FROM_ANGLES = _matrices_from_angles()

_ortho = pyref.standard_euler_to_rotation_matrix(10, 20, 30)
_homog = np.eye(4)
_homog[:3, :3] = _ortho
_homog[:3, 3] = [5.0, -6.0, 7.0]
_perm = mat([[0, 0, 1], [1, 0, 0], [0, 1, 0]])
_bigger = np.arange(25, dtype=float).reshape(5, 5)
_near_half_turn = pyref.axis_angle_to_rotation_matrix([1, 2, 3], np.pi - 3e-8)

MATRIX_EDGE = [((m,), {}) for m in [
    np.eye(3),
    2 * np.eye(3),
    np.zeros((3, 3)),
    -np.eye(3),
    np.diag([1.0, -1.0, -1.0]),
    np.diag([-1.0, 1.0, -1.0]),
    np.diag([-1.0, -1.0, 1.0]),
    np.diag([0.0, 0.0, -1.0]),
    np.diag([0.0, -1.0, 0.0]),
    np.diag([-1.0, 0.0, 0.0]),
    np.diag([-1.0, -1.0, -1.0]),
    _perm,
    _perm.T,
    mat([[0, -1, 0], [1, 0, 0], [0, 0, 1]]),
    mat([[0, 1, 0], [1, 0, 0], [0, 0, -1]]),
    mat([[1, -0.0, 0], [0.0, 1, -0.0], [-0.0, 0, 1]]),
    mat([[0, -0.0, 1], [-0.0, 1, 0], [-1, 0, 0]]),
    mat([[0, 0, -1], [0, 1, 0], [1, 0, 0]]),
    mat([[1e-06, 0, 1], [0, 1, -0.5], [0, 0, 0.5]]),
    mat([[5e-07, 0, 1], [0, 1, -0.5], [0, 0, 0.5]]),
    mat([[1e-06, 0, 0], [0, 1, 0], [-1, 0.5, 0.5]]),
    mat([[0, 0, 0], [5e-07, 1, 0], [-1, 0.5, 0.5]]),
    mat([[0, 0, 0], [0, 1, 0], [NAN, 0, 0]]),
    mat([[NAN, 0, 0], [0, 1, 0], [0, 0, 1]]),
    np.full((3, 3), NAN),
    mat([[1, 0, 0], [0, 1, 0], [0, 0, INF]]),
    1.0000001 * np.eye(3),
    _near_half_turn,
    np.diag([1.0, -1.0, -1.0 - 1e-15]),
    np.eye(3, dtype=int),
    np.eye(3, dtype=np.float32),
    _ortho.astype(np.float32),
    np.asfortranarray(_ortho),
    _bigger[1:4, 1:4],
    _bigger[::2, ::2],
    _homog,
    np.eye(4),
    np.array([[0, 0, 1, 0], [1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1.0]]),
]]

MATRIX_ODD = [((m,), {}) for m in [
    [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    [[0, -1, 0], [1, 0, 0], [0, 0, 1]],
    [[-1, 0, 0], [0, -1, 0], [0, 0, 1]],
    np.zeros((2, 2)),
    np.eye(2),
    np.zeros((3, 2)),
    np.zeros(3),
    np.zeros((3, 3, 3)),
    5,
    None,
    "abc",
]] + [((), {"R": np.eye(3)}), ((), {})]

_rng = np.random.default_rng(7)
QUATERNION_VALUES = [((q,), {}) for q in [
    [0, 0, 0, 1],
    [0, 0, 0, -1],
    [0, 0, 0, 2],
    (1, 0, 0, 0),
    [0.5, 0.5, 0.5, 0.5],
    [-0.1, 0.2, -0.3, 0.9],
    [1, 2, 3, 4],
    [-1, -2, -3, -4],
    np.array([0.1, 0.2, 0.3, 0.9]),
    np.array([0.1, 0.2, 0.3, 0.9], dtype=np.float32),
    np.array([1, 2, 3, 4], dtype=np.int64),
    [np.float64(0.3), np.float32(0.1), 1, True],
    [SQRT_HALF, 0, SQRT_HALF, 0],
    [0.5, 0.5, -0.5, 0.5],
    [1e-200, 1e-200, 0, 1e-200],
    [1e200, 0, 0, 1e200],
    [0, 0, 0, 0],
    [NAN, 0, 0, 1],
    [INF, 0, 0, 1],
    np.arange(8.0).reshape(4, 2),
    [[1, 2], [3, 4], [5, 6], [7, 8]],
    np.arange(1.0, 5.0).reshape(4, 1),
    *[_rng.normal(size=4) * s for s in (1.0, 0.01, 100.0)],
    *[list(_rng.normal(size=4)) for _ in range(10)],
]]

QUATERNION_ERRORS = [((q,), {}) for q in [
    [1, 2, 3],
    [1, 2, 3, 4, 5],
    [],
    [1],
    5,
    np.float64(2.0),
    None,
    "abcd",
    ["a", 1, 2, 3],
    [[1, 2], [3]],
    iter([1, 2, 3, 4]),
    np.zeros((3, 4)),
]] + [((), {"q": [0, 0, 0, 1]}), ((), {"quaternion": [0, 0, 0, 1]})]

AXIS_ANGLE_VALUES = [((axis, angle), {}) for axis, angle in [
    ([0, 0, 1], np.pi / 2),
    ((1, 0, 0), np.pi / 2),
    ([0, 0, 2], np.pi / 2),
    (np.array([0.0, 0.0, 1.0]), np.pi / 2),
    ([1, 2, 3], 0.7),
    ([1, 2, 3], -0.7),
    ([1, 2, 3], 2 * np.pi - 0.7),
    ([1, 2, 3], 0),
    ([1, 2, 3], 0.0),
    ([1, 2, 3], 1e-9),
    ([1, 2, 3], np.pi),
    ([-1, 0, 0], np.pi),
    ([1, 1, 0], np.pi),
    ([1, 2, 3], 10),
    ([1, 2, 3], np.float32(0.7)),
    ([1, 2, 3], np.int64(2)),
    ([1, 2, 3], True),
    ([1, 2, 3, 4], 0.7),
    (np.array([1, 2, 3], dtype=np.float32), 0.7),
    ([np.float64(1), np.int32(2), 3.5], 0.7),
    ([1e-200, 0, 0], 0.5),
    ([0, 0, 0], 0.5),
    ([0, 0, 0], 0),
    ([NAN, 0, 1], 0.5),
    ([0, 0, 1], NAN),
    ([0, 0, 1], INF),
    ([-0.0, -0.0, 1], -0.0),
    *[(list(_rng.normal(size=3)), float(_rng.uniform(-7, 7))) for _ in range(12)],
]] + [((), {"angle": 0.5, "axis": [0, 1, 0]})]

AXIS_ANGLE_ERRORS = [((axis, angle), {}) for axis, angle in [
    ([1, 0], 0.5),
    ([], 0.5),
    (5, 0.5),
    (None, 0.5),
    ("abc", 0.5),
    ([1, "a", 0], 0.5),
    ([0, 0, 1], "a"),
    ([0, 0, 1], None),
    ([0, 0, 1], np.array([0.1, 0.2])),
    ([[1, 0, 0], [0, 1, 0]], 0.5),
]] + [(([0, 0, 1],), {}), ((), {"axis": [0, 0, 1]}), (([0, 0, 1], 0.5, 1), {})]

NORMALIZE_VALUES = [((a,), {}) for a in [
    0, 180, -180, 181, -181, 540, -540, 541, 720, -720, 900, 10 ** 6,
    180.0, 180.5, -180.5, 1e6 + 0.25, -3e5, -0.0, NAN,
    np.float64(190.0), np.float64(-1e4), np.float32(190.5), np.int64(725), np.int8(100),
    True, False,
    np.array(190.0), np.array([190.0]),
    np.array([1.0, 2.0]),
    "a", None,
]]

TABLES = {
    "euler_grid": EULER_GRID,
    "euler_types": EULER_TYPES,
    "euler_edge": EULER_EDGE,
    "euler_errors": EULER_ERRORS,
    "matrices_from_angles": MATRICES_FROM_ANGLES,
    "matrix_edge": MATRIX_EDGE,
    "matrix_odd": MATRIX_ODD,
    "quaternion_values": QUATERNION_VALUES,
    "quaternion_errors": QUATERNION_ERRORS,
    "axis_angle_values": AXIS_ANGLE_VALUES,
    "axis_angle_errors": AXIS_ANGLE_ERRORS,
    "normalize_values": NORMALIZE_VALUES,
}

COMPARISONS = (
    [(n, t) for n in EULER_INPUT for t in ("euler_grid", "euler_types", "euler_edge", "euler_errors")]
    + [(n, t) for n in MATRIX_INPUT for t in ("matrices_from_angles", "matrix_edge", "matrix_odd")]
    + [(n, t) for n in QUATERNION_INPUT for t in ("quaternion_values", "quaternion_errors")]
    + [(n, t) for n in AXIS_ANGLE_INPUT for t in ("axis_angle_values", "axis_angle_errors")]
    + [("normalize_angle", "normalize_values")]
)


@pytest.mark.parametrize("name, table", COMPARISONS, ids=[f"{n}-{t}" for n, t in COMPARISONS])
def test_matches_reference_bit_for_bit(name, table):
    assert_all_match(name, TABLES[table])


def test_reference_tables_cover_warnings_and_errors():
    # The tables above are only worth something if they reach NumPy's
    # warnings and the error paths; make sure they do.
    (outcome, warned) = run(pyref.quaternion_to_rotation_matrix, ([0, 0, 0, 0],))
    assert outcome[0] == "returned" and warned == [(RuntimeWarning, "invalid value encountered in divide")]
    (outcome, warned) = run(pyref.tovrel_euler_to_rotation_matrix, (INF, 0, 0))
    assert outcome[0] == "returned" and {c for c, _ in warned} == {RuntimeWarning}
    raised = [run(pyref.quaternion_to_rotation_matrix, a)[0][0] for a, _ in QUATERNION_ERRORS[:-2]]
    assert raised == ["raised"] * len(raised)


# ---------------------------------------------------------------------------
# Angle normalisation
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("angle, expected", [
    (181, -179), (-181, 179), (540, 180), (-540, -180), (541, -179),
    (720, 0), (-720, 0), (900, 180), (180.5, -179.5), (-180.5, 179.5),
])
def test_normalize_angle_folds_by_whole_turns(angle, expected):
    result = T.normalize_angle(angle)
    assert type(result) is type(angle) and result == expected


@pytest.mark.parametrize("angle", [180, -180, 180.0, -0.0, NAN, True, 12.5, np.float64(-180.0)])
def test_normalize_angle_returns_in_range_argument_itself(angle):
    assert T.normalize_angle(angle) is angle


def test_normalize_angle_numpy_arguments():
    result = T.normalize_angle(np.float64(190.0))
    assert type(result) is np.float64 and result == -170.0
    arr = np.array([190.0])
    assert T.normalize_angle(arr) is arr and arr[0] == -170.0  # folded in place
    pair = np.array([190.0, 0.0])
    with pytest.raises(ValueError):
        T.normalize_angle(pair)
    assert pair.tolist() == [190.0, 0.0]


@pytest.mark.parametrize("angle, type_name", [("a", "str"), (None, "NoneType")])
def test_normalize_angle_rejects_non_numbers(angle, type_name):
    with pytest.raises(TypeError, match=rf"^'>' not supported between instances of '{type_name}' and 'int'$"):
        T.normalize_angle(angle)


# ---------------------------------------------------------------------------
# Euler conventions
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("to_matrix", ["tovrel_euler_to_rotation_matrix", "standard_euler_to_rotation_matrix"])
def test_euler_zero_is_identity(to_matrix):
    f = getattr(T, to_matrix)
    for args in [(0, 0, 0), (0.0, 0.0, 0.0), (np.float64(0), 0, np.int64(0))]:
        R = f(*args)
        assert type(R) is np.ndarray and R.dtype == np.float64 and R.shape == (3, 3)
        assert np.array_equal(R, np.eye(3))
    assert T.standard_euler_to_rotation_matrix(10, 20, 30).tobytes() == \
        T.standard_euler_to_rotation_matrix(10.0, 20.0, 30.0).tobytes()


def test_yaw_turns_opposite_ways_in_the_two_conventions():
    np.testing.assert_allclose(T.tovrel_euler_to_rotation_matrix(0, 0, 90), [[0, 1, 0], [-1, 0, 0], [0, 0, 1]],
                               atol=1e-15)
    np.testing.assert_allclose(T.standard_euler_to_rotation_matrix(0, 0, 90), [[0, -1, 0], [1, 0, 0], [0, 0, 1]],
                               atol=1e-15)
    for name in ("rotation_matrix_to_tovrel_euler", "rotation_matrix_to_standard_euler"):
        f = getattr(T, name)
        to_matrix = getattr(T, name.replace("rotation_matrix_to_", "") + "_to_rotation_matrix")
        np.testing.assert_allclose(f(to_matrix(0, 0, 90)), (0, 0, 90), atol=1e-12)


def test_tovrel_matrix_is_transpose_of_standard():
    for r, p, y in [(10, 20, 30), (-170.5, 89, 400), (33, -120, -45)]:
        np.testing.assert_allclose(T.tovrel_euler_to_rotation_matrix(r, p, y),
                                   T.standard_euler_to_rotation_matrix(r, p, y).T, atol=1e-15)


@pytest.mark.parametrize("name", ["rotation_matrix_to_tovrel_euler", "rotation_matrix_to_standard_euler"])
def test_identity_gives_exact_signed_zeros(name):
    result = getattr(T, name)(np.eye(3))
    assert_bits(result, f64(0.0, -0.0, 0.0))


@pytest.mark.parametrize("convention", ["tovrel", "standard"])
@pytest.mark.parametrize("angles, expected", [
    ((10, 20, 30), (10, 20, 30)),
    ((10, 120, 30), (-170, 60, -150)),
    ((-30, -60, 170), (-30, -60, 170)),
    ((200, 0, -200), (-160, 0, 160)),
])
def test_euler_round_trip_ordinary(convention, angles, expected):
    to_matrix = getattr(T, f"{convention}_euler_to_rotation_matrix")
    from_matrix = getattr(T, f"rotation_matrix_to_{convention}_euler")
    result = from_matrix(to_matrix(*angles))
    assert type(result) is tuple and all(type(v) is np.float64 for v in result)
    np.testing.assert_allclose(result, expected, atol=1e-12)


@pytest.mark.parametrize("convention, angles, expected, signs", [
    # tovrel: the yaw is dropped, the roll carries the whole vertical turn
    ("tovrel", (10, 90, 30), (-20, 90, 0.0), (True, False, True)),
    ("tovrel", (10, -90, 30), (40, -90, 0.0), (False, True, True)),
    # standard: the roll is +0.0, the yaw carries the whole vertical turn,
    # with the same formula for both signs of the pitch
    ("standard", (10, 90, 30), (0.0, 90, 20), (False, False, False)),
    ("standard", (10, -90, 30), (0.0, -90, 40), (False, True, False)),
    ("standard", (0, -90, 40), (0.0, -90, 40), (False, True, False)),
    ("standard", (0, -90, -40), (0.0, -90, -40), (False, True, True)),
    ("standard", (170, 90, -170), (0.0, 90, 20), (False, False, False)),
])
def test_euler_round_trip_at_vertical_pitch(convention, angles, expected, signs):
    to_matrix = getattr(T, f"{convention}_euler_to_rotation_matrix")
    from_matrix = getattr(T, f"rotation_matrix_to_{convention}_euler")
    R = to_matrix(*angles)
    result = from_matrix(R)
    assert all(type(v) is np.float64 for v in result)
    np.testing.assert_allclose(result, expected, atol=1e-12)
    assert signbits(result) == signs
    # the triple returned rebuilds the matrix it came from
    np.testing.assert_allclose(to_matrix(*result), R, atol=1e-15)


def test_standard_singular_roll_is_exact_positive_zero_and_yaw_uses_minus_r01():
    # An exactly vertical matrix for each sign of the pitch.
    up = mat([[0, -0.5, -SQRT_HALF], [0, SQRT_HALF, -0.5], [-1, 0, 0]])
    down = mat([[0, -0.5, SQRT_HALF], [0, SQRT_HALF, 0.5], [1, 0, 0]])
    for R, pitch in [(up, 90.0), (down, -90.0)]:
        roll, p, yaw = T.rotation_matrix_to_standard_euler(R)
        assert roll == 0.0 and not np.signbit(roll)
        assert p == pitch
        assert yaw == pytest.approx(np.rad2deg(np.arctan2(0.5, SQRT_HALF)))
    # NaN sine of the pitch takes the second branch, same formula.
    R = mat([[0, -0.5, 0], [0, SQRT_HALF, 0], [NAN, 0, 0]])
    roll, pitch, yaw = T.rotation_matrix_to_standard_euler(R)
    assert roll == 0.0 and math.isnan(pitch) and yaw == pytest.approx(np.rad2deg(np.arctan2(0.5, SQRT_HALF)))


@pytest.mark.parametrize("name, R, ordinary", [
    # the threshold 1e-06 is strict: exactly 1e-06 is the ordinary case
    ("rotation_matrix_to_tovrel_euler", mat([[1e-06, 0, 1], [0, 1, -0.5], [0, 0, 0.5]]), True),
    ("rotation_matrix_to_tovrel_euler", mat([[9.9e-07, 0, 1], [0, 1, -0.5], [0, 0, 0.5]]), False),
    ("rotation_matrix_to_standard_euler", mat([[1e-06, 0, 0], [0, 1, 0], [-1, 0.5, 0.5]]), True),
    ("rotation_matrix_to_standard_euler", mat([[9.9e-07, 0, 0], [0, 1, 0], [-1, 0.5, 0.5]]), False),
])
def test_singular_threshold_is_strict(name, R, ordinary):
    roll = getattr(T, name)(R)[0]
    if ordinary:
        assert abs(roll) == pytest.approx(45.0)
    else:
        assert roll == 0.0


@pytest.mark.parametrize("name", MATRIX_INPUT[:2])
def test_euler_from_homogeneous_matrix_reads_upper_left_block(name):
    f = getattr(T, name)
    assert_bits(f(_homog), f(_ortho.copy()))


@pytest.mark.parametrize("name, R, exc, message", [
    (n, [[1, 0, 0], [0, 1, 0], [0, 0, 1]], TypeError, "list indices must be integers or slices, not tuple")
    for n in MATRIX_INPUT[:3]
] + [
    (n, np.zeros((2, 2)), IndexError, "index 2 is out of bounds for axis 0 with size 2") for n in MATRIX_INPUT
] + [
    (n, 5, TypeError, "'int' object is not subscriptable") for n in MATRIX_INPUT[:2]
])
def test_matrix_reading_errors(name, R, exc, message):
    with pytest.raises(exc) as info:
        getattr(T, name)(R)
    assert type(info.value) is exc and str(info.value) == message


def test_str_angle_errors_differ_between_conventions():
    for args in [("a", 0, 0), (0, 0, "a")]:
        with pytest.raises(TypeError) as info:
            T.tovrel_euler_to_rotation_matrix(*args)
        assert type(info.value) is TypeError and str(info.value) == "bad operand type for unary -: 'str'"
    # the standard convention does not negate: NumPy's deg2rad rejects it
    with pytest.raises(TypeError) as info:
        T.standard_euler_to_rotation_matrix("a", 0, 0)
    assert str(info.value).startswith("ufunc 'deg2rad' not supported for the input types")
    with pytest.raises(TypeError) as info:
        T.standard_euler_to_rotation_matrix(0, 0, None)
    assert "deg2rad" in str(info.value)
    with pytest.raises(TypeError, match="^bad operand type for unary -: 'NoneType'$"):
        T.tovrel_euler_to_quaternion(0, None, 0)


# ---------------------------------------------------------------------------
# Quaternions
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("R, expected", [
    (np.eye(3), [0, 0, 0, 1]),                      # trace branch
    (2 * np.eye(3), [0, 0, 0, 1]),
    (_perm, [0.5, 0.5, 0.5, 0.5]),                  # trace exactly 0 -> z branch
    (np.diag([1.0, -1.0, -1.0]), [1, 0, 0, 0]),     # x branch
    (np.diag([-1.0, 1.0, -1.0]), [0, 1, 0, 0]),     # y branch
    (np.diag([-1.0, -1.0, 1.0]), [0, 0, 1, 0]),     # z branch
    (np.diag([0.0, 0.0, -1.0]), [0, 1, 0, 0]),      # tie R00 = R11: the later one, y
    (np.diag([0.0, -1.0, 0.0]), [0, 0, 1, 0]),      # tie R00 = R22: z
    (np.diag([-1.0, 0.0, 0.0]), [0, 0, 1, 0]),      # tie R11 = R22: z
    (-np.eye(3), [0, 0, 1, 0]),                     # three equal: z
    (np.zeros((3, 3)), [0, 0, 1, 0]),
    (mat([[1, 0, 0], [0, 0, 1], [0, -1, 0]]), [-SQRT_HALF, 0, 0, SQRT_HALF]),
])
def test_rotation_matrix_to_quaternion_branches(R, expected):
    q = T.rotation_matrix_to_quaternion(R)
    assert type(q) is np.ndarray and q.dtype == np.float64 and q.shape == (4,)
    np.testing.assert_allclose(q, expected, atol=1e-15)


def test_quaternion_sign_follows_the_branch():
    # w positive in the trace branch, the branch's own component positive
    # otherwise, whatever sign the input quaternion had
    for q in ([0.1, 0.2, 0.3, -0.9], [-0.9, 0.1, 0.2, -0.3], [0.1, -0.9, 0.2, 0.3], [0.2, 0.1, -0.9, 0.3]):
        out = T.rotation_matrix_to_quaternion(T.quaternion_to_rotation_matrix(q))
        unit = np.array(q) / np.linalg.norm(q)
        big = int(np.argmax(np.abs(unit)))
        assert out[big] > 0
        np.testing.assert_allclose(out, unit * np.sign(unit[big]), atol=1e-14)
    assert_bits(T.rotation_matrix_to_quaternion(T.quaternion_to_rotation_matrix([0, 0, 0, -1])),
                np.array([0.0, 0.0, 0.0, 1.0]))


def test_homogeneous_matrix_trace_includes_corner():
    H = np.eye(4)
    H[:3, :3] = _perm
    from_block = T.rotation_matrix_to_quaternion(_perm)
    from_h = T.rotation_matrix_to_quaternion(H)
    np.testing.assert_allclose(from_block, [0.5] * 4)
    assert not np.allclose(from_h, from_block)  # trace 1 there: the w branch
    assert_bits(from_h, pyref.rotation_matrix_to_quaternion(H))


def test_quaternion_to_matrix_scaling_and_sign():
    q = np.array([0.1, -0.2, 0.3, 0.9])
    assert_bits(T.quaternion_to_rotation_matrix(q), T.quaternion_to_rotation_matrix(-q))
    assert_bits(T.quaternion_to_rotation_matrix([0, 0, 0, 2]), np.eye(3))
    assert_bits(T.quaternion_to_rotation_matrix([0, 0, 0, -1]), np.eye(3))
    np.testing.assert_allclose(T.quaternion_to_rotation_matrix(3 * q), T.quaternion_to_rotation_matrix(q),
                               atol=1e-15)
    R = T.quaternion_to_rotation_matrix(np.arange(8.0).reshape(4, 2))
    assert R.shape == (3, 3, 2) and R.dtype == np.float64


def test_zero_quaternion_gives_nan_with_runtime_warning():
    with pytest.warns(RuntimeWarning):
        R = T.quaternion_to_rotation_matrix([0, 0, 0, 0])
    assert R.shape == (3, 3) and np.isnan(R).all()
    for name in ("quaternion_to_tovrel_euler", "quaternion_to_standard_euler"):
        with pytest.warns(RuntimeWarning):
            result = getattr(T, name)(np.zeros(4))
        assert len(result) == 3 and all(math.isnan(v) for v in result)


@pytest.mark.parametrize("q, exc, message", [
    ([1, 2, 3], ValueError, "not enough values to unpack (expected 4, got 3)"),
    ([], ValueError, "not enough values to unpack (expected 4, got 0)"),
    ([1, 2, 3, 4, 5], ValueError, "too many values to unpack (expected 4)"),
    (np.ones(50), ValueError, "too many values to unpack (expected 4)"),
    (5, TypeError, "cannot unpack non-iterable numpy.float64 object"),
    ("abcd", ValueError, "could not convert string to float: 'abcd'"),
])
@pytest.mark.parametrize("name", QUATERNION_INPUT)
def test_quaternion_unpacking_errors(name, q, exc, message):
    with pytest.raises(exc) as info:
        getattr(T, name)(q)
    assert type(info.value) is exc and str(info.value) == message


# ---------------------------------------------------------------------------
# Axis-angle
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("R", [
    np.eye(3),
    1.0000001 * np.eye(3),            # trace above 3: clipped to the zero rotation
    pyref.axis_angle_to_rotation_matrix([1, 2, 3], 1e-9),
    [[1, 0, 0], [0, 1, 0], [0, 0, 1]],  # never indexed in this case
])
def test_zero_rotation_pair(R):
    axis, angle = T.rotation_matrix_to_axis_angle(R)
    assert type(angle) is float and angle == 0.0 and not math.copysign(1, angle) < 0
    assert_bits(axis, np.array([1.0, 0.0, 0.0]))


@pytest.mark.parametrize("R, expected_axis", [
    (np.diag([1.0, -1.0, -1.0]), [1, 0, 0]),
    (np.diag([-1.0, 1.0, -1.0]), [0, 1, 0]),
    (np.diag([-1.0, -1.0, 1.0]), [0, 0, 1]),
    (mat([[0, 1, 0], [1, 0, 0], [0, 0, -1]]), [SQRT_HALF, SQRT_HALF, 0]),   # tie: first of the largest
    (pyref.axis_angle_to_rotation_matrix([-1, 0, 0], np.pi), [1, 0, 0]),
    (mat([[-1, 0, 0], [0, 0, 1], [0, 1, 0]]), [0, SQRT_HALF, SQRT_HALF]),             # tie of R11, R22: k = 1
    (np.diag([1.0, -1.0, -1.0 - 1e-15]), [1, 0, 0]),                        # trace below -1: clipped
])
def test_half_turn_case(R, expected_axis):
    axis, angle = T.rotation_matrix_to_axis_angle(R)
    assert type(angle) is np.float64 and angle == np.pi
    np.testing.assert_allclose(axis, expected_axis, atol=1e-15)
    assert_bits((axis, angle), pyref.rotation_matrix_to_axis_angle(R))


@pytest.mark.parametrize("R", [
    _near_half_turn,
    # a half turn whose trace rounds to just above -1: the general case,
    # dividing by a sine near zero, and the axis is not rescaled
    pyref.axis_angle_to_rotation_matrix([0, -1, -1], np.pi),
])
def test_near_half_turn_goes_through_general_case(R):
    axis, angle = T.rotation_matrix_to_axis_angle(R)
    assert np.pi - angle > 1e-10
    assert_bits((axis, angle), pyref.rotation_matrix_to_axis_angle(R))


def test_general_case_quarter_turn_about_z():
    axis, angle = T.rotation_matrix_to_axis_angle(mat([[0, -1, 0], [1, 0, 0], [0, 0, 1]]))
    assert type(angle) is np.float64 and angle == pytest.approx(np.pi / 2)
    np.testing.assert_allclose(axis, [0, 0, 1], atol=1e-15)


def test_axis_is_scaled_and_angle_zero_is_identity():
    expected = [[0, -1, 0], [1, 0, 0], [0, 0, 1]]
    for axis in ([0, 0, 2], (0, 0, 1), np.array([0.0, 0.0, 1.0]), [0, 0, 1]):
        np.testing.assert_allclose(T.axis_angle_to_rotation_matrix(axis, np.pi / 2), expected, atol=1e-15)
    assert_bits(T.axis_angle_to_rotation_matrix([1, 0, 0], np.pi / 3),
                T.axis_angle_to_rotation_matrix(np.array([1.0, 0.0, 0.0]), np.pi / 3))
    for axis in ([1, 2, 3], [0, 0, 1], [-5, 0.1, 0]):
        assert np.array_equal(T.axis_angle_to_rotation_matrix(axis, 0), np.eye(3))


@pytest.mark.parametrize("axis, angle, expected_axis, expected_angle", [
    ([1, 2, 3], 0.01, [1, 2, 3], 0.01),
    ([1, 2, 3], 1.3, [1, 2, 3], 1.3),
    ([0, 0, 1], np.pi - 0.01, [0, 0, 1], np.pi - 0.01),
    ([1, -2, 0.5], -1.3, [-1, 2, -0.5], 1.3),
    ([1, -2, 0.5], 2 * np.pi - 1.3, [-1, 2, -0.5], 1.3),
])
def test_axis_angle_round_trip(axis, angle, expected_axis, expected_angle):
    out_axis, out_angle = T.rotation_matrix_to_axis_angle(T.axis_angle_to_rotation_matrix(axis, angle))
    unit = np.array(expected_axis, dtype=float) / np.linalg.norm(expected_axis)
    np.testing.assert_allclose(out_axis, unit, atol=1e-9)
    assert out_angle == pytest.approx(expected_angle, abs=1e-12)


def test_zero_axis_gives_nan_with_runtime_warning():
    for angle in (0.5, 0):
        with pytest.warns(RuntimeWarning):
            R = T.axis_angle_to_rotation_matrix([0, 0, 0], angle)
        assert R.shape == (3, 3) and np.isnan(R).all()
    with pytest.warns(RuntimeWarning):
        result = T.axis_angle_to_standard_euler([0, 0, 0], 1.0)
    assert all(math.isnan(v) for v in result)


def test_axis_errors():
    with pytest.raises(IndexError, match="^index 2 is out of bounds for axis 0 with size 2$"):
        T.axis_angle_to_rotation_matrix([1, 0], 0.5)
    with pytest.raises(IndexError, match="^index 2 is out of bounds for axis 0 with size 2$"):
        T.axis_angle_to_tovrel_euler([1, 0], 0.5)
    with pytest.raises(TypeError, match="^list indices must be integers or slices, not tuple$"):
        T.rotation_matrix_to_axis_angle([[0, -1, 0], [1, 0, 0], [0, 0, 1]])
    with pytest.raises(ValueError, match="^diag requires an array of at least two dimensions$"):
        T.rotation_matrix_to_axis_angle(np.zeros(3))


def test_nan_trace_gives_nan_pair():
    axis, angle = T.rotation_matrix_to_axis_angle(mat([[NAN, 0, 0], [0, 1, 0], [0, 0, 1]]))
    assert type(angle) is np.float64 and math.isnan(angle) and np.isnan(axis).all()


# ---------------------------------------------------------------------------
# Composed conversions
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["tovrel_euler_to_axis_angle", "standard_euler_to_axis_angle"])
def test_composed_zero_rotation_angle_is_float(name):
    axis, angle = getattr(T, name)(0, 0, 0)
    assert type(angle) is float and angle == 0.0
    assert_bits(axis, np.array([1.0, 0.0, 0.0]))


def test_composed_values():
    np.testing.assert_allclose(T.standard_euler_to_quaternion(0, 0, 90), [0, 0, SQRT_HALF, SQRT_HALF], atol=1e-15)
    np.testing.assert_allclose(T.tovrel_euler_to_quaternion(0, 0, 90), [0, 0, -SQRT_HALF, SQRT_HALF], atol=1e-15)
    np.testing.assert_allclose(T.axis_angle_to_standard_euler([0, 0, 1], np.pi / 2), (0, 0, 90), atol=1e-12)
    np.testing.assert_allclose(T.axis_angle_to_tovrel_euler([0, 0, 1], np.pi / 2), (0, 0, -90), atol=1e-12)
    np.testing.assert_allclose(T.quaternion_to_standard_euler([0, 0, 0, 2]), (0, 0, 0), atol=0)
    np.testing.assert_allclose(T.quaternion_to_tovrel_euler([0, 0, 0, 2]), (0, 0, 0), atol=0)
    assert_bits(T.tovrel_euler_to_quaternion(yaw=90, roll=0, pitch=0), T.tovrel_euler_to_quaternion(0, 0, 90))
    assert_bits(T.axis_angle_to_tovrel_euler(angle=0.3, axis=[1, 1, 0]),
                T.axis_angle_to_tovrel_euler([1, 1, 0], 0.3))


@pytest.mark.parametrize("name", sorted(COMPOSED))
def test_composed_equals_its_two_steps(name):
    first, second = COMPOSED[name]
    args = SAMPLE_ARGS[name]
    expected = getattr(T, second)(getattr(T, first)(*args))
    assert_bits(getattr(T, name)(*args), expected)


# ---------------------------------------------------------------------------
# Operator-level faithfulness
# ---------------------------------------------------------------------------

def _describe(obj):
    return "T" if isinstance(obj, Traced) else f"{type(obj).__name__}:{obj!r}"


def _plain(obj):
    return np.float64(obj.value) if isinstance(obj, Traced) else obj


class Traced:
    """A number that records every operation applied to it.

    Object arrays hand their elements to Python, so a matrix of these (or an
    angle) shows each interpreter operator a conversion applies, with its
    operand order and the kind of each constant (int 2 and float 2.0 differ
    here, while on float64 they give the same bits), and each NumPy routine
    applied to an element (NumPy calls the element's method of that name).
    """

    __hash__ = None

    def __init__(self, value, log):
        self.value = float(value)
        self.log = log

    def __repr__(self):
        return f"Traced({self.value!r})"

    def _note(self, op, *others):
        self.log.append((op,) + tuple(_describe(o) for o in others))

    def _new(self, value):
        return Traced(value, self.log)

    def __neg__(self):
        self._note("neg")
        return self._new(-self.value)

    def __abs__(self):
        self._note("abs")
        return self._new(abs(self.value))

    def __float__(self):
        self._note("float")
        return self.value


def _traced_binary(name, fn):
    def forward(self, other):
        if isinstance(other, np.ndarray):
            return NotImplemented
        self._note(name, other)
        with np.errstate(all="ignore"):
            return self._new(fn(np.float64(self.value), _plain(other)))

    def reflected(self, other):
        if isinstance(other, np.ndarray):
            return NotImplemented
        self._note("r" + name, other)
        with np.errstate(all="ignore"):
            return self._new(fn(_plain(other), np.float64(self.value)))
    return forward, reflected


for _name, _fn in [("add", operator.add), ("sub", operator.sub), ("mul", operator.mul),
                   ("truediv", operator.truediv), ("pow", operator.pow)]:
    _f, _r = _traced_binary(_name, _fn)
    setattr(Traced, f"__{_name}__", _f)
    setattr(Traced, f"__r{_name}__", _r)


def _traced_compare(name, fn):
    def compare_(self, other):
        if isinstance(other, np.ndarray):
            return NotImplemented
        self._note(name, other)
        return bool(fn(self.value, _plain(other)))
    return compare_


for _name in ("lt", "le", "gt", "ge", "eq", "ne"):
    setattr(Traced, f"__{_name}__", _traced_compare(_name, getattr(operator, _name)))


def _traced_method(name, fn):
    def method(self, *others):
        self._note(name, *others)
        with np.errstate(all="ignore"):
            return self._new(fn(np.float64(self.value), *map(_plain, others)))
    return method


for _name in ("sqrt", "sin", "cos", "arccos", "deg2rad", "rad2deg", "arctan2"):
    setattr(Traced, _name, _traced_method(_name, getattr(np, _name)))


def traced_matrix(M, log):
    out = np.empty(np.shape(M), dtype=object)
    for index, value in np.ndenumerate(np.asarray(M, dtype=float)):
        out[index] = Traced(value, log)
    return out


TRACED_CASES = [
    ("tovrel_euler_to_rotation_matrix", lambda log: (Traced(10, log), Traced(20, log), Traced(30, log))),
    ("standard_euler_to_rotation_matrix", lambda log: (Traced(10, log), Traced(20, log), Traced(30, log))),
    ("tovrel_euler_to_quaternion", lambda log: (Traced(10, log), 20.0, Traced(30, log))),
    ("standard_euler_to_axis_angle", lambda log: (Traced(10, log), Traced(20, log), 30)),
    ("axis_angle_to_rotation_matrix", lambda log: ([1, 2, 3], Traced(0.7, log))),
    ("axis_angle_to_standard_euler", lambda log: ([1, 2, 3], Traced(0.7, log))),
] + [
    (name, (lambda M: lambda log: (traced_matrix(M, log),))(M))
    for name, M in [
        ("rotation_matrix_to_tovrel_euler", _ortho),
        ("rotation_matrix_to_tovrel_euler", [[0, 0, 1], [0, 1, 0], [-1, 0, 0]]),
        ("rotation_matrix_to_standard_euler", _ortho),
        ("rotation_matrix_to_standard_euler", [[0, -0.5, -SQRT_HALF], [0, SQRT_HALF, -0.5], [-1, 0, 0]]),
        ("rotation_matrix_to_standard_euler", [[0, -0.5, SQRT_HALF], [0, SQRT_HALF, 0.5], [1, 0, 0]]),
        ("rotation_matrix_to_quaternion", _ortho),
        ("rotation_matrix_to_quaternion", np.diag([1.0, -1.0, -1.0])),
        ("rotation_matrix_to_quaternion", np.diag([-1.0, 1.0, -1.0])),
        ("rotation_matrix_to_quaternion", np.diag([-1.0, -1.0, 1.0])),
        ("rotation_matrix_to_axis_angle", np.eye(3)),
        ("rotation_matrix_to_axis_angle", _ortho),
        ("rotation_matrix_to_axis_angle", np.diag([1.0, -1.0, -1.0])),
        ("rotation_matrix_to_axis_angle", np.diag([-1.0, 1.0, -1.0])),
        ("rotation_matrix_to_axis_angle", np.diag([-1.0, -1.0, 1.0])),
    ]
]


@pytest.mark.parametrize("name, make_args", TRACED_CASES,
                         ids=[f"{n}-{i}" for i, (n, _) in enumerate(TRACED_CASES)])
def test_same_operators_in_the_same_order(name, make_args):
    module_log, ref_log = [], []
    got = run(getattr(T, name), make_args(module_log))
    want = run(getattr(pyref, name), make_args(ref_log))
    assert want[0][0] == "returned", want  # the traced numbers go all the way through
    assert got[0][0] == "returned", got
    assert ref_log and module_log == ref_log
    assert got[1] == want[1]


# ---------------------------------------------------------------------------
# Late binding of np, normalize_angle and the callees
# ---------------------------------------------------------------------------

@pytest.fixture
def namespaces():
    """Snapshot the namespaces of the module and of pyref and put every
    binding back afterwards, whatever the test rebinds or deletes."""
    saved = {m: dict(vars(m)) for m in (T, pyref)}
    yield
    for m, d in saved.items():
        ns = vars(m)
        for key in [k for k in ns if k not in d]:
            del ns[key]
        ns.update(d)


class RecordingModule:
    """Stands in for a module: logs every attribute read (submodules are
    wrapped too, so np.linalg.norm logs 'linalg' then 'linalg.norm') and
    hands out the real attribute."""

    def __init__(self, target, log, prefix=""):
        object.__setattr__(self, "_state", (target, log, prefix))

    def __getattribute__(self, name):
        target, log, prefix = object.__getattribute__(self, "_state")
        log.append(prefix + name)
        value = getattr(target, name)
        if isinstance(value, types.ModuleType):
            return RecordingModule(value, log, prefix + name + ".")
        return value


NP_READ_CASES = [
    ("tovrel_euler_to_rotation_matrix", (10, 20, 30)),
    ("standard_euler_to_rotation_matrix", (10, 20, 30)),
    ("rotation_matrix_to_tovrel_euler", (_ortho,)),
    ("rotation_matrix_to_tovrel_euler", (mat([[0, 0, 1], [0, 1, 0], [-1, 0, 0]]),)),
    ("rotation_matrix_to_standard_euler", (_ortho,)),
    ("rotation_matrix_to_standard_euler", (mat([[0, 0, 1], [0, 1, 0], [-1, 0, 0]]),)),
    ("rotation_matrix_to_standard_euler", (mat([[0, 0, -1], [0, 1, 0], [1, 0, 0]]),)),
    ("rotation_matrix_to_quaternion", (np.eye(3),)),
    ("rotation_matrix_to_quaternion", (np.diag([1.0, -1.0, -1.0]),)),
    ("rotation_matrix_to_quaternion", (np.diag([-1.0, 1.0, -1.0]),)),
    ("rotation_matrix_to_quaternion", (np.diag([-1.0, -1.0, 1.0]),)),
    ("quaternion_to_rotation_matrix", ([1, 2, 3, 4],)),
    ("rotation_matrix_to_axis_angle", (np.eye(3),)),
    ("rotation_matrix_to_axis_angle", (np.diag([1.0, -1.0, -1.0]),)),
    ("rotation_matrix_to_axis_angle", (np.diag([-1.0, 1.0, -1.0]),)),
    ("rotation_matrix_to_axis_angle", (np.diag([-1.0, -1.0, 1.0]),)),
    ("rotation_matrix_to_axis_angle", (_ortho,)),
    ("axis_angle_to_rotation_matrix", ([0, 0, 2], 0.5)),
    ("quaternion_to_rotation_matrix", ([0, 0, 0, 0],)),
] + [(name, args) for name, args in SAMPLE_ARGS.items()]


@pytest.mark.parametrize("name, args", NP_READ_CASES,
                         ids=[f"{n}-{i}" for i, (n, _) in enumerate(NP_READ_CASES)])
def test_np_and_its_attributes_are_read_at_each_use(namespaces, name, args):
    module_log, ref_log = [], []
    T.np = RecordingModule(np, module_log)
    pyref.np = RecordingModule(np, ref_log)
    got = [run(getattr(T, name), copy.deepcopy(args)) for _ in range(2)]
    want = [run(getattr(pyref, name), copy.deepcopy(args)) for _ in range(2)]
    assert module_log == ref_log
    assert len(module_log) % 2 == 0 and module_log[: len(module_log) // 2] * 2 == module_log
    for g, w in zip(got, want):
        assert outcome_difference(g, w) is None


_half_turn_x = np.diag([1.0, -1.0, -1.0])
NUMPY_ATTRIBUTE_USERS = [
    ("array", "quaternion_to_rotation_matrix", ([1, 2, 3, 4],)),
    ("zeros", "rotation_matrix_to_axis_angle", (_half_turn_x,)),
    ("eye", "axis_angle_to_rotation_matrix", ([0, 0, 1], 0.5)),
    ("deg2rad", "tovrel_euler_to_rotation_matrix", (10, 20, 30)),
    ("sin", "standard_euler_to_rotation_matrix", (10, 20, 30)),
    ("cos", "axis_angle_to_rotation_matrix", ([0, 0, 1], 0.5)),
    ("rad2deg", "rotation_matrix_to_tovrel_euler", (_ortho,)),
    ("arctan2", "rotation_matrix_to_standard_euler", (_ortho,)),
    ("sqrt", "rotation_matrix_to_quaternion", (_ortho,)),
    ("arccos", "rotation_matrix_to_axis_angle", (_ortho,)),
    ("clip", "rotation_matrix_to_axis_angle", (_ortho,)),
    ("abs", "rotation_matrix_to_axis_angle", (_ortho,)),
    ("trace", "rotation_matrix_to_quaternion", (_ortho,)),
    ("diag", "rotation_matrix_to_axis_angle", (_half_turn_x,)),
    ("argmax", "rotation_matrix_to_axis_angle", (_half_turn_x,)),
    ("linalg", "quaternion_to_rotation_matrix", ([1, 2, 3, 4],)),
    ("linalg.norm", "axis_angle_to_rotation_matrix", ([0, 0, 1], 0.5)),
    ("pi", "rotation_matrix_to_axis_angle", (_half_turn_x,)),
]


@pytest.mark.parametrize("attr, name, args", NUMPY_ATTRIBUTE_USERS, ids=[a for a, _, _ in NUMPY_ATTRIBUTE_USERS])
def test_rebinding_an_attribute_of_numpy_itself_is_seen(monkeypatch, attr, name, args):
    # The module's np is the numpy module; rebind one of numpy's own
    # attributes after a first call and put it back after a second.
    func, ref = getattr(T, name), getattr(pyref, name)
    before = func(*args)
    calls = []

    def counting(real):
        def wrapper(*a, **kw):
            calls.append(attr)
            return real(*a, **kw)
        return wrapper

    if attr == "pi":
        monkeypatch.setattr(np, "pi", 3.0)  # no longer a half turn
    elif attr == "linalg":
        monkeypatch.setattr(np, "linalg", types.SimpleNamespace(norm=counting(np.linalg.norm)))
    elif attr == "linalg.norm":
        monkeypatch.setattr(np.linalg, "norm", counting(np.linalg.norm))
    else:
        monkeypatch.setattr(np, attr, counting(getattr(np, attr)))
    got = run(func, copy.deepcopy(args))
    module_calls, calls[:] = len(calls), []
    want = run(ref, copy.deepcopy(args))
    assert outcome_difference(got, want) is None
    if attr == "pi":
        assert difference(got[0][1], before) is not None
    else:
        assert module_calls == len(calls) > 0
    monkeypatch.undo()
    calls[:] = []
    assert_bits(func(*args), before)
    assert calls == []


def test_numpy_class_swapped_to_a_recording_subclass():
    log = []

    class Recording(types.ModuleType):
        def __getattribute__(self, name):
            log.append(name)
            return super().__getattribute__(name)

    T.rotation_matrix_to_quaternion(_ortho)
    np.__class__ = Recording
    try:
        T.rotation_matrix_to_quaternion(_ortho)
        module_log, log[:] = list(log), []
        pyref.rotation_matrix_to_quaternion(_ortho)
    finally:
        np.__class__ = types.ModuleType
    # NumPy's own code reads a few names of its module too; the same ones
    # show up on both sides
    assert module_log == log and log[0] == "trace" and "linalg" in log


def test_np_read_sequences_spelled_out(namespaces):
    log = []
    T.np = RecordingModule(np, log)
    T.quaternion_to_rotation_matrix([1, 2, 3, 4])
    assert log == ["array", "linalg", "linalg.norm", "array"]
    del log[:]
    T.rotation_matrix_to_quaternion(np.eye(3))
    assert log == ["trace", "sqrt", "array", "linalg", "linalg.norm"]
    del log[:]
    T.rotation_matrix_to_axis_angle(_ortho)
    assert log == ["trace", "arccos", "clip", "abs", "abs", "pi", "array", "sin"]
    del log[:]
    T.axis_angle_to_rotation_matrix([0, 0, 1], 0.5)
    assert log == ["array", "linalg", "linalg.norm", "array", "eye", "sin", "cos"]


@pytest.mark.parametrize("name, args", NP_READ_CASES,
                         ids=[f"{n}-{i}" for i, (n, _) in enumerate(NP_READ_CASES)])
def test_missing_or_stripped_np(namespaces, name, args):
    del T.np
    del pyref.np
    got = run(getattr(T, name), copy.deepcopy(args))
    assert got[0][1:3] == (NameError, "name 'np' is not defined")
    assert outcome_difference(got, run(getattr(pyref, name), copy.deepcopy(args))) is None
    T.np = pyref.np = types.SimpleNamespace()
    got = run(getattr(T, name), copy.deepcopy(args))
    assert got[0][1] is AttributeError
    assert outcome_difference(got, run(getattr(pyref, name), copy.deepcopy(args))) is None
    T.np = np
    assert run(getattr(T, name), copy.deepcopy(args))[0][0] == "returned"


def test_np_found_among_builtins(namespaces, monkeypatch):
    del T.np
    monkeypatch.setattr(builtins, "np", np, raising=False)
    assert_bits(T.rotation_matrix_to_quaternion(np.eye(3)), np.array([0.0, 0.0, 0.0, 1.0]))


@pytest.mark.parametrize("impl", [T, pyref], ids=["module", "pyref"])
@pytest.mark.parametrize("name", ["rotation_matrix_to_tovrel_euler", "rotation_matrix_to_standard_euler"])
def test_normalize_angle_looked_up_for_each_angle(namespaces, impl, name):
    calls = []

    def spy(angle):
        calls.append(angle)
        return f"folded{len(calls)}"

    unfolded = getattr(impl, name)(_ortho)  # all three already within range
    impl.normalize_angle = spy
    assert getattr(impl, name)(_ortho) == ("folded1", "folded2", "folded3")
    assert_bits(tuple(calls), unfolded)  # roll, pitch, yaw in this order
    del impl.normalize_angle
    with pytest.raises(NameError, match="^name 'normalize_angle' is not defined$"):
        getattr(impl, name)(_ortho)


@pytest.mark.parametrize("impl", [T, pyref], ids=["module", "pyref"])
@pytest.mark.parametrize("name", sorted(COMPOSED))
def test_composed_calls_callees_by_name(namespaces, impl, name):
    first, second = COMPOSED[name]
    args = SAMPLE_ARGS[name]
    calls = []
    R_token, result_token = object(), object()

    def first_spy(*a, **kw):
        calls.append((first, a, kw))
        return R_token

    def second_spy(*a, **kw):
        calls.append((second, a, kw))
        return result_token

    setattr(impl, first, first_spy)
    setattr(impl, second, second_spy)
    params = ("axis", "angle") if len(args) == 2 else ("q",) if len(args) == 1 else ("roll", "pitch", "yaw")
    kwargs = dict(zip(params, args))
    assert getattr(impl, name)(**dict(reversed(list(kwargs.items())))) is result_token
    assert len(calls) == 2
    assert calls[0][0] == first and calls[0][2] == {} and len(calls[0][1]) == len(args)
    assert all(x is y for x, y in zip(calls[0][1], args))  # passed on unchanged, positionally
    assert calls[1][0] == second and calls[1][2] == {} and len(calls[1][1]) == 1 and calls[1][1][0] is R_token


@pytest.mark.parametrize("impl", [T, pyref], ids=["module", "pyref"])
@pytest.mark.parametrize("name", sorted(COMPOSED))
def test_composed_looks_up_second_callee_after_first_returns(namespaces, impl, name):
    first, second = COMPOSED[name]
    real_first = getattr(impl, first)
    ran = []

    def first_that_deletes_second(*a):
        ran.append(first)
        delattr(impl, second)
        return real_first(*a)

    setattr(impl, first, first_that_deletes_second)
    with pytest.raises(NameError) as info:
        getattr(impl, name)(*SAMPLE_ARGS[name])
    assert str(info.value) == f"name '{second}' is not defined"
    assert ran == [first]


@pytest.mark.parametrize("impl", [T, pyref], ids=["module", "pyref"])
@pytest.mark.parametrize("name", sorted(COMPOSED))
def test_composed_missing_or_failing_first_callee(namespaces, impl, name):
    first, second = COMPOSED[name]
    called = []
    setattr(impl, second, lambda R: called.append(R))
    delattr(impl, first)
    with pytest.raises(NameError) as info:
        getattr(impl, name)(*SAMPLE_ARGS[name])
    assert str(info.value) == f"name '{first}' is not defined"

    class Boom(Exception):
        pass

    def failing(*a):
        raise Boom("first failed")

    setattr(impl, first, failing)
    delattr(impl, second)  # never reached, so its absence does not show
    with pytest.raises(Boom, match="^first failed$"):
        getattr(impl, name)(*SAMPLE_ARGS[name])
    assert called == []


def test_rebinding_a_callee_changes_composed_results(namespaces):
    T.rotation_matrix_to_quaternion = lambda R: ("quaternion of", R.shape)
    assert T.tovrel_euler_to_quaternion(1, 2, 3) == ("quaternion of", (3, 3))
    assert T.standard_euler_to_quaternion(1, 2, 3) == ("quaternion of", (3, 3))
    T.rotation_matrix_to_quaternion = pyref.rotation_matrix_to_quaternion
    assert_bits(T.tovrel_euler_to_quaternion(1, 2, 3), pyref.tovrel_euler_to_quaternion(1, 2, 3))


# ---------------------------------------------------------------------------
# Arguments are left alone, results are new
# ---------------------------------------------------------------------------

OWNERSHIP_CASES = [
    ("rotation_matrix_to_tovrel_euler", (_ortho.copy(),)),
    ("rotation_matrix_to_standard_euler", (_homog.copy(),)),
    ("rotation_matrix_to_quaternion", (np.diag([-1.0, 1.0, -1.0]),)),
    ("rotation_matrix_to_axis_angle", (np.diag([-1.0, -1.0, 1.0]),)),
    ("rotation_matrix_to_axis_angle", (_ortho.copy(),)),
    ("rotation_matrix_to_axis_angle", ([[1, 0, 0], [0, 1, 0], [0, 0, 1]],)),
    ("quaternion_to_rotation_matrix", ([1, 2, 3, 4],)),
    ("quaternion_to_rotation_matrix", (np.array([1.0, 2.0, 3.0, 4.0]),)),
    ("quaternion_to_rotation_matrix", (np.arange(8.0).reshape(4, 2),)),
    ("quaternion_to_standard_euler", ((0.0, 0.0, 0.0, 2.0),)),
    ("axis_angle_to_rotation_matrix", ([0, 0, 2], 0.5)),
    ("axis_angle_to_rotation_matrix", (np.array([0.0, 3.0, 4.0]), np.array(0.5))),
    ("axis_angle_to_tovrel_euler", (np.array([1.0, 2.0, 3.0, 4.0]), 0.5)),
    ("tovrel_euler_to_rotation_matrix", (np.array(10.0), np.array(20.0), 30)),
    ("standard_euler_to_axis_angle", (np.array(10.0), 20.0, np.float64(30))),
]


@pytest.mark.parametrize("name, args", OWNERSHIP_CASES,
                         ids=[f"{n}-{i}" for i, (n, _) in enumerate(OWNERSHIP_CASES)])
def test_arguments_are_not_changed(name, args):
    before = copy.deepcopy(args)
    result = getattr(T, name)(*args)
    assert difference(args, before, "arguments") is None
    arrays = [result] if isinstance(result, np.ndarray) else [r for r in result if isinstance(r, np.ndarray)]
    for arr in arrays:
        assert all(arr is not a and not np.shares_memory(arr, a) for a in args if isinstance(a, np.ndarray))
    again = getattr(T, name)(*args)
    for a, b in zip(arrays, [again] if isinstance(again, np.ndarray) else
                    [r for r in again if isinstance(r, np.ndarray)]):
        assert a is not b


# ---------------------------------------------------------------------------
# Properties over random rotations
# ---------------------------------------------------------------------------

component = st.floats(-1, 1, allow_nan=False)
unit_quaternions = st.tuples(component, component, component, component).filter(
    lambda q: sum(c * c for c in q) > 1e-3).map(lambda q: np.array(q) / np.linalg.norm(q))

EULER_ATOL = 5e-6   # near pitch +-90 the dropped angle costs up to ~1e-6
AXIS_ATOL = 5e-8    # the clip snaps rotations within ~1.5e-8 rad of a half turn onto it
# Within about 1e-8 rad of a half turn the trace can round to just above -1:
# the general case then divides by a sine near zero and the axis it returns
# is useless (all zeros for an exactly symmetric matrix).  The pair is only
# required to rebuild the matrix away from that band.
HALF_TURN_MARGIN = 1e-4   # |w| of the unit quaternion; angle below pi - 2e-4


def _close(a, b, atol):
    np.testing.assert_allclose(np.asarray(a, dtype=float), np.asarray(b, dtype=float), rtol=0, atol=atol)


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(q=unit_quaternions)
def test_conversions_invert_each_other(q):
    R = T.quaternion_to_rotation_matrix(q)

    for conv in ("tovrel", "standard"):
        to_matrix = getattr(T, f"{conv}_euler_to_rotation_matrix")
        euler = getattr(T, f"rotation_matrix_to_{conv}_euler")(R)
        assert all(-180 <= v <= 180 for v in euler) and -90 <= euler[1] <= 90
        _close(to_matrix(*euler), R, EULER_ATOL)
        # composed: quaternion -> Euler -> quaternion / axis-angle and back
        euler_q = getattr(T, f"quaternion_to_{conv}_euler")(q)
        assert_bits(euler_q, euler)
        q2 = getattr(T, f"{conv}_euler_to_quaternion")(*euler_q)
        _close(T.quaternion_to_rotation_matrix(q2), R, EULER_ATOL)
        axis, angle = getattr(T, f"{conv}_euler_to_axis_angle")(*euler_q)
        assert 0 <= angle <= np.pi
        if abs(q[3]) > HALF_TURN_MARGIN:
            _close(T.axis_angle_to_rotation_matrix(axis, angle), R, EULER_ATOL + AXIS_ATOL)
            euler_aa = getattr(T, f"axis_angle_to_{conv}_euler")(axis, angle)
            _close(to_matrix(*euler_aa), R, 2 * EULER_ATOL + AXIS_ATOL)

    q_back = T.rotation_matrix_to_quaternion(R)
    assert np.linalg.norm(q_back) == pytest.approx(1.0, abs=1e-15)
    _close(T.quaternion_to_rotation_matrix(q_back), R, 1e-12)
    assert min(np.abs(q_back - q).max(), np.abs(q_back + q).max()) < 1e-9

    axis, angle = T.rotation_matrix_to_axis_angle(R)
    assert 0 <= angle <= np.pi
    if abs(q[3]) > HALF_TURN_MARGIN or angle == np.pi:
        _close(T.axis_angle_to_rotation_matrix(axis, angle), R, AXIS_ATOL)


angles = st.one_of(st.floats(-1000, 1000, allow_nan=False), st.integers(-1000, 1000),
                   st.sampled_from([90, -90, 90.0, -90.0, 180, -180, 270]))
axes = st.lists(st.floats(-10, 10, allow_nan=False), min_size=3, max_size=3).filter(
    lambda a: sum(c * c for c in a) > 1e-6)


@settings(max_examples=80, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(euler=st.tuples(angles, angles, angles), q=st.lists(component, min_size=4, max_size=4),
       axis=axes, theta=st.floats(-10, 10, allow_nan=False))
def test_random_inputs_match_reference(euler, q, axis, theta):
    problems = []
    for name in EULER_INPUT:
        problems.append((name, compare(name, euler)))
    for R in (pyref.standard_euler_to_rotation_matrix(*euler), pyref.tovrel_euler_to_rotation_matrix(*euler),
              pyref.axis_angle_to_rotation_matrix(axis, theta)):
        for name in MATRIX_INPUT:
            problems.append((name, compare(name, (R,))))
    for name in QUATERNION_INPUT:
        problems.append((name, compare(name, (q,))))
    for name in AXIS_ANGLE_INPUT:
        problems.append((name, compare(name, (axis, theta))))
    assert [p for p in problems if p[1]] == []


# ---------------------------------------------------------------------------
# Reference counts and memory
# ---------------------------------------------------------------------------

LEAK_CASES = [
    ("normalize_angle", (725.5,), None),
    ("normalize_angle", ("a",), TypeError),
    ("tovrel_euler_to_rotation_matrix", (10, 20.5, np.float64(30)), None),
    ("tovrel_euler_to_rotation_matrix", (0, "a", 0), TypeError),
    ("rotation_matrix_to_tovrel_euler", (_ortho,), None),
    ("rotation_matrix_to_tovrel_euler", (mat([[0, 0, 1], [0, 1, 0], [-1, 0, 0]]),), None),
    ("rotation_matrix_to_tovrel_euler", ([[1, 0, 0], [0, 1, 0], [0, 0, 1]],), TypeError),
    ("standard_euler_to_rotation_matrix", (10, 20.5, np.float64(30)), None),
    ("standard_euler_to_rotation_matrix", (0, 0, "a"), TypeError),
    ("rotation_matrix_to_standard_euler", (_ortho,), None),
    ("rotation_matrix_to_standard_euler", (mat([[0, 0, -1], [0, 1, 0], [1, 0, 0]]),), None),
    ("rotation_matrix_to_standard_euler", (np.zeros((2, 2)),), IndexError),
    ("rotation_matrix_to_quaternion", (_ortho,), None),
    ("rotation_matrix_to_quaternion", (np.diag([-1.0, 1.0, -1.0]),), None),
    ("rotation_matrix_to_quaternion", ([[1, 0, 0], [0, 1, 0], [0, 0, 1]],), TypeError),
    ("quaternion_to_rotation_matrix", ([1, 2, 3, 4],), None),
    ("quaternion_to_rotation_matrix", ([1, 2, 3],), ValueError),
    ("quaternion_to_rotation_matrix", ([1, 2, 3, 4, 5],), ValueError),
    ("quaternion_to_rotation_matrix", (5,), TypeError),
    ("rotation_matrix_to_axis_angle", (_ortho,), None),
    ("rotation_matrix_to_axis_angle", (np.diag([-1.0, -1.0, 1.0]),), None),
    ("rotation_matrix_to_axis_angle", (np.eye(3),), None),
    ("rotation_matrix_to_axis_angle", ([[0, -1, 0], [1, 0, 0], [0, 0, 1]],), TypeError),
    ("axis_angle_to_rotation_matrix", ([0, 0, 2], 0.5), None),
    ("axis_angle_to_rotation_matrix", ([1, 0], 0.5), IndexError),
    ("tovrel_euler_to_quaternion", (10, 20, 30), None),
    ("standard_euler_to_axis_angle", (0, 0, 0), None),
    ("quaternion_to_tovrel_euler", ((0.1, 0.2, 0.3, 0.9),), None),
    ("quaternion_to_standard_euler", ([1, 2],), ValueError),
    ("axis_angle_to_standard_euler", ([1, 2, 3], 0.7), None),
    ("axis_angle_to_tovrel_euler", ([1], 0.7), IndexError),
    ("tovrel_euler_to_axis_angle", (None, 0, 0), TypeError),
]


@pytest.mark.parametrize("name, args, expect", LEAK_CASES,
                         ids=[f"{n}-{'ok' if e is None else e.__name__}-{i}"
                              for i, (n, _, e) in enumerate(LEAK_CASES)])
def test_no_leak(no_leak, name, args, expect):
    no_leak(getattr(T, name), *args, expect=expect)


def test_no_leak_with_warning_and_missing_names(no_leak, namespaces):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        no_leak(T.quaternion_to_rotation_matrix, [0, 0, 0, 0])
        no_leak(T.axis_angle_to_rotation_matrix, [0, 0, 0], 0.5)
    del T.normalize_angle
    no_leak(T.rotation_matrix_to_standard_euler, _ortho, expect=NameError)
    del T.rotation_matrix_to_quaternion
    no_leak(T.tovrel_euler_to_quaternion, 1, 2, 3, expect=NameError)
    del T.np
    no_leak(T.rotation_matrix_to_axis_angle, _ortho, expect=NameError)
