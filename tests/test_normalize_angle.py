"""normalize_angle: folding an angle in degrees into [-180, 180].

The plain loop (pyref) is the behaviour every argument type must follow;
for int, bool, float, float64 scalars and one-element float64 arrays (of
either byte order) the module computes the same fold in one step, and for
huge or infinite floats (where the loop would be inexact or never end) it
gives the exact remainder and NaN.
"""
import inspect
import json
import math
import struct
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import TovrelFrameKit as T
from pyref import normalize_angle as by_passes  # the loop, pass by pass

normalize_angle = T.normalize_angle


def exact_fold(x):
    """The fold of a finite number computed exactly, as a Fraction."""
    f = Fraction(x)
    if f > 180:
        return f - 360 * math.ceil((f - 180) / 360)
    if f < -180:
        return f + 360 * math.ceil((-180 - f) / 360)
    return f


def same_float(a, b):
    """Equal values, NaN matching NaN, and the same sign of zero."""
    a, b = float(a), float(b)
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


# --------------------------------------------------------------------------
# Interface


def test_function_object_and_docstring():
    doc = ("将角度归一化到[-180, 180]区间\n    \n    参数:\n        angle: 输入角度,单位度\n    \n"
           "    返回:\n        归一化后的角度,范围[-180, 180]\n    ")
    if sys.version_info < (3, 13):
        doc = "\n    " + doc
    assert normalize_angle.__doc__ == doc
    assert normalize_angle.__name__ == normalize_angle.__qualname__ == "normalize_angle"
    assert normalize_angle.__module__ == "TovrelFrameKit"
    assert normalize_angle.__annotations__ == {"angle": float, "return": float}
    params = list(inspect.signature(normalize_angle).parameters.values())
    assert [(p.name, p.kind, p.default) for p in params] == [
        ("angle", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty)]
    assert normalize_angle(angle=190) == -170


# --------------------------------------------------------------------------
# Numbers of the interpreter's own types


@pytest.mark.parametrize("angle, expected", [
    (181, -179), (-181, 179), (370, 10), (540, 180), (-540, -180), (541, -179), (-541, 179),
    (720, 0), (-720, 0), (900, 180), (-900, -180), (1081, 1), (-1079, 1), (360 * 10**6 + 181, -179),
])
def test_int_folds_to_int(angle, expected):
    result = normalize_angle(angle)
    assert type(result) is int
    assert result == expected == by_passes(angle)


@pytest.mark.parametrize("angle, expected", [
    (180.5, -179.5), (-180.5, 179.5), (190.0, -170.0), (540.0, 180.0), (-540.0, -180.0),
    (541.25, -178.75), (720.0, 0.0), (-720.0, 0.0), (-360.0 * 1000, 0.0), (900.0, 180.0),
    (180.00000000000003, -179.99999999999997), (-180.00000000000003, 179.99999999999997),
])
def test_float_folds_to_new_float(angle, expected):
    result = normalize_angle(angle)
    assert type(result) is float
    # +0.0 for whole turns in either direction, as the last "+= 360" gives
    assert same_float(result, expected)
    assert same_float(result, by_passes(angle))


@pytest.mark.parametrize("angle", [
    0, 10, 180, -180, 179, -179, True, False,
    0.0, -0.0, 10.0, 180.0, -180.0, 179.99999999999997, 5e-324, math.nan, -math.nan,
])
def test_in_range_returns_the_argument_itself(angle):
    assert normalize_angle(angle) is angle


@pytest.mark.parametrize("angle", [
    10**30 + 7, -(10**30 + 7), 10**30 + 180, -(10**30) - 180, 2**63 - 1, 2**63, -2**63, -2**63 - 1,
    2**64 + 1, -(2**64) - 1, 360 * 2**70, -360 * 2**70, 360 * 2**70 + 180, -360 * 2**70 - 180,
    10**400 + 3, -(10**400) - 3,
])
def test_big_int_is_folded_exactly(angle):
    result = normalize_angle(angle)
    assert type(result) is int
    assert result == exact_fold(angle)
    assert -180 <= result <= 180


def test_ints_below_and_above_machine_size_agree_with_the_loop():
    for angle in list(range(-2000, 2001, 7)) + [2**31 + 5, -2**31 - 5, 123456789, -987654321]:
        if abs(angle) < 10**6:
            assert normalize_angle(angle) == by_passes(angle)
        assert normalize_angle(angle) == exact_fold(angle)


def test_floats_agree_with_the_loop_where_passes_are_exact():
    rng = np.random.default_rng(1234)
    values = list(rng.uniform(-2e5, 2e5, 400)) + [k * 360.0 + d for k in (-7, -1, 1, 7)
                                                  for d in (-180.0, -179.5, 0.0, 179.5, 180.0, 180.5)]
    for v in map(float, values):
        assert same_float(normalize_angle(v), by_passes(v)), v


@pytest.mark.parametrize("angle", [
    2.0**40 + 0.5, -(2.0**40) - 0.25, 1e15 + 0.5, -1e15 - 0.5, 2.0**53 + 2, 2.0**56 - 8, -(2.0**56) + 8,
    360.0 * 2.0**45 + 180.0, -360.0 * 2.0**45 - 180.0, 360.0 * 2.0**45, -360.0 * 2.0**45,
])
def test_float_below_2_56_is_exactly_angle_minus_whole_turns(angle):
    # Here every pass of the loop is exact, so this is the pass-by-pass result
    # (including the sign of a zero result), without running 10**13 passes.
    result = normalize_angle(angle)
    assert type(result) is float
    expected = exact_fold(angle)
    assert Fraction(result) == expected
    if expected == 0:
        assert math.copysign(1.0, result) == 1.0


@pytest.mark.parametrize("angle", [
    2.0**56, -(2.0**56), 2.0**56 + 16, 2.0**60 + 2.0**8, 2.0**62, -(2.0**62) - 2.0**10, 1e17, 1e20, -1e20,
    123456789012345678901234.0, 1e300, -1e300, sys.float_info.max, -sys.float_info.max,
])
def test_huge_float_is_the_exact_remainder(angle):
    result = normalize_angle(angle)
    assert type(result) is float
    assert Fraction(result) == exact_fold(angle)
    # the same as folding the exact remainder that fmod gives
    rem = math.fmod(angle, 360.0)
    assert result == (rem - 360.0 if rem > 180 else rem + 360.0 if rem < -180 else rem)
    assert -180 <= result <= 180


@pytest.mark.parametrize("angle", [math.inf, -math.inf])
def test_infinite_float_gives_nan(angle):
    result = normalize_angle(angle)
    assert type(result) is float and math.isnan(result)


# --------------------------------------------------------------------------
# NumPy float64 scalars and one-element float64 arrays


@pytest.mark.parametrize("angle", [
    190.0, -190.0, 540.0, -540.0, 720.0, -720.0, 180.5, 1e15 + 0.5, 1e20, -1e300, sys.float_info.max,
])
def test_float64_scalar_folds_to_new_float64(angle):
    arg = np.float64(angle)
    result = normalize_angle(arg)
    assert type(result) is np.float64
    assert result is not arg and arg == angle
    assert Fraction(float(result)) == exact_fold(angle)
    assert same_float(result, normalize_angle(angle))


@pytest.mark.parametrize("angle", [10.0, 180.0, -180.0, -0.0, math.nan])
def test_float64_scalar_in_range_is_returned_itself(angle):
    arg = np.float64(angle)
    assert normalize_angle(arg) is arg


@pytest.mark.parametrize("angle", [math.inf, -math.inf])
def test_float64_scalar_infinite_gives_float64_nan(angle):
    result = normalize_angle(np.float64(angle))
    assert type(result) is np.float64 and np.isnan(result)


def bits(x):
    return struct.pack("<d", float(x))


@pytest.mark.parametrize("dtype", ["=f8", "<f8", ">f8"], ids=["native", "little", "big"])
@pytest.mark.parametrize("shape", [(1,), (), (1, 1), (1, 1, 1)])
@pytest.mark.parametrize("angle", [190.0, -190.0, 540.0, -540.0, 720.0, -720.0, 1e20, 1e300, -1e300,
                                   math.inf, -math.inf, 10.0, 180.0, -0.0, math.nan])
def test_float64_array_is_folded_in_place(angle, shape, dtype):
    # Either byte order takes the one-step fold (an infinite or huge element
    # would otherwise never finish) and ends with the native result's bits.
    arr = np.full(shape, angle, dtype=dtype)
    result = normalize_angle(arr)
    assert result is arr
    assert arr.dtype == np.dtype(dtype) and arr.shape == shape
    native = np.full(shape, angle)
    normalize_angle(native)
    assert bits(arr.item()) == bits(native.item())
    if math.isinf(angle):
        assert np.isnan(arr.item())
    else:
        assert same_float(arr.item(), normalize_angle(angle))


@pytest.mark.parametrize("dtype", ["=f8", ">f8"])
def test_float64_array_view_is_folded_in_its_base(dtype):
    base = np.arange(12.0, dtype=dtype) * 100.0
    expected = base.copy()
    view = base[::4][1:2]  # the element base[4] == 400.0, reached through strides
    assert normalize_angle(view) is view
    expected[4] = 40.0
    assert base.tolist() == expected.tolist()
    col = np.array([[190.0, 1.0, 2.0]], dtype=dtype).T[:1]  # a non-contiguous column of one element
    assert normalize_angle(col) is col and col.tolist() == [[-170.0]]


@pytest.mark.parametrize("dtype", ["=f8", ">f8"])
def test_read_only_float64_array(dtype):
    needs_fold = np.array([190.0], dtype=dtype)
    needs_fold.flags.writeable = False
    probe = needs_fold.copy()
    probe.flags.writeable = False
    with pytest.raises(ValueError) as numpy_error:
        probe -= 360
    with pytest.raises(ValueError, match="^" + str(numpy_error.value) + "$"):
        normalize_angle(needs_fold)
    assert needs_fold.tolist() == [190.0]

    in_range = np.array(10.0, dtype=dtype)
    in_range.flags.writeable = False
    assert normalize_angle(in_range) is in_range and in_range.item() == 10.0


def test_array_of_several_elements_raises_numpy_error_unchanged():
    arr = np.array([190.0, 10.0])
    with pytest.raises(ValueError) as numpy_error:
        bool(arr.copy() > 180)
    with pytest.raises(ValueError) as err:
        normalize_angle(arr)
    assert str(err.value) == str(numpy_error.value)
    assert arr.tolist() == [190.0, 10.0]


# --------------------------------------------------------------------------
# Every other type: the loop with the type's own operators


class Never(int):
    """An int that never compares as out of range."""

    def __gt__(self, other):
        return False

    def __lt__(self, other):
        return False


class NeverFloat(float):
    __gt__ = Never.__gt__
    __lt__ = Never.__lt__


class NeverFloat64(np.float64):
    __gt__ = Never.__gt__
    __lt__ = Never.__lt__


class NeverArray(np.ndarray):
    __gt__ = Never.__gt__
    __lt__ = Never.__lt__


@pytest.mark.parametrize("make", [
    lambda: Never(370), lambda: NeverFloat(370.0), lambda: NeverFloat(math.inf),
    lambda: NeverFloat64(370.0), lambda: np.array([370.0]).view(NeverArray),
], ids=["int", "float", "float-inf", "float64", "ndarray"])
def test_subclasses_use_their_own_comparison(make):
    obj = make()
    before = obj.tolist() if isinstance(obj, np.ndarray) else obj
    assert normalize_angle(obj) is obj
    if isinstance(obj, np.ndarray):
        assert obj.tolist() == before


class MyInt(int):
    pass


class MyFloat(float):
    pass


class MyFloat64(np.float64):
    pass


class MyFloat64Array(np.ndarray):
    pass


def outcome(func, make):
    """What a call does: its result (type, value, identity with the argument,
    the argument afterwards), its warnings, or its exception."""
    arg = make()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            res = func(arg)
        except Exception as exc:  # noqa: BLE001 - the exception is the outcome
            got = ("raises", type(exc), str(exc))
        else:
            same = res is arg
            if isinstance(res, np.ndarray):
                got = ("array", res.dtype, res.shape, res.tolist(), same, arg.tolist())
            else:
                got = ("value", type(res), repr(res), same)
    return got, [(w.category, str(w.message)) for w in caught]


@pytest.mark.parametrize("make", [
    lambda: MyInt(370), lambda: MyInt(-190), lambda: MyInt(10), lambda: MyFloat(190.5), lambda: MyFloat(-1e6),
    lambda: MyFloat64(190.0), lambda: MyFloat64(10.0),
    lambda: Fraction(1081, 2), lambda: Fraction(-1081, 3), lambda: Fraction(1, 3),
    lambda: Decimal("190.5"), lambda: Decimal("-900.25"), lambda: Decimal("10"), lambda: Decimal("NaN"),
    lambda: np.float32(190.0), lambda: np.float32(1e6 + 0.5), lambda: np.float32(10.0), lambda: np.float16(900),
    lambda: np.int64(370), lambda: np.int32(-900), lambda: np.uint8(200), lambda: np.longdouble(190.0),
    lambda: np.array([370], dtype=np.int64), lambda: np.array(-190, dtype=np.int16),
    lambda: np.array([190.0], dtype=np.float32), lambda: np.array(190.0, dtype=np.float32),
    lambda: np.array([190.0], dtype=">f8"), lambda: np.array([190.0 + 0j]), lambda: np.array([190.0], dtype=object),
    lambda: np.array([], dtype=np.float64), lambda: np.array([370.0]).view(MyFloat64Array),
], ids=lambda make: None)
def test_other_types_follow_the_loop(make):
    assert outcome(normalize_angle, make) == outcome(by_passes, make)


class Recorder:
    """Records every comparison and arithmetic step made on it."""

    def __init__(self, value, log, inplace=True):
        self.value, self.log, self.inplace = value, log, inplace

    def _note(self, op, other):
        self.log.append((op, type(other), other))

    def __gt__(self, other):
        self._note(">", other)
        return 1 if self.value > other else 0  # used for its truth value

    def __lt__(self, other):
        self._note("<", other)
        return "yes" if self.value < other else ""

    def __isub__(self, other):
        if not self.inplace:
            return NotImplemented
        self._note("-=", other)
        self.value -= other
        return self

    def __iadd__(self, other):
        if not self.inplace:
            return NotImplemented
        self._note("+=", other)
        self.value += other
        return self

    def __sub__(self, other):
        self._note("-", other)
        return Recorder(self.value - other, self.log, self.inplace)

    def __add__(self, other):
        self._note("+", other)
        return Recorder(self.value + other, self.log, self.inplace)


@pytest.mark.parametrize("inplace", [True, False], ids=["inplace", "binary"])
@pytest.mark.parametrize("start, end, subs, adds", [
    (10, 10, 0, 0), (180, 180, 0, 0), (-180, -180, 0, 0), (181, -179, 1, 0), (900, 180, 2, 0),
    (1261, -179, 4, 0), (-181, 179, 0, 1), (-900, -180, 0, 2), (-1261, 179, 0, 4),
])
def test_passes_are_visible_on_a_custom_object(start, end, subs, adds, inplace):
    log = []
    obj = Recorder(start, log, inplace)
    result = normalize_angle(obj)
    assert isinstance(result, Recorder) and result.value == end
    if inplace:
        assert result is obj
    else:
        assert (result is obj) == (subs + adds == 0)
    sub, add = ("-=", "+=") if inplace else ("-", "+")
    expected = ([(">", int, 180), (sub, int, 360)] * subs + [(">", int, 180)]
                + [("<", int, -180), (add, int, 360)] * adds + [("<", int, -180)])
    assert log == expected


class OnlyGt:
    def __gt__(self, other):
        return False


class GtNoArithmetic:
    def __gt__(self, other):
        return True


class LtNoArithmetic:
    def __gt__(self, other):
        return False

    def __lt__(self, other):
        return True


@pytest.mark.parametrize("arg, message", [
    ("abc", "'>' not supported between instances of 'str' and 'int'"),
    (None, "'>' not supported between instances of 'NoneType' and 'int'"),
    ([1], "'>' not supported between instances of 'list' and 'int'"),
    (OnlyGt(), "'<' not supported between instances of 'OnlyGt' and 'int'"),
    (GtNoArithmetic(), "unsupported operand type(s) for -=: 'GtNoArithmetic' and 'int'"),
    (LtNoArithmetic(), "unsupported operand type(s) for +=: 'LtNoArithmetic' and 'int'"),
    (1 + 2j, "'>' not supported between instances of 'complex' and 'int'"),
])
def test_type_errors(arg, message):
    with pytest.raises(TypeError) as err:
        normalize_angle(arg)
    assert str(err.value) == message


class Failing(Exception):
    pass


class RaisesInComparison:
    def __gt__(self, other):
        raise Failing("from __gt__")


class RaisesInTruth:
    class Verdict:
        def __bool__(self):
            raise Failing("from __bool__")

    def __gt__(self, other):
        return self.Verdict()


class RaisesInSecondPass:
    def __init__(self):
        self.passes = 0

    def __gt__(self, other):
        return True

    def __isub__(self, other):
        self.passes += 1
        if self.passes == 2:
            raise Failing("from __isub__")
        return self


@pytest.mark.parametrize("cls", [RaisesInComparison, RaisesInTruth, RaisesInSecondPass])
def test_errors_of_the_argument_reach_the_caller_unchanged(cls):
    with pytest.raises(Failing) as err:
        normalize_angle(cls())
    assert str(err.value).startswith("from __")


# --------------------------------------------------------------------------
# Between passes: signals, asynchronous exceptions, other threads

# Runs in a child interpreter so that a fold which never lets go can be
# killed by the timeout instead of hanging the suite.  The argument's
# comparison and subtraction are C-level callables, so no Python code runs
# between the passes: only the module itself can notice the request.
_BETWEEN_PASSES = textwrap.dedent("""
    import ctypes, json, signal, sys, threading, time, _thread
    import numpy as np
    import TovrelFrameKit as T

    class Stop(Exception):
        pass

    class Endless:  # angle > 180 always holds; angle -= 360 gives itself
        pass

    mode = sys.argv[1]
    if mode == "array":
        angle = np.array([2**62], dtype=np.int64)  # about 10**16 passes
    else:
        angle = Endless()
        Endless.__gt__ = {180: True}.get
        Endless.__isub__ = {360: angle}.get

    # A shell that started us in the background leaves SIGINT ignored, and
    # interrupt_main() then does nothing: handle it as Python does by default.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    main = threading.get_ident()
    ran = []

    def poke():
        time.sleep(0.2)
        ran.append(time.monotonic())
        if mode == "async":
            ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(main), ctypes.py_object(Stop))
        else:
            _thread.interrupt_main()

    threading.Thread(target=poke, daemon=True).start()
    start = time.monotonic()
    try:
        T.normalize_angle(angle)
        raised = None
    except BaseException as exc:
        raised = type(exc).__name__
    end = time.monotonic()
    out = {"raised": raised, "elapsed": end - start, "poked": bool(ran)}
    if mode == "array":
        out["value"] = int(angle[0])
    print(json.dumps(out))
""")


@pytest.mark.parametrize("mode, raised", [
    ("interrupt", "KeyboardInterrupt"), ("async", "Stop"), ("array", "KeyboardInterrupt"),
])
def test_a_long_fold_is_ended_between_passes(mode, raised):
    try:
        proc = subprocess.run([sys.executable, "-c", _BETWEEN_PASSES, mode], capture_output=True,
                              text=True, timeout=20)
    except subprocess.TimeoutExpired:
        proc = None
    if proc is None:
        pytest.fail(f"{mode}: the fold was not ended within 20 s", pytrace=False)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    # The poking thread got the interpreter lock while the fold ran...
    assert out["poked"]
    # ...and the request ended the call promptly.
    assert out["raised"] == raised
    assert out["elapsed"] < 5.0
    if mode == "array":
        # The passes already made stay in the caller's array.
        done = 2**62 - out["value"]
        assert done > 0 and done % 360 == 0


@pytest.fixture
def busy_thread():
    """A thread that keeps running Python code until the test ends, so it
    asks for the interpreter lock once per switch interval."""
    running = [True]

    def spin():
        while running[0]:
            pass

    thread = threading.Thread(target=spin)
    thread.start()
    yield
    running[0] = False
    thread.join()


def test_a_fold_beside_a_busy_thread_keeps_pace_with_the_plain_loop(busy_thread):
    # The plain loop hands the lock over only when the busy thread asks for
    # it, once per switch interval.  Handing it over after every pass
    # instead lets the busy thread win it far more often, which made the
    # fold many times slower than the loop.  Each fold of half a million
    # passes spans several intervals; the pair-wise ratios' median is taken.
    arg = np.int64(360 * 5 * 10**5 + 5)

    def seconds(func):
        start = time.perf_counter()
        assert func(arg) == 5
        return time.perf_counter() - start

    ratios = sorted(seconds(normalize_angle) / seconds(by_passes) for _ in range(5))
    assert ratios[2] < 2.0, ratios


# --------------------------------------------------------------------------
# Reference counts and memory


def refold(arr):
    arr[...] = 190.0
    return normalize_angle(arr)


@pytest.mark.parametrize("func, arg, expect", [
    (normalize_angle, 190.0, None),
    (normalize_angle, 10.0, None),
    (normalize_angle, 1e20, None),
    (normalize_angle, math.inf, None),
    (normalize_angle, 370, None),
    (normalize_angle, 10**30 + 7, None),
    (normalize_angle, np.float64(190.0), None),
    (refold, np.array([190.0]), None),
    (refold, np.array(190.0), None),
    (refold, np.array([190.0], dtype=">f8"), None),
    (refold, np.array([190.0], dtype=np.float32), None),
    (normalize_angle, MyFloat(900.5), None),
    (normalize_angle, Fraction(1081, 2), None),
    (normalize_angle, "abc", TypeError),
    (normalize_angle, OnlyGt(), TypeError),
    (normalize_angle, GtNoArithmetic(), TypeError),
    (normalize_angle, np.array([1.0, 2.0]), ValueError),
], ids=lambda v: None)
def test_no_leak(no_leak, func, arg, expect):
    no_leak(func, arg, expect=expect)


def test_no_leak_custom_object(no_leak):
    log = []
    obj = Recorder(900, log)

    def fold_again(o):
        o.value = 900
        del log[:]
        return normalize_angle(o)

    no_leak(fold_again, obj)
