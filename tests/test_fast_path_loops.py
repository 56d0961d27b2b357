"""The roads step aside wherever the ordinary road would compute otherwise:
near the recursion limit, and for Python ints that a float64 does not hold
exactly under a directed rounding mode (set in a subprocess, so that it
cannot leak).
"""

import os
import platform
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest

import TovrelFrameKit as T
import pyref

TESTS = os.path.dirname(os.path.abspath(__file__))


def run_python(source, *paths):
    """Runs `source` in a fresh interpreter (this one) with `paths` and the
    tests folder first on sys.path; its stdout, after checking that it
    exited with status 0."""
    code = "import sys\nsys.path[:0] = %r\n" % [*paths, TESTS] + textwrap.dedent(source)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=TESTS, timeout=600)
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{proc.stdout[-3000:]}\n{proc.stderr[-3000:]}"
    return proc.stdout


# ---------------------------------------------------------------------------
# Recursion limit

class PlainNumpy(types.ModuleType):
    """A plain module holding numpy's namespace: the ordinary road, with no
    frames of its own on attribute reads."""


@pytest.fixture
def plain_numpy():
    copy = PlainNumpy("numpy")
    copy.__dict__.update(vars(np))
    return copy


def _at_depth(d, func):
    if d <= 0:
        return func()
    return _at_depth(d - 1, func)


def _depth():
    n, f = 0, sys._getframe()
    while f is not None:
        n, f = n + 1, f.f_back
    return n


@pytest.fixture
def near_the_limit():
    """The outcome of a call made d frames deeper, for every d from 60
    frames below the recursion limit (set a little above the test's own
    stack) to beyond it."""
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(_depth() + 150)

    def scan(func):
        deepest = 0  # the deepest call of a function that makes no call
        try:
            while True:
                _at_depth(deepest + 1, lambda: None)
                deepest += 1
        except RecursionError:
            pass
        out = []
        for d in range(deepest - 60, deepest + 3):
            try:
                _at_depth(d, func)
                out.append(".")
            except RecursionError as exc:
                out.append(str(exc)[:60])
        return out

    yield scan
    sys.setrecursionlimit(old)


E = (10.0, 20.0, 30.0)
R_SAMPLE = pyref.standard_euler_to_rotation_matrix(*E)
H_SAMPLE = pyref.ExtrinsicParam(E, [1.0, 2.0, 3.0]).get_homogeneous_matrix()
Q = [0.1, 0.2, 0.3, 0.9]
AXIS = [1.0, 2.0, 3.0]


def _ep(*args):
    return lambda: T.ExtrinsicParam(*args)


def _method(name, *args):
    a, b = T.ExtrinsicParam(E, [1.0, 2.0, 3.0]), T.ExtrinsicParam((5.0, -6.0, 7.0), [3.0, 2.0, 1.0])
    return lambda: getattr(a, name)(*[b if x is None else x for x in args])


RECURSION_CALLS = {
    **{n: (lambda n=n: getattr(T, n)(*E)) for n in [
        "tovrel_euler_to_rotation_matrix", "standard_euler_to_rotation_matrix", "tovrel_euler_to_quaternion",
        "tovrel_euler_to_axis_angle", "standard_euler_to_quaternion", "standard_euler_to_axis_angle"]},
    **{n: (lambda n=n: getattr(T, n)(R_SAMPLE)) for n in [
        "rotation_matrix_to_tovrel_euler", "rotation_matrix_to_standard_euler", "rotation_matrix_to_quaternion",
        "rotation_matrix_to_axis_angle"]},
    **{n: (lambda n=n: getattr(T, n)(Q)) for n in [
        "quaternion_to_rotation_matrix", "quaternion_to_tovrel_euler", "quaternion_to_standard_euler"]},
    **{n: (lambda n=n: getattr(T, n)(AXIS, 0.5)) for n in [
        "axis_angle_to_rotation_matrix", "axis_angle_to_tovrel_euler", "axis_angle_to_standard_euler"]},
    "rotation_matrix_to_quaternion(eye)": lambda: T.rotation_matrix_to_quaternion(np.eye(3)),
    "ExtrinsicParam(euler)": _ep(E, [1.0, 2.0, 3.0]),
    "ExtrinsicParam(euler, standard)": _ep(E, None, None, None, None, "standard"),
    "ExtrinsicParam(rotation_matrix)": _ep(None, None, R_SAMPLE),
    "ExtrinsicParam(axis_angle)": _ep(None, None, None, (AXIS, 0.5)),
    "ExtrinsicParam(quaternion)": _ep(None, None, None, None, Q),
    "ExtrinsicParam()": _ep(),
    "from_homogeneous_matrix": lambda: T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE),
    "from_homogeneous_matrix(list)": lambda: T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE.tolist()),
    "@": _method("__matmul__", None),
    "inverse": _method("inverse"),
    "transform_point": _method("transform_point", [1.0, -2.0, 0.5]),
    "inverse_transform_point": _method("inverse_transform_point", [1.0, -2.0, 0.5]),
    "get_homogeneous_matrix": _method("get_homogeneous_matrix"),
    "get_axis_angle_degrees": _method("get_axis_angle_degrees"),
}


@pytest.mark.parametrize("name", sorted(RECURSION_CALLS))
def test_recursion_error_where_the_ordinary_road_raises_it(name, near_the_limit, plain_numpy, monkeypatch):
    # Near the limit no road stands in for calls that would nest frames: the
    # module raises RecursionError at the very depth the ordinary road does.
    func = RECURSION_CALLS[name]
    built = near_the_limit(func)
    monkeypatch.setattr(T, "np", plain_numpy)
    ordinary = near_the_limit(func)
    monkeypatch.undo()
    assert "." in built and any(x != "." for x in built)
    assert "".join(x[0] for x in built) == "".join(x[0] for x in ordinary)
    assert built == ordinary


def test_the_roads_are_taken_again_away_from_the_limit(near_the_limit):
    near_the_limit(lambda: T.rotation_matrix_to_quaternion(R_SAMPLE))
    frames = []
    sys.setprofile(lambda f, event, arg: frames.append(f.f_code.co_name) if event == "call" else None)
    try:
        T.rotation_matrix_to_quaternion(R_SAMPLE)
        T.ExtrinsicParam.from_homogeneous_matrix(H_SAMPLE)
    finally:
        sys.setprofile(None)
    assert frames == []


# ---------------------------------------------------------------------------
# Python ints beyond 2**53 under a directed rounding mode

FE_MODES = {"upward": 0x800, "downward": 0x400, "toward zero": 0xC00}


def _glibc_x86_64():
    # fesetround's FE_UPWARD, FE_DOWNWARD and FE_TOWARDZERO are glibc's x86-64 values
    return platform.machine() == "x86_64" and platform.libc_ver()[0] == "glibc"


INT_CALLS = [
    "T.tovrel_euler_to_rotation_matrix(0, 0, i)",
    "T.tovrel_euler_to_rotation_matrix(i, 1.5, 0)",
    "T.standard_euler_to_rotation_matrix(0.5, i, 2)",
    "T.tovrel_euler_to_quaternion(0, 0, i)",
    "T.standard_euler_to_axis_angle(i, 0, 0)",
    "T.quaternion_to_rotation_matrix([i, 0.5, 0, 1])",
    "T.quaternion_to_rotation_matrix((0.5, i, 1, 2))",
    "T.axis_angle_to_rotation_matrix([0, 0, 1], i)",
    "T.axis_angle_to_rotation_matrix([i, 0.5, 1], 0.5)",
    "T.ExtrinsicParam((0, 0, i))",
    "T.ExtrinsicParam(None, [i, 0.5, 0])",
    "T.ExtrinsicParam().transform_point([i, 0.5, 0])",
    "T.ExtrinsicParam().inverse_transform_point([0.5, i, 0])",
]
INTS = sorted({s * (2 ** 53 + k) for s in (1, -1) for k in (-2, -1, 0, 1, 2, 3, 5)} |
              {s * v for s in (1, -1) for v in (2 ** 54 + 1, 2 ** 62 + 1, 2 ** 63 - 1)})


@pytest.mark.skipif(not _glibc_x86_64(), reason="the rounding-mode constants are those of glibc on x86-64")
@pytest.mark.parametrize("mode", sorted(FE_MODES))
def test_ints_around_2_53_under_a_directed_rounding_mode(mode):
    # A float64 holds every int up to 2**53; beyond, the roads leave the
    # conversion to NumPy, whose rounding need not be the rounding mode's.
    script = """
        import ctypes, types
        import numpy as np
        import TovrelFrameKit as T
        from test_fast_path import outcome
        plain = types.ModuleType("numpy")
        plain.__dict__.update(vars(np))
        libc = ctypes.CDLL(None)
        problems = []
        assert libc.fesetround(%d) == 0
        try:
            for i in %r:
                for text in %r:
                    built = outcome(lambda: eval(text), [])
                    T.np = plain
                    try:
                        faithful = outcome(lambda: eval(text), [])
                    finally:
                        T.np = np
                    if built != faithful:
                        problems.append(f"{text} with i = {i}: {built!r}\\n  ordinary {faithful!r}")
        finally:
            libc.fesetround(0)
        assert not problems, "\\n".join(problems[:5]) + f"\\n... {len(problems)} differ"
        print("ok")
    """ % (FE_MODES[mode], INTS, INT_CALLS)
    assert run_python(script).strip() == "ok"


@pytest.mark.skipif(not _glibc_x86_64(), reason="the rounding-mode constants are those of glibc on x86-64")
def test_the_int_2_53_plus_1_is_converted_by_numpy():
    # Under FE_UPWARD the int's own double is -(2**53), a float64 that holds
    # an int exactly; but the body's yaw = -yaw makes 2**53 + 1, which NumPy
    # converts to 2**53 + 2.
    script = """
        import ctypes, types
        import numpy as np
        import TovrelFrameKit as T
        plain = types.ModuleType("numpy")
        plain.__dict__.update(vars(np))
        libc = ctypes.CDLL(None)
        libc.fesetround(0x800)
        try:
            built = T.tovrel_euler_to_rotation_matrix(0, 0, -(2 ** 53 + 1))[0, 0]
            T.np = plain
            ordinary = T.tovrel_euler_to_rotation_matrix(0, 0, -(2 ** 53 + 1))[0, 0]
            T.np = np
        finally:
            libc.fesetround(0)
        assert built.tobytes() == ordinary.tobytes(), (built, ordinary)
        print("ok")
    """
    assert run_python(script).strip() == "ok"
