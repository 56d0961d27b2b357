"""The short road through NumPy's own float64 loops changes no observable
result.

Every rotation function and every ExtrinsicParam operation runs over a few
thousand seeded random and edge inputs three ways: as built, with the
module's ``np`` rebound to a transparent proxy of numpy (which closes the
short road for every NumPy routine the bodies call), and as the plain-Python
steps of pyref.py (which also run NumPy's own operators).  All three must
agree in types, dtypes, shapes, strides, flags, every bit, identity
relations, warnings and exceptions.  Then NumPy's error state, routines
patched in the middle of a run, and inputs the road must leave alone.
"""

import importlib
import struct
import sys
import types
import warnings

import numpy as np
import pytest

import TovrelFrameKit as T
import pyref


class NumpyProxy(types.ModuleType):
    """A module object that forwards every attribute read to numpy."""

    def __getattr__(self, name):
        return getattr(np, name)


@pytest.fixture
def faithful(monkeypatch):
    """Runs a callable with the module's np rebound to the proxy."""
    proxy = NumpyProxy("numpy_proxy")

    def call(func, *args):
        monkeypatch.setattr(T, "np", proxy)
        try:
            return func(*args)
        finally:
            monkeypatch.setattr(T, "np", np)

    return call


# ---------------------------------------------------------------------------
# What is compared

FLAG_NAMES = ("C_CONTIGUOUS", "F_CONTIGUOUS", "OWNDATA", "WRITEABLE", "ALIGNED", "WRITEBACKIFCOPY")


def describe(obj, seen=None):
    """Everything observable about a result, as a comparable value.  Objects
    met before are described by the position of their first appearance, so
    that identity relations (the same array returned twice, a stored array
    handed out) are part of the description."""
    if seen is None:
        seen = []
    for i, earlier in enumerate(seen):
        if earlier is obj:
            return ("same as", i)
    if not isinstance(obj, (bool, int, str, type(None))):
        seen.append(obj)
    if isinstance(obj, (tuple, list)):
        return (type(obj), tuple(describe(x, seen) for x in obj))
    if isinstance(obj, np.ndarray):
        flags = tuple(bool(obj.flags[f]) for f in FLAG_NAMES)
        base = None if obj.base is None else describe(obj.base, seen)
        return (type(obj), obj.dtype.str, obj.shape, obj.strides, flags, base,
                obj.tobytes() if obj.dtype != object else repr(obj.tolist()))
    if isinstance(obj, np.generic):
        return (type(obj), obj.dtype.str, obj.tobytes())
    if isinstance(obj, float):
        return (float, struct.pack("<d", obj))
    if isinstance(obj, (T.ExtrinsicParam, pyref.ExtrinsicParam)):
        # the class is compared by name, so the module's and pyref's agree
        attrs = {k: describe(v, seen) for k, v in sorted(vars(obj).items())}
        return ("ExtrinsicParam", type(obj).__name__, tuple(attrs.items()))
    return (type(obj), repr(obj))


def outcome(func, args):
    """What a call returned (described) or raised, and its warnings; the
    arguments are described afterwards too (nothing may change them, and a
    result may be one of them)."""
    seen = [a for a in args]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("returned", describe(func(*args), seen))
        except Exception as exc:  # noqa: BLE001 - the exception is the outcome
            result = ("raised", type(exc), str(exc))
    after = tuple(describe(a) for a in args)
    return result, after, [(w.category, str(w.message)) for w in caught]


def copies(args):
    """Fresh, equal arguments for each run (arrays copied with their
    layout and type)."""
    out = []
    for a in args:
        if isinstance(a, np.ndarray):
            b = np.empty_like(a, order="K") if a.dtype != object else np.empty(a.shape, dtype=object)
            b[...] = a
            out.append(b.view(type(a)) if type(a) is not np.ndarray else b)
        elif isinstance(a, list):
            out.append(copies(a))
        elif isinstance(a, tuple):
            out.append(tuple(copies(a)))
        else:
            out.append(a)
    return out


def three_ways(module_func, reference_func, args, faithful):
    built = outcome(module_func, copies(args))
    proxied = faithful(outcome, module_func, copies(args))
    reference = outcome(reference_func, copies(args))
    return built, proxied, reference


def check_all(name, module_func, reference_func, cases, faithful):
    problems = []
    for args in cases:
        built, proxied, reference = three_ways(module_func, reference_func, args, faithful)
        if built != proxied:
            problems.append(f"{name}{tuple(args)!r}: built {built!r}\n  with the proxy {proxied!r}")
        elif built != reference:
            problems.append(f"{name}{tuple(args)!r}: built {built!r}\n  plain Python {reference!r}")
    assert not problems, "\n".join(problems[:5]) + f"\n... {len(problems)} of {len(cases)} inputs differ"


# ---------------------------------------------------------------------------
# Inputs

NAN, INF = float("nan"), float("inf")
TINY = 5e-324  # the smallest subnormal

SPECIAL_ANGLES = [0, 0.0, -0.0, 90, -90, 90.0, -90.0, 180, -180.0, 360, 45.5, 1e-300, TINY, -TINY, 1e300,
                  -1e300, 1e17, 2 ** 53, 2 ** 53 + 1, -(2 ** 60), 2 ** 70, NAN, INF, -INF,
                  np.float64(30.0), np.float64(-0.0), np.float64(NAN), np.float32(20.5), np.int64(30),
                  np.array(10.0), True]


class Sub(np.ndarray):
    """An ndarray subclass: never the short road's business."""


def _rng():
    return np.random.default_rng(20260601)


def euler_cases():
    rng = _rng()
    cases = []
    for _ in range(300):
        cases.append([float(v) for v in rng.uniform(-200, 200, size=3)])
    for _ in range(60):
        cases.append([int(v) for v in rng.integers(-400, 400, size=3)])
    for _ in range(60):
        cases.append([np.float64(v) for v in rng.uniform(-1e4, 1e4, size=3)])
    for s in SPECIAL_ANGLES:
        cases += [[s, 20.0, 30.0], [10.0, s, 30.0], [10, 20, s]]
    cases += [[0, 90, 0], [10.0, 90.0, 30.0], [10.0, -90.0, 30.0], [0.0, 90 - 5e-5, 0.0], [-0.0, -0.0, -0.0],
              [180, 180, 180], [1e-310, 1e-310, 1e-310]]
    return cases


def matrix_cases():
    rng = _rng()
    out = []
    for _ in range(120):
        r, p, y = rng.uniform(-180, 180, size=3)
        out.append(pyref.standard_euler_to_rotation_matrix(r, p, y))
        out.append(pyref.tovrel_euler_to_rotation_matrix(r, p, y))
    for _ in range(60):
        out.append(pyref.quaternion_to_rotation_matrix(rng.normal(size=4)))
    for _ in range(30):
        out.append(rng.normal(size=(3, 3)))
    for _ in range(20):
        out.append(rng.normal(size=(3, 3)) * 1e-160)
    ortho = pyref.standard_euler_to_rotation_matrix(10, 20, 30)
    big = np.arange(25, dtype=float).reshape(5, 5)
    obj = np.empty((3, 3), dtype=object)
    obj[...] = ortho
    out += [np.eye(3), -np.eye(3), np.zeros((3, 3)), 2 * np.eye(3), np.diag([1.0, -1.0, -1.0]),
            np.diag([-1.0, 1.0, -1.0]), np.diag([-1.0, -1.0, 1.0]), np.diag([-1.0, -1.0, -1.0]),
            np.array([[0, -0.0, 1], [-0.0, 1, 0], [-1, 0, 0]]), np.array([[0, 0, -1], [0, 1, 0], [1, 0, 0.0]]),
            np.array([[1e-06, 0, 1], [0, 1, -0.5], [0, 0, 0.5]]), np.full((3, 3), NAN), np.full((3, 3), TINY),
            np.array([[1, 0, 0], [0, 1, 0], [0, 0, INF]]), np.full((3, 3), 1e300), 1.0000001 * np.eye(3),
            pyref.axis_angle_to_rotation_matrix([1, 2, 3], np.pi - 3e-8),
            pyref.axis_angle_to_rotation_matrix([1, 2, 3], np.pi),
            np.diag([-0.0, -0.0, -0.0]), np.diag([-0.0, 1.0, -0.0]), np.diag([NAN, -NAN, 1.0]),
            np.diag([INF, -INF, 0.0]), np.diag([1e308, 1e308, -1e308]),
            np.asfortranarray(ortho), ortho.T, big[1:4, 1:4], big[::2, ::2], ortho[::-1], ortho[:, ::-1],
            ortho[::-1, ::-1], np.eye(4), big,
            # NumPy's float64 ** 2 is the C library's pow, which rounds some
            # squares unlike x * x (these three among them)
            np.array([[-0.09859288505163252, -0.6985872361849161, 0.0], [0.8187704615202691, 1.0, 0.0],
                      [0.0, 0.0, 1.0]]),
            np.full((3, 3), 1e-160), pyref.tovrel_euler_to_rotation_matrix(1e-158, 3e-157, 0.0),
            np.eye(3, dtype=int), ortho.astype(np.float32), ortho.astype(">f8"), ortho.view(Sub), obj]
    return out


def quaternion_cases():
    rng = _rng()
    out = [list(rng.normal(size=4)) for _ in range(400)]
    out += [rng.normal(size=4) * s for s in (1.0, 1e-160, 1e160) for _ in range(20)]
    out += [[np.float64(v) for v in rng.normal(size=4)] for _ in range(20)]
    out += [[0, 0, 0, 1], [0, 0, 0, -1], [1, 2, 3, 4], (1, 0, 0, 0), [0, 0, 0, 0], [0.0, 0.0, 0.0, 0.0],
            [-0.0, 0.0, -0.0, 0.0], [NAN, 0, 0, 1], [INF, 0, 0, 1], [TINY, 0, 0, 0], [TINY, TINY, TINY, TINY],
            [1e200, 0, 0, 1e200], [1e-200, 1e-200, 0, 1e-200], [0.5, 0.5, 0.5, 0.5],
            [1e-160, 0.3, 0.4, 0.8], [0.3, 1.5e-155, 2.7e-158, 0.9], [0.1, 0.2, 3e-159, 0.9],
            np.array([0.1, 0.2, 0.3, 0.9]), np.array([0.1, 0.2, 0.3, 0.9], dtype=np.float32),
            np.array([1, 2, 3, 4]), np.arange(8.0)[::2], np.array([0.1, 0.2, 0.3, 0.9]).view(Sub),
            np.array([0.1, 0.2, 0.3, 0.9], dtype=object), [True, 0, 0, 1], [2 ** 60, 1, 2, 3],
            [1, 2, 3], [], "abcd", None, 5]
    return out


def axis_angle_cases():
    rng = _rng()
    out = [[list(rng.normal(size=3)), float(rng.uniform(-7, 7))] for _ in range(150)]
    out += [[rng.normal(size=3), np.float64(rng.uniform(-4, 4))] for _ in range(30)]
    out += [[[0, 0, 1], a] for a in (0, 0.0, -0.0, 1e-11, 1e-9, np.pi, -np.pi, np.pi / 2, 2 * np.pi, 1e300, NAN,
                                      INF, TINY, 10, np.float32(0.7), np.array(0.5))]
    out += [[[0, 0, 0], 0.5], [[TINY, 0, 0], 0.5], [[1e-200, 0, 0], 0.5], [[NAN, 0, 1], 0.5], [[1, 2, 3, 4], 0.7],
            [np.array([0.0, 0.0, 1.0]).view(Sub), 0.5], [np.array([0, 0, 1.0], dtype=object), 0.5],
            [[1, 0], 0.5], [[5.0], 0.5], [np.array([1e300, 1e300, 0.0]), 0.5], [np.arange(6.0)[::2], 0.5],
            [[0, 0, 1], "a"]]
    return out


EULER_FUNCS = ["tovrel_euler_to_rotation_matrix", "standard_euler_to_rotation_matrix",
               "tovrel_euler_to_quaternion", "tovrel_euler_to_axis_angle", "standard_euler_to_quaternion",
               "standard_euler_to_axis_angle"]
MATRIX_FUNCS = ["rotation_matrix_to_tovrel_euler", "rotation_matrix_to_standard_euler",
                "rotation_matrix_to_quaternion", "rotation_matrix_to_axis_angle"]
QUATERNION_FUNCS = ["quaternion_to_rotation_matrix", "quaternion_to_tovrel_euler", "quaternion_to_standard_euler"]
AXIS_ANGLE_FUNCS = ["axis_angle_to_rotation_matrix", "axis_angle_to_tovrel_euler", "axis_angle_to_standard_euler"]

CASES = {}
CASES.update({n: euler_cases for n in EULER_FUNCS})
CASES.update({n: lambda: [[m] for m in matrix_cases()] for n in MATRIX_FUNCS})
CASES.update({n: lambda: [[q] for q in quaternion_cases()] for n in QUATERNION_FUNCS})
CASES.update({n: axis_angle_cases for n in AXIS_ANGLE_FUNCS})


@pytest.mark.parametrize("name", sorted(CASES))
def test_rotation_functions_agree_bit_for_bit(name, faithful):
    check_all(name, getattr(T, name), getattr(pyref, name), CASES[name](), faithful)


# ---------------------------------------------------------------------------
# ExtrinsicParam

def extrinsic_sources():
    """Constructor arguments (euler, translation, rotation_matrix,
    axis_angle, quaternion, euler_type)."""
    out = []
    translations = [[1.0, 2.0, 3.0], (1, 2, 3), np.array([0.5, -0.5, 2.0]), None, [NAN, -0.0, TINY],
                    [1e300, -1e300, 0], np.array([1, 2, 3]), [np.float64(1), 2, 3.5]]
    for i, e in enumerate(euler_cases()[::6]):
        out.append([e, translations[i % len(translations)], None, None, None, ("tovrel", "standard")[i % 2]])
    for i, m in enumerate(matrix_cases()[::5]):
        out.append([None, translations[i % len(translations)], m, None, None, "tovrel"])
    for i, (axis, angle) in enumerate(axis_angle_cases()[::5]):
        out.append([None, translations[i % len(translations)], None, (axis, angle), None, "tovrel"])
    for i, q in enumerate(quaternion_cases()[::5]):
        out.append([None, translations[i % len(translations)], None, None, q, "tovrel"])
    out += [[None, None, None, None, None, "tovrel"], [[10, 20, 30], None, None, None, None, "other"],
            [[[10, 20, 30]], None, None, None, None, "tovrel"], [[1.0, 2.0, 3.0], [1, 2], None, None, None, "tovrel"],
            [None, None, [[1, 0, 0], [0, 1, 0], [0, 0, 1]], None, None, "tovrel"],
            [None, None, [[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]], None, None, "tovrel"]]
    return out


def test_extrinsic_constructor_agrees_bit_for_bit(faithful):
    check_all("ExtrinsicParam", T.ExtrinsicParam, pyref.ExtrinsicParam, extrinsic_sources(), faithful)


def _pairs():
    """(module instance, pyref instance) pairs built from the same sources;
    the two constructors must warn alike (everything else about them is
    checked above)."""
    pairs = []
    for args in extrinsic_sources():
        built = []
        warned = []
        for cls in (T.ExtrinsicParam, pyref.ExtrinsicParam):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    built.append(cls(*copies(args)))
                except Exception:  # noqa: BLE001 - the constructor's errors are checked above
                    built.append(None)
            warned.append([(w.category, str(w.message)) for w in caught])
        assert warned[0] == warned[1], args
        if None not in built:
            pairs.append(tuple(built))
    return pairs


def _homogeneous(pairs):
    out = []
    for mod, _ in pairs:
        try:
            out.append([mod.get_homogeneous_matrix()])
        except ValueError:  # a translation of another length
            pass
    return out


METHODS = {
    "__matmul__": lambda rng: [None],  # the other operand is the next instance
    "inverse": lambda rng: [],
    "transform_point": lambda rng: [list(rng.normal(size=3) * 10)],
    "inverse_transform_point": lambda rng: [rng.normal(size=3) * 10],
    "get_homogeneous_matrix": lambda rng: [],
    "get_axis_angle": lambda rng: [],
    "get_axis_angle_degrees": lambda rng: [],
    "get_quaternion": lambda rng: [],
    "get_tovrel_euler": lambda rng: [],
    "get_standard_euler": lambda rng: [],
    "__repr__": lambda rng: [],
}


@pytest.mark.parametrize("method", sorted(METHODS))
def test_extrinsic_operations_agree_bit_for_bit(method, faithful):
    rng = _rng()
    pairs = _pairs()
    points = [[1.0, 2.0, 3.0], (1, 2, 3), [NAN, 0, 0], [1e300, 1e300, -1e300], np.array([TINY, -0.0, 5.0]),
              np.array([1, 2, 3]), np.array([1.0, 2.0, 3.0]).view(Sub), [1, 2], "abc",
              # a flag raised by the product or the sum: NumPy's own warning
              [INF, 0.0, 0.0], [1.7e308, 1.7e308, 1.7e308]]
    problems = []
    for i, (mod, ref) in enumerate(pairs):
        args = METHODS[method](rng)
        if method == "__matmul__":
            other_mod, other_ref = pairs[(i + 1) % len(pairs)]
            cases = [((mod, other_mod), (ref, other_ref))]
        elif method.endswith("transform_point"):
            cases = [((mod, *args), (ref, *args))] + [((mod, p), (ref, p)) for p in points[i % 3::3]]
        else:
            cases = [((mod,), (ref,))]
        for margs, rargs in cases:
            func = getattr(type(mod), method)
            rfunc = getattr(type(ref), method)
            margs = [margs[0]] + copies(margs[1:])
            rargs = [rargs[0]] + copies(rargs[1:])
            built = outcome(func, margs)
            proxied = faithful(outcome, func, margs)
            reference = outcome(rfunc, rargs)
            # instances are described by their attributes, which pyref's share
            if built != proxied or built[::2] != reference[::2]:
                problems.append(f"{method} on source {i}: {built!r}\n  proxy {proxied!r}\n  python {reference!r}")
    assert not problems, "\n".join(problems[:3]) + f"\n... {len(problems)} differ"


def test_from_homogeneous_matrix_agrees_bit_for_bit(faithful):
    cases = _homogeneous(_pairs()[::3])
    cases += [[np.eye(4)], [np.eye(3)], [[[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]]],
              [np.full((4, 4), NAN)], [np.eye(4).view(Sub)]]
    # last rows at and around allclose's tolerances, and not finite
    H = pyref.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).get_homogeneous_matrix()
    for row in ([1e-08, 0, 0, 1], [1.0000001e-08, 0, 0, 1], [-1e-08, -1e-08, 1e-08, 1 - 1.001e-05],
                [0, 0, 0, 1 + 1.001e-05], [0, 0, 0, 1 + 1.0011e-05], [0, 0, 0, 0.99999], [-0.0, -0.0, -0.0, 1.0],
                [0, 0, 0, INF], [INF, 0, 0, 1], [NAN, 0, 0, 1], [0, 0, 0, NAN], [TINY, TINY, TINY, 1.0]):
        G = H.copy()
        G[3] = row
        cases += [[G], [G.tolist()], [np.asfortranarray(G)]]
    cases += [[H.T.copy().T], [np.vstack([H[:3], [[0, 0, 0, 1]]])], [np.eye(8)[::2, ::2]]]
    check_all("from_homogeneous_matrix", T.ExtrinsicParam.from_homogeneous_matrix,
              pyref.ExtrinsicParam.from_homogeneous_matrix, cases, faithful)


# ---------------------------------------------------------------------------
# NumPy's error state

ERROR_CASES = [
    ("quaternion_to_rotation_matrix", ([0, 0, 0, 0],)),
    ("quaternion_to_rotation_matrix", ([0.0, 0.0, 0.0, 0.0],)),
    ("quaternion_to_rotation_matrix", ([1e200, 1e200, 0, 1e200],)),
    ("rotation_matrix_to_quaternion", (np.zeros((3, 3)),)),
    ("rotation_matrix_to_quaternion", (np.full((3, 3), 1e300),)),
    ("rotation_matrix_to_axis_angle", (np.eye(3) * 1e300,)),
    ("tovrel_euler_to_rotation_matrix", (INF, 0.0, 0.0)),
    ("standard_euler_to_rotation_matrix", (0.0, 1e308 * 10, 0)),
    ("axis_angle_to_rotation_matrix", ([0, 0, 0], 0.5)),
    ("axis_angle_to_rotation_matrix", ([TINY, 0, 0], 1e-300)),
    ("rotation_matrix_to_tovrel_euler", (np.full((3, 3), TINY),)),
]


@pytest.mark.parametrize("mode", ["raise", "warn", "ignore", "call"])
@pytest.mark.parametrize("name, args", ERROR_CASES, ids=[f"{n}-{i}" for i, (n, _) in enumerate(ERROR_CASES)])
def test_numpy_error_state_is_honoured(name, args, mode, faithful):
    calls = []

    def record(kind, flag):
        calls.append((kind, flag))

    def under_errstate(func):
        calls.clear()
        old = np.seterrcall(record)
        try:
            with np.errstate(all=mode):
                got = outcome(func, copies(args))
        finally:
            np.seterrcall(old)
        return got, list(calls)

    built = under_errstate(getattr(T, name))
    proxied = faithful(under_errstate, getattr(T, name))
    reference = under_errstate(getattr(pyref, name))
    assert built == proxied == reference


def test_a_zero_quaternion_still_warns_and_raises():
    with pytest.warns(RuntimeWarning, match="invalid value encountered in divide"):
        T.quaternion_to_rotation_matrix([0.0, 0.0, 0.0, 0.0])
    with np.errstate(all="raise"), pytest.raises(FloatingPointError, match="invalid value encountered in divide"):
        T.quaternion_to_rotation_matrix([0.0, 0.0, 0.0, 0.0])


# ---------------------------------------------------------------------------
# Routines replaced while running

def test_a_numpy_routine_patched_mid_run_is_called(monkeypatch):
    T.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0)  # the lookups remember np.sin
    seen = []
    real_sin = np.sin

    def sin(x):
        seen.append(x)
        return real_sin(x)

    monkeypatch.setattr(np, "sin", sin)
    R = T.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0)
    assert len(seen) == 6
    monkeypatch.setattr(np, "sin", real_sin)
    assert T.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0).tobytes() == R.tobytes()
    assert len(seen) == 6


@pytest.mark.parametrize("attr, name, args", [
    ("array", "quaternion_to_rotation_matrix", ([0.1, 0.2, 0.3, 0.9],)),
    ("arccos", "rotation_matrix_to_axis_angle", (np.diag([1.0, 0.6, 0.6]),)),
    ("deg2rad", "standard_euler_to_rotation_matrix", (10, 20, 30)),
    ("zeros", "rotation_matrix_to_axis_angle", (-np.eye(3) * np.array([-1, 1, 1]),)),
    ("trace", "rotation_matrix_to_quaternion", (np.eye(3),)),
    ("eye", "axis_angle_to_rotation_matrix", ([0.0, 0.0, 1.0], 0.5)),
    ("clip", "rotation_matrix_to_axis_angle", (np.diag([1.0, 0.6, 0.6]),)),
])
def test_each_routine_read_is_the_one_called(attr, name, args, monkeypatch):
    getattr(T, name)(*args)
    real = getattr(np, attr)
    seen = []

    def spy(*a, **k):
        seen.append(a)
        return real(*a, **k)

    monkeypatch.setattr(np, attr, spy)
    getattr(T, name)(*args)
    assert seen


def test_linalg_norm_patched_mid_run_is_called(monkeypatch):
    q = [0.1, 0.2, 0.3, 0.9]
    before = T.quaternion_to_rotation_matrix(q)
    monkeypatch.setattr(np.linalg, "norm", lambda v: np.float64(2.0))
    patched = T.quaternion_to_rotation_matrix(q)
    assert patched.tobytes() == pyref.quaternion_to_rotation_matrix(q).tobytes()
    assert patched.tobytes() != before.tobytes()


def _spy(seen, real):
    def spy(*a, **k):
        seen.append(a)
        return real(*a, **k)
    return spy


# What NumPy's Python-level routines read: a name rebound in one of their
# namespaces, or a function given other defaults, takes the ordinary call.
@pytest.mark.parametrize("module, attr, name, args", [
    ("numpy._core.fromnumeric", "asanyarray", "rotation_matrix_to_quaternion", (np.eye(3),)),
    ("numpy.lib._twodim_base_impl", "zeros", "axis_angle_to_rotation_matrix", ([0.0, 0.0, 1.0], 0.5)),
    ("numpy.linalg._linalg", "asarray", "quaternion_to_rotation_matrix", ([0.1, 0.2, 0.3, 0.9],)),
    ("numpy.linalg._linalg", "sqrt", "quaternion_to_rotation_matrix", ([0.1, 0.2, 0.3, 0.9],)),
    ("numpy.linalg._linalg", "isComplexType", "quaternion_to_rotation_matrix", ([0.1, 0.2, 0.3, 0.9],)),
    ("operator", "index", "axis_angle_to_rotation_matrix", ([0.0, 0.0, 1.0], 0.5)),
    ("numpy._core.fromnumeric", "_wrapfunc", "rotation_matrix_to_axis_angle", (np.diag([1.0, 0.6, 0.6]),)),
    ("numpy._core.umath", "clip", "rotation_matrix_to_axis_angle", (np.diag([1.0, 0.6, 0.6]),)),
])
def test_a_name_rebound_in_a_routines_namespace_is_read(module, attr, name, args, monkeypatch):
    import importlib
    mod = importlib.import_module(module)
    getattr(T, name)(*args)
    seen = []
    monkeypatch.setattr(mod, attr, _spy(seen, getattr(mod, attr)))
    getattr(T, name)(*args)
    assert seen


def test_routines_given_other_defaults_or_code_are_run_as_they_are(monkeypatch):
    args = (None, None, None, None, None, "tovrel")
    assert T.ExtrinsicParam(*args).rotation_matrix.dtype == np.float64
    monkeypatch.setattr(np.eye, "__defaults__", (None, 0, np.float32, "C"))
    assert T.ExtrinsicParam(*args).rotation_matrix.dtype == np.float32
    monkeypatch.undo()
    R = pyref.standard_euler_to_rotation_matrix(10, 20, 30)
    before = T.rotation_matrix_to_quaternion(R)

    def trace(a, offset=0, axis1=0, axis2=1, dtype=None, out=None):
        return asanyarray(a).trace() + 0.5  # noqa: F821 - runs in fromnumeric's namespace

    monkeypatch.setattr(np.trace._implementation, "__code__", trace.__code__)
    got = T.rotation_matrix_to_quaternion(R)
    assert got.tobytes() == pyref.rotation_matrix_to_quaternion(R).tobytes() != before.tobytes()


@pytest.mark.parametrize("name, args", [
    ("rotation_matrix_to_quaternion", (np.diag([1.0, 0.6, 0.6]),)),
    ("rotation_matrix_to_axis_angle", (np.diag([1.0, 0.6, 0.6]),)),
    ("quaternion_to_rotation_matrix", ([0.1, 0.2, 0.3, 0.9],)),
    ("axis_angle_to_rotation_matrix", ([0.0, 0.0, 1.0], 0.5)),
])
def test_numpys_python_routines_are_not_entered_for_plain_inputs(name, args):
    # trace, eye, linalg.norm and clip are Python code; the short road
    # stands in for them, so no Python frame starts.
    import sys
    func = getattr(T, name)
    func(*args)
    frames = []
    sys.setprofile(lambda frame, event, arg: frames.append(frame.f_code.co_name) if event == "call" else None)
    try:
        func(*args)
    finally:
        sys.setprofile(None)
    assert frames == []


def test_linalg_rebound_in_numpy_is_read(monkeypatch):
    q = [0.1, 0.2, 0.3, 0.9]
    T.quaternion_to_rotation_matrix(q)
    fake = types.ModuleType("linalg")
    seen = []
    fake.norm = _spy(seen, np.linalg.norm)
    monkeypatch.setattr(np, "linalg", fake)
    T.quaternion_to_rotation_matrix(q)
    assert seen


def test_a_module_that_is_not_numpy_is_called_as_it_is(monkeypatch):
    # A module object whose sin is numpy's own: still that module's routines.
    fake = types.ModuleType("numpy")
    fake.__dict__.update(vars(np))
    fake.array = lambda obj, dtype=None: np.array(obj, dtype=dtype).astype(np.float32)
    monkeypatch.setattr(T, "np", fake)
    assert T.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0).dtype == np.float32



# ---------------------------------------------------------------------------
# Functions reached through the namespace

class RecordingNumpy(types.ModuleType):
    """Forwards to numpy and records the names read."""

    def __init__(self, name):
        super().__init__(name)
        self.reads = []

    def __getattr__(self, name):
        self.reads.append(name)
        return getattr(np, name)


EULER = (10.0, 20.0, 30.0)
R_SAMPLE = pyref.standard_euler_to_rotation_matrix(10.0, 20.0, 30.0)


@pytest.mark.parametrize("bound, caller, args, read", [
    ("tovrel_euler_to_rotation_matrix", "tovrel_euler_to_quaternion", EULER, "deg2rad"),
    ("rotation_matrix_to_quaternion", "tovrel_euler_to_quaternion", EULER, "trace"),
    ("quaternion_to_rotation_matrix", "quaternion_to_standard_euler", ([0.1, 0.2, 0.3, 0.9],), "array"),
    ("rotation_matrix_to_standard_euler", "quaternion_to_standard_euler", ([0.1, 0.2, 0.3, 0.9],), "arctan2"),
    ("axis_angle_to_rotation_matrix", "axis_angle_to_tovrel_euler", ([1.0, 2.0, 3.0], 0.5), "eye"),
    ("rotation_matrix_to_axis_angle", "standard_euler_to_axis_angle", EULER, "arccos"),
    ("rotation_matrix_to_tovrel_euler", "ExtrinsicParam", (EULER,), "rad2deg"),
    ("rotation_matrix_to_quaternion", "ExtrinsicParam", (None, None, R_SAMPLE), "trace"),
    ("standard_euler_to_rotation_matrix", "ExtrinsicParam", (EULER, None, None, None, None, "standard"),
     "deg2rad"),
    ("quaternion_to_rotation_matrix", "ExtrinsicParam", (None, None, None, None, [0.1, 0.2, 0.3, 0.9]), "array"),
])
def test_a_function_from_another_load_runs_in_its_own_namespace(bound, caller, args, read, keep_sys_modules,
                                                                 monkeypatch):
    # A function of a second load of the module, bound into the first one's
    # namespace, is called with that load's own np, however it is reached.
    expected = describe(getattr(pyref, caller)(*copies(args)))
    del sys.modules["TovrelFrameKit"]
    T2 = importlib.import_module("TovrelFrameKit")
    assert T2 is not T
    recording = RecordingNumpy("recording")
    monkeypatch.setattr(T2, "np", recording)
    monkeypatch.setattr(T, bound, getattr(T2, bound))
    result = getattr(T, caller)(*copies(args))
    assert read in recording.reads
    assert describe(result) == expected


def test_functions_are_looked_up_at_each_call(monkeypatch):
    # The conversions and the class call the functions bound now.
    calls = []

    def spy(name):
        real = getattr(T, name)

        def f(*a):
            calls.append(name)
            return real(*a)
        return f

    for name in ("tovrel_euler_to_rotation_matrix", "rotation_matrix_to_quaternion", "normalize_angle",
                 "rotation_matrix_to_axis_angle", "rotation_matrix_to_standard_euler"):
        monkeypatch.setattr(T, name, spy(name))
    T.tovrel_euler_to_quaternion(*EULER)
    assert calls == ["tovrel_euler_to_rotation_matrix", "rotation_matrix_to_quaternion"]
    calls.clear()
    T.rotation_matrix_to_tovrel_euler(R_SAMPLE)
    assert calls == ["normalize_angle"] * 3
    calls.clear()
    T.ExtrinsicParam(EULER)
    assert calls == (["tovrel_euler_to_rotation_matrix"] + ["normalize_angle"] * 3 +
                     ["rotation_matrix_to_standard_euler"] + ["normalize_angle"] * 3 +
                     ["rotation_matrix_to_axis_angle", "rotation_matrix_to_quaternion"])


# ---------------------------------------------------------------------------
# np.allclose in from_homogeneous_matrix

H_SAMPLE = pyref.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).get_homogeneous_matrix()


def _isclose_enters_no_nep50_warning():
    isclose = importlib.import_module("numpy._core.numeric").isclose
    return "_no_nep50_warning" in isclose._implementation.__code__.co_names


def test_allclose_is_not_entered_for_a_plain_matrix():
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    frames = []
    sys.setprofile(lambda frame, event, arg: frames.append(frame.f_code.co_name) if event == "call" else None)
    try:
        T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    finally:
        sys.setprofile(None)
    assert frames == []


@pytest.mark.parametrize("module, attr", [
    ("numpy._core.numeric", "isclose"),
    ("numpy._core.numeric", "all"),
    ("numpy._core.numeric", "less_equal"),
    ("numpy._core.fromnumeric", "_wrapreduction_any_all"),
    ("numpy._core.multiarray", "result_type"),
    ("numpy", "isfinite"),
    ("builtins", "isinstance"),
    ("contextlib", "_GeneratorContextManager"),
])
def test_what_allclose_reads_is_read(module, attr, monkeypatch):
    mod = importlib.import_module(module)
    enters = _isclose_enters_no_nep50_warning()
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    seen = []
    monkeypatch.setattr(mod, attr, _spy(seen, getattr(mod, attr)))
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    if (module == "numpy" and enters) or (module == "contextlib" and not enters):
        return  # that isclose reads isfinite from its own namespace, or enters no context manager of contextlib
    assert seen


def test_the_context_manager_isclose_enters_is_run_as_it_is(monkeypatch):
    # NumPy 2.0's isclose enters _no_nep50_warning, a contextlib context
    # manager: its generator (a closure's cell) and its class are used as
    # they are now.
    if not _isclose_enters_no_nep50_warning():
        pytest.skip("this NumPy's isclose enters no context manager of contextlib")
    import contextlib
    helper = importlib.import_module("numpy._core.numeric")._no_nep50_warning
    cell = helper.__closure__[0]
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    seen = []
    real = cell.cell_contents

    def generator():
        seen.append("entered")
        yield from real()

    monkeypatch.setattr(cell, "cell_contents", generator)
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    assert seen == ["entered"]
    monkeypatch.undo()
    seen.clear()
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    monkeypatch.setattr(contextlib._GeneratorContextManager, "__enter__",
                        _spy(seen, contextlib._GeneratorContextManager.__enter__))
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    assert seen


def test_errstate_entered_by_allclose_is_the_class_as_it_is(monkeypatch):
    errstate = importlib.import_module("numpy._core.numeric").errstate
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    seen = []
    monkeypatch.setattr(errstate, "__enter__", _spy(seen, errstate.__enter__))
    T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    assert seen
    monkeypatch.undo()
    seen.clear()
    monkeypatch.setattr(np.allclose._implementation, "__defaults__", (0.5, 0.5, False))
    G = H_SAMPLE.copy()
    G[3, 0] = 0.25  # close only under the new tolerances
    assert T.ExtrinsicParam.from_homogeneous_matrix(G).translation.tolist() == [1.0, 2.0, 3.0]


# ---------------------------------------------------------------------------
# interpolate_pos: its blending steps (np.dot, np.clip, np.arccos, np.sin,
# np.linalg.norm and the arithmetic) and the conversions it calls

def _records(rng, n=6):
    return [(float(i), [float(v) for v in rng.uniform(-180, 180, size=3)], [float(v) for v in rng.normal(size=3) * 100])
            for i in range(n)]


def test_interpolate_pos_agrees_bit_for_bit(faithful):
    import pyref_geodetic
    rng = _rng()
    cases = []
    for _ in range(60):
        records = _records(rng)
        cases += [[records, float(t)] for t in rng.uniform(0, 5, size=3)]
        cases.append([records, float(rng.uniform(0, 5)), "standard"])
    same = [(0.0, [10.0, 20.0, 30.0], [0.0, 0.0, 0.0]), (1.0, [10.0, 20.0, 30.0], [1.0, 2.0, 3.0])]
    near = [(0.0, [10.0, 20.0, 30.0], [0.0, 0.0, 0.0]), (1.0, [10.0, 20.0, 30.0 + 1e-5], [1.0, 2.0, 3.0])]
    flip = [(0.0, [0.0, 0.0, 170.0], [0.0, 0.0, 0.0]), (1.0, [0.0, 0.0, -170.0], [1.0, 1.0, 1.0])]
    half = [(0.0, [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]), (1.0, [180.0, 0.0, 0.0], [1.0, 1.0, 1.0])]
    odd = [(0, (1, 2, 3), (4, 5, 6)), (2, (np.float64(4.0), 5, 6), np.array([7.0, 8.0, 9.0]))]
    nan = [(0.0, [NAN, 0.0, 0.0], [0.0, 0.0, 0.0]), (1.0, [0.0, 0.0, 0.0], [INF, 1.0, 1.0])]
    for records in (same, near, flip, half, odd, nan):
        cases += [[records, t] for t in (0.0, 0.25, 0.5, np.float64(0.75), 1.0)]
        cases.append([records, 0.5, "standard"])
    check_all("interpolate_pos", T.interpolate_pos, pyref_geodetic.interpolate_pos, cases, faithful)


@pytest.mark.parametrize("attr", ["dot", "sin", "arccos", "clip"])
def test_the_blending_reads_np_at_each_step(attr, monkeypatch):
    records = [(0.0, [10.0, 20.0, 30.0], [0.0, 0.0, 0.0]), (1.0, [40.0, -20.0, 60.0], [1.0, 2.0, 3.0])]
    T.interpolate_pos(records, 0.5)
    seen = []
    monkeypatch.setattr(np, attr, _spy(seen, getattr(np, attr)))
    T.interpolate_pos(records, 0.5)
    assert seen
