"""The fast roads step aside wherever a change to NumPy or the interpreter
makes the ordinary road differ.

Each case makes one change (a built-in wrapped, a name rebound in a
namespace, a keyword-defaults dict edited, a routine's defaults or code
replaced), then calls the module.  The call runs in a child process, once
with the change made after ``import TovrelFrameKit`` (and a first call) and
once with it made before the import; the child compares the module's outcome
(values, exception, calls a recording wrapper saw) with the ordinary road's,
the same call with the module's ``np`` rebound to a plain copy of numpy's
namespace.  After the change is undone the road must come back: the call
then enters none of NumPy's Python functions.
"""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# The child: argv[1] is a JSON dict with the mode ("after" or "before"), the
# change and its undoing (statements), the call (an expression of T) and, for
# a change made after the import, whether the road must come back.
CHILD = textwrap.dedent(r'''
    import builtins, importlib, json, struct, sys, types, warnings
    import numpy as np
    import pyproj  # the module's other dependency, loaded before anything is changed

    case = json.loads(sys.argv[1])
    SEEN = []
    SAVED = []

    def spy(module, name):
        """Replaces module.<name> by a wrapper that records its calls."""
        mod = importlib.import_module(module)
        real = getattr(mod, name)

        def wrapper(*args, **kwargs):
            SEEN.append(name)
            return real(*args, **kwargs)

        SAVED.append((mod, name, real))
        setattr(mod, name, wrapper)

    def unspy():
        for mod, name, real in reversed(SAVED):
            setattr(mod, name, real)
        SAVED.clear()

    def describe(obj):
        if isinstance(obj, (tuple, list)):
            return [type(obj).__name__, [describe(x) for x in obj]]
        if isinstance(obj, np.ndarray):
            flags = [bool(obj.flags[f]) for f in ("C_CONTIGUOUS", "F_CONTIGUOUS", "OWNDATA", "WRITEABLE")]
            return ["ndarray", obj.dtype.str, list(obj.shape), list(obj.strides), flags, obj.tobytes().hex()]
        if isinstance(obj, np.generic):
            return [type(obj).__name__, obj.dtype.str, obj.tobytes().hex()]
        if isinstance(obj, float):
            return ["float", struct.pack("<d", obj).hex()]
        if type(obj).__name__ == "ExtrinsicParam":
            return ["ExtrinsicParam", [[k, describe(v)] for k, v in sorted(vars(obj).items())]]
        return [type(obj).__name__, repr(obj)]

    def outcome(T):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            SEEN.clear()
            try:
                value = eval(case["call"], {"T": T, "np": np})
                seen = list(SEEN)
                result = ["returned", describe(value)]
            except Exception as exc:
                seen = list(SEEN)
                result = ["raised", type(exc).__name__, str(exc)]
        return {"result": result, "seen": seen,
                "warnings": [[w.category.__name__, str(w.message)] for w in caught]}

    def ordinary(T):
        plain = types.ModuleType("numpy")
        plain.__dict__.update(vars(np))
        T.np = plain
        try:
            return outcome(T)
        finally:
            T.np = np

    def printing(frame):
        while frame is not None:
            if frame.f_code.co_filename.endswith("arrayprint.py"):
                return True
            frame = frame.f_back
        return False

    def numpy_frames(T):
        """The calls of NumPy's Python functions that the call makes (but
        for printing an array into an error message)."""
        frames = []
        folder = np.__file__.rsplit("/", 1)[0]

        def profile(frame, event, arg):
            if event == "call" and frame.f_code.co_filename.startswith(folder) and not printing(frame):
                frames.append(frame.f_code.co_name)

        sys.setprofile(profile)
        try:
            eval(case["call"], {"T": T, "np": np})
        except Exception:
            pass
        finally:
            sys.setprofile(None)
        return frames

    report = {}
    if case["mode"] == "before":
        exec(case["change"])
        import TovrelFrameKit as T
    else:
        import TovrelFrameKit as T
        try:
            eval(case["call"], {"T": T, "np": np})
        except Exception:
            pass
        report["before_change"] = numpy_frames(T)
        exec(case["change"])
    report["built"] = outcome(T)
    report["ordinary"] = ordinary(T)
    exec(case["undo"])
    if case["mode"] == "after":
        report["after_undo"] = numpy_frames(T)
    print(json.dumps(report))
''')


def run_child(mode, change, undo, call):
    case = {"mode": mode, "change": textwrap.dedent(change), "undo": textwrap.dedent(undo), "call": call}
    proc = subprocess.run([sys.executable, "-c", CHILD, json.dumps(case)], cwd=HERE, capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


def check(mode, change, undo, call, expect, comes_back=True):
    """The module's outcome is the ordinary road's, which is `expect`: "calls"
    (the wrapper saw calls), an exception type's name, or "returns" (a
    result, compared with the module's); after the change is undone (made
    after the import) the road is taken again."""
    report = run_child(mode, change, undo, call)
    built, plain = report["built"], report["ordinary"]
    assert built == plain, f"module {built!r}\nordinary road {plain!r}"
    if expect == "calls":
        assert plain["seen"], plain
    elif expect == "returns":
        assert plain["result"][0] == "returned", plain
    else:
        assert plain["result"][:2] == ["raised", expect], plain
    if mode == "after":
        assert report["before_change"] == [], "the road was not taken before the change"
        if comes_back:
            assert report["after_undo"] == [], f"the road did not come back: {report['after_undo']}"


MODES = ["after", "before"]

# NumPy 2.1 on: clip's keyword-only min= and max= default to np._NoValue,
# which it compares with np._NoValue as read at the call.
CLIP_COMPARES_NOVALUE = np.clip._implementation.__kwdefaults__ is not None

R = "np.array([[0.36, -0.48, 0.8], [0.8, 0.6, 0.0], [-0.48, 0.64, 0.6]])"
Q = "[0.1, 0.2, 0.3, 0.9]"
# pyref.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).get_homogeneous_matrix(), written out, so
# that making the argument runs none of the module's or NumPy's routines
H_ROWS = [[0.8137976813493738, 0.46984631039295416, -0.3420201433256687, 1.0],
          [-0.44096961052988237, 0.8825641192593856, 0.16317591116653482, 2.0],
          [0.37852230636979245, 0.018028311236297258, 0.9254165783983234, 3.0],
          [0.0, 0.0, 0.0, 1.0]]
H = f"np.array({H_ROWS!r})"
BAD_ROW = f"np.array({H_ROWS[:3] + [[0.5, 0.0, 0.0, 1.0]]!r})"


# ---------------------------------------------------------------------------
# Built-ins that NumPy's Python routines call

@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("builtin, call", [
    ("isinstance", f"T.rotation_matrix_to_quaternion({R})"),           # trace
    ("issubclass", f"T.quaternion_to_rotation_matrix({Q})"),           # linalg.norm, isComplexType
    ("getattr", f"T.rotation_matrix_to_axis_angle({R})"),              # clip's _wrapfunc
    ("isinstance", f"T.ExtrinsicParam.from_homogeneous_matrix({H})"),  # isclose's generator expression
    ("getattr", f"T.ExtrinsicParam.from_homogeneous_matrix({H})"),     # isclose, _wrapreduction_any_all
    ("abs", f"T.ExtrinsicParam.from_homogeneous_matrix({H})"),         # isclose
    ("issubclass", "T.ExtrinsicParam([10.0, 20.0, 30.0])"),
])
def test_a_builtin_the_routines_call_is_called(builtin, call, mode):
    check(mode, f"spy('builtins', {builtin!r})", "unspy()", call, "calls", comes_back=True)


# ---------------------------------------------------------------------------
# Names read only inside nested code, or only as an attribute of a module

@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("change, undo, call, expect", [
    # isclose reads complex (and int, float) inside a generator expression
    ("builtins.complex = 'x'", "builtins.complex = complex_",
     f"T.ExtrinsicParam.from_homogeneous_matrix({H})", "TypeError"),
    ("builtins.float = 'x'", "builtins.float = float_",
     f"T.ExtrinsicParam.from_homogeneous_matrix({H})", "TypeError"),
    # _wrapreduction_any_all reads np._NoValue inside a comprehension (3.9)
    # and clip compares its defaults with np._NoValue
    ("np._NoValue = object()", "np._NoValue = novalue_", f"T.ExtrinsicParam.from_homogeneous_matrix({H})",
     "TypeError"),
    ("np._NoValue = object()", "np._NoValue = novalue_", f"T.rotation_matrix_to_axis_angle({R})",
     "ValueError" if CLIP_COMPARES_NOVALUE else "returns"),
    # trace reads np.matrix
    ("np.matrix = np.ndarray", "np.matrix = matrix_", f"T.rotation_matrix_to_quaternion({R})", "returns"),
    # isclose reads multiarray.result_type, and builtins.bool is allclose's
    ("spy('numpy._core.multiarray', 'result_type')", "unspy()",
     f"T.ExtrinsicParam.from_homogeneous_matrix({H})", "calls"),
    ("spy('numpy._core.umath', 'clip')", "unspy()", f"T.rotation_matrix_to_axis_angle({R})", "calls"),
    ("spy('operator', 'index')", "unspy()", "T.ExtrinsicParam()", "calls"),
])
def test_a_name_the_routines_read_is_read(change, undo, call, expect, mode):
    saved = "complex_, float_, novalue_, matrix_ = complex, float, np._NoValue, np.matrix\n"
    check(mode, saved + change, undo, call, expect)


# ---------------------------------------------------------------------------
# Keyword-defaults dicts changed in place

def _kwdefaults(expr):
    return f"kw_ = {expr}.__kwdefaults__; old_ = dict(kw_)\n"


KWDEFAULT_CASES = [
    ("np.eye", "kw_['device'] = 'gpu'", "T.ExtrinsicParam()", "ValueError"),
    ("np.eye", "kw_['device'] = 'gpu'", "T.axis_angle_to_rotation_matrix([0.0, 0.0, 1.0], 0.5)", "ValueError"),
    ("np.eye", "kw_['like'] = [1.0]", "T.ExtrinsicParam()", "TypeError"),
    ("np.eye", "kw_['device'] = 'gpu'", "T.ExtrinsicParam().get_homogeneous_matrix()", "ValueError"),
    ("np.clip._implementation", "kw_['min'] = 0.0", f"T.rotation_matrix_to_axis_angle({R})", "ValueError"),
    # all's where=, which allclose's all(...) passes on: every row is close
    ("np.all._implementation", "kw_['where'] = False", f"T.ExtrinsicParam.from_homogeneous_matrix({BAD_ROW})",
     "returns"),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("owner, change, call, expect", KWDEFAULT_CASES)
def test_keyword_defaults_changed_in_place_are_seen(owner, change, call, expect, mode):
    func = eval(owner, {"np": np})
    if func.__kwdefaults__ is None:
        pytest.skip(f"{owner} has no keyword-only parameters in this NumPy")
    check(mode, _kwdefaults(owner) + change, "kw_.clear(); kw_.update(old_)", call, expect)


# ---------------------------------------------------------------------------
# Routines changed before the module is loaded, or replaced after

def _trace_code():
    return textwrap.dedent('''
        def trace(a, offset=0, axis1=0, axis2=1, dtype=None, out=None):
            return asanyarray(a).trace() + 0.5
        code_ = np.trace._implementation.__code__
        np.trace._implementation.__code__ = trace.__code__
    ''')


REPLACED_CASES = [
    ("defaults_ = np.eye.__defaults__; np.eye.__defaults__ = (None, 0, np.float32, 'C')",
     "np.eye.__defaults__ = defaults_", "T.ExtrinsicParam().rotation_matrix", "returns"),
    ("defaults_ = np.eye.__defaults__; np.eye.__defaults__ = (None, 0, float, 'F')",
     "np.eye.__defaults__ = defaults_", "T.ExtrinsicParam().get_homogeneous_matrix()", "returns"),
    ("defaults_ = np.eye.__defaults__; np.eye.__defaults__ = (None, 0, float, 'F')",
     "np.eye.__defaults__ = defaults_", "T.axis_angle_to_rotation_matrix([0.0, 0.0, 1.0], 0.5)", "returns"),
    (_trace_code(), "np.trace._implementation.__code__ = code_", f"T.rotation_matrix_to_quaternion({R})",
     "returns"),
    ("spy('numpy._core.fromnumeric', '_wrapfunc')", "unspy()", f"T.rotation_matrix_to_axis_angle({R})", "calls"),
    ("spy('numpy._core._methods', '_clip')", "unspy()", f"T.rotation_matrix_to_axis_angle({R})", "returns"),
    ("spy('numpy.linalg._linalg', 'isComplexType')", "unspy()", f"T.quaternion_to_rotation_matrix({Q})", "calls"),
    ("spy('numpy._core.fromnumeric', '_wrapreduction_any_all')", "unspy()",
     f"T.ExtrinsicParam.from_homogeneous_matrix({H})", "calls"),
    ("spy('numpy._core.numeric', 'errstate')", "unspy()", f"T.ExtrinsicParam.from_homogeneous_matrix({H})",
     "calls"),
    ("defaults_ = np.allclose._implementation.__defaults__\n"
     "np.allclose._implementation.__defaults__ = (0.5, 0.5, False)",
     "np.allclose._implementation.__defaults__ = defaults_", f"T.ExtrinsicParam.from_homogeneous_matrix({BAD_ROW})",
     "returns"),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("change, undo, call, expect", REPLACED_CASES)
def test_a_routine_changed_or_replaced_is_run_as_it_is(change, undo, call, expect, mode):
    check(mode, change, undo, call, expect)


def test_the_changes_are_seen_by_the_ordinary_road():
    # The cases above test something: each changes what the ordinary road
    # gives, or what it calls.
    report = run_child("before", "", "", "T.ExtrinsicParam().rotation_matrix.dtype.str")
    assert report["ordinary"]["result"] == ["returned", ["str", "'<f8'"]]
    changed = run_child("before", REPLACED_CASES[0][0], "", "T.ExtrinsicParam().rotation_matrix.dtype.str")
    assert changed["built"]["result"] == changed["ordinary"]["result"] == ["returned", ["str", "'<f4'"]]


# ---------------------------------------------------------------------------
# Taking up leaves nothing behind

TAKE_UP_QUIET = textwrap.dedent(r'''
    import json, sys, warnings
    import numpy as np
    warnings.simplefilter("error")
    np.seterr(all="call")
    np.seterrcall(lambda kind, flag: None)
    before = (np.geterr(), np.geterrcall())
    impl = np.eye

    def noisy(N, M=None, k=0, dtype=float, order='C', *, device=None, like=None):
        import numpy, warnings
        warnings.warn("probed")
        numpy.seterr(all="ignore")
        return numpy.zeros((N, N))

    if sys.argv[1] == "noisy":
        np.eye.__code__ = noisy.__code__
    import TovrelFrameKit as T
    after = (np.geterr(), np.geterrcall())
    print(json.dumps({"same_state": before == after, "error": repr(sys.exc_info()[1])}))
''')


@pytest.mark.parametrize("which", ["plain", "noisy"])
def test_taking_up_shows_no_warning_and_keeps_the_error_state(which):
    # With every warning an error, the import succeeds; the routines' probes
    # leave NumPy's error state as it was, even a routine that changes it.
    proc = subprocess.run([sys.executable, "-c", TAKE_UP_QUIET, which], cwd=HERE, capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert json.loads(proc.stdout) == {"same_state": True, "error": "None"}


# ---------------------------------------------------------------------------
# Everything the ordinary road runs, found by running it

import builtins  # noqa: E402
import gc  # noqa: E402
import types  # noqa: E402

import TovrelFrameKit as T  # noqa: E402

R_ARRAY = eval(R, {"np": np})
H_ARRAY = eval(H, {"np": np})

CALLS = {
    "rotation_matrix_to_quaternion": lambda: T.rotation_matrix_to_quaternion(R_ARRAY),
    "quaternion_to_rotation_matrix": lambda: T.quaternion_to_rotation_matrix([0.1, 0.2, 0.3, 0.9]),
    "rotation_matrix_to_axis_angle": lambda: T.rotation_matrix_to_axis_angle(R_ARRAY),
    "axis_angle_to_rotation_matrix": lambda: T.axis_angle_to_rotation_matrix([0.0, 0.0, 1.0], 0.5),
    "ExtrinsicParam()": lambda: T.ExtrinsicParam(),
    "from_homogeneous_matrix": lambda: T.ExtrinsicParam.from_homogeneous_matrix(H_ARRAY),
}

_NUMPY_FOLDER = os.path.dirname(np.__file__)


def _frames(call):
    """The code objects of NumPy's Python functions (and those of contextlib
    that they enter) that `call` runs."""
    codes = []

    def profile(frame, event, arg):
        name = frame.f_code.co_filename
        if event == "call" and (name.startswith(_NUMPY_FOLDER) or name.endswith("contextlib.py")):
            codes.append(frame.f_code)

    sys.setprofile(profile)
    try:
        call()
    except Exception:  # noqa: BLE001 - a change may make it raise; what ran is the point
        pass
    finally:
        sys.setprofile(None)
    return codes


def _functions_run(call, monkeypatch):
    """The Python functions the ordinary road runs for `call` (generator
    expressions and comprehensions are their functions' code)."""
    with monkeypatch.context() as m:
        plain = types.ModuleType("numpy")
        plain.__dict__.update(vars(np))
        m.setattr(T, "np", plain)
        codes = list(dict.fromkeys(_frames(call)))
    def ran(f):
        # contextlib's helper is one code for every context manager made with
        # it: the one run is the one whose generator function ran
        inner = [c.cell_contents for c in f.__closure__ or ()]
        return not inner or any(getattr(g, "__code__", None) in codes for g in inner)

    funcs = []
    for code in codes:
        funcs += [f for f in gc.get_referrers(code)
                  if isinstance(f, types.FunctionType) and f.__code__ is code and ran(f)]
    return funcs


def _names_read(code):
    names = set(code.co_names)
    for k in code.co_consts:
        if isinstance(k, types.CodeType):
            names |= _names_read(k)
    return names


@pytest.mark.parametrize("name", sorted(CALLS))
def test_every_function_the_ordinary_road_runs_is_watched(name, monkeypatch):
    # Each Python function NumPy's routines run, given a copy of its own code
    # or a keyword default changed in place, makes the road step aside until
    # it is put back.
    call = CALLS[name]
    call()
    assert _frames(call) == []
    funcs = _functions_run(call, monkeypatch)
    assert funcs
    for f in funcs:
        original = f.__code__
        f.__code__ = original.replace()
        try:
            assert _frames(call), f"{f.__qualname__}: a new code object was not noticed"
        finally:
            f.__code__ = original
        assert _frames(call) == [], f"{f.__qualname__}: the road did not come back"
        for key, value in list((f.__kwdefaults__ or {}).items()):
            f.__kwdefaults__[key] = object()
            try:
                assert _frames(call), f"{f.__qualname__}: its keyword default {key} was not noticed"
            finally:
                f.__kwdefaults__[key] = value
            assert _frames(call) == [], f"{f.__qualname__}: the road did not come back"


@pytest.mark.parametrize("name", sorted(CALLS))
def test_every_builtin_function_the_ordinary_road_reads_is_watched(name, monkeypatch):
    # Each built-in function that the functions' code (or code nested in it)
    # reads, replaced by a wrapper, makes the road step aside until it is put
    # back.
    call = CALLS[name]
    call()
    funcs = _functions_run(call, monkeypatch)
    read = set()
    for f in funcs:
        read |= {n for n in _names_read(f.__code__) if n not in f.__globals__}
    wrapped = sorted(n for n in read if isinstance(getattr(builtins, n, None), types.BuiltinFunctionType))
    assert wrapped
    for n in wrapped:
        real = getattr(builtins, n)
        with monkeypatch.context() as m:
            m.setattr(builtins, n, lambda *a, _real=real, **k: _real(*a, **k))
            assert _frames(call), f"builtins.{n} replaced was not noticed"
        assert _frames(call) == [], f"builtins.{n}: the road did not come back"
