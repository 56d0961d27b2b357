"""The roads step aside wherever the ordinary road would compute otherwise:
when an operator's float64 loop was replaced (before or after the module's
import), near the recursion limit, and for Python ints that a float64 does
not hold exactly under a directed rounding mode.

Replacing a loop is process-wide, so those cases run in subprocesses, with
a small extension compiled here that calls PyUFunc_ReplaceLoopBySignature.
"""

import os
import platform
import shutil
import subprocess
import sys
import sysconfig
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
# Replaced loops

SWAP_LOOP_C = r"""
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

/* One slot per ufunc whose loop was replaced: the loop's operand types, the
   loop that was there, what the replacement adds to each float64 result (or,
   when not 0, that it negates each bool result), and how often it ran. */
#define SLOTS 8
static PyUFuncObject *ufuncs[SLOTS];
static int signatures[SLOTS][8];
static PyUFuncGenericFunction originals[SLOTS];
static double offsets[SLOTS];
static long counts[SLOTS];

static void run(int k, char **args, npy_intp const *dims, npy_intp const *steps, void *data) {
    int nin = ufuncs[k]->nin;
    counts[k] += 1;
    originals[k](args, dims, steps, data);
    char *out = args[nin];
    if (signatures[k][nin] == NPY_BOOL) {
        /* a reduction's one result (stride 0) is negated once */
        npy_intp n = steps[nin] == 0 && dims[0] > 0 ? 1 : dims[0];
        for (npy_intp i = 0; i < n && offsets[k] != 0.0; ++i, out += steps[nin]) *(npy_bool *)out = !*(npy_bool *)out;
        return;
    }
    for (npy_intp i = 0; i < dims[0]; ++i, out += steps[nin]) *(double *)out += offsets[k];
}
#define LOOP(k) \
    static void loop##k(char **a, npy_intp const *d, npy_intp const *s, void *p) { run(k, a, d, s, p); }
LOOP(0) LOOP(1) LOOP(2) LOOP(3) LOOP(4) LOOP(5) LOOP(6) LOOP(7)
static PyUFuncGenericFunction loops[SLOTS] = {loop0, loop1, loop2, loop3, loop4, loop5, loop6, loop7};

/* The operand types that `spec` names ('d' float64, '?' bool); an empty
   spec: all float64. */
static int signature(PyUFuncObject *u, const char *spec, int *types) {
    if (spec[0] != '\0' && (int)strlen(spec) != u->nargs) {
        PyErr_SetString(PyExc_ValueError, "not one type per operand");
        return -1;
    }
    for (int i = 0; i < u->nargs; ++i) types[i] = spec[0] == '\0' || spec[i] == 'd' ? NPY_DOUBLE : NPY_BOOL;
    return 0;
}

static int slot_of(PyObject *u) {
    for (int k = 0; k < SLOTS; ++k)
        if (ufuncs[k] == (PyUFuncObject *)u) return k;
    return -1;
}

/* Makes `fn` (null: the slot's own replacement) u's loop for the types
   `spec` names: the slot taken, or -1 with an exception set. */
static int install(PyObject *u, const char *spec, PyUFuncGenericFunction fn) {
    int k = 0;
    while (k < SLOTS && ufuncs[k] != NULL) ++k;
    if (slot_of(u) >= 0 || k == SLOTS) {
        PyErr_SetString(PyExc_RuntimeError, "already replaced, or no slot left");
        return -1;
    }
    if (signature((PyUFuncObject *)u, spec, signatures[k]) < 0) return -1;
    PyUFuncGenericFunction old = NULL;
    if (PyUFunc_ReplaceLoopBySignature((PyUFuncObject *)u, fn != NULL ? fn : loops[k], signatures[k], &old) < 0 ||
        old == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "no loop of those types");
        return -1;
    }
    Py_INCREF(u);
    ufuncs[k] = (PyUFuncObject *)u;
    originals[k] = old;
    offsets[k] = 0.0;
    counts[k] = 0;
    return k;
}

/* replace(ufunc, offset, types=""): the loop of those types becomes the one
   there, then + offset on every float64 result, or a negated bool result
   (0.0: the same bits, only counted). */
static PyObject *replace(PyObject *self, PyObject *args) {
    PyObject *u;
    double offset;
    const char *spec = "";
    if (!PyArg_ParseTuple(args, "O!d|s", &PyUFunc_Type, &u, &offset, &spec)) return NULL;
    int k = install(u, spec, NULL);
    if (k < 0) return NULL;
    offsets[k] = offset;
    Py_RETURN_NONE;
}

/* lend(target, source, types=""): target's loop of those types becomes
   source's, which is NumPy's own; the one replaced is kept for restore(). */
static PyObject *lend(PyObject *self, PyObject *args) {
    PyObject *t, *s;
    const char *spec = "";
    int types[8];
    if (!PyArg_ParseTuple(args, "O!O!|s", &PyUFunc_Type, &t, &PyUFunc_Type, &s, &spec)) return NULL;
    PyUFuncObject *src = (PyUFuncObject *)s;
    if (signature(src, spec, types) < 0) return NULL;
    for (int i = 0; i < src->ntypes; ++i) {
        int same = 1;
        for (int j = 0; j < src->nargs; ++j) same = same && src->types[i * src->nargs + j] == types[j];
        if (!same) continue;
        if (install(t, spec, src->functions[i]) < 0) return NULL;
        Py_RETURN_NONE;
    }
    PyErr_SetString(PyExc_RuntimeError, "no loop of those types");
    return NULL;
}

/* restore(ufunc): the loop that was there before. */
static PyObject *restore(PyObject *self, PyObject *u) {
    int k = slot_of(u);
    if (k < 0) {
        PyErr_SetString(PyExc_RuntimeError, "not replaced");
        return NULL;
    }
    PyUFuncGenericFunction old = NULL;
    if (PyUFunc_ReplaceLoopBySignature(ufuncs[k], originals[k], signatures[k], &old) < 0) return NULL;
    Py_DECREF(ufuncs[k]);
    ufuncs[k] = NULL;
    Py_RETURN_NONE;
}

/* calls(ufunc): how often the replacement ran. */
static PyObject *calls(PyObject *self, PyObject *u) {
    int k = slot_of(u);
    return PyLong_FromLong(k < 0 ? -1 : counts[k]);
}

static PyMethodDef methods[] = {{"replace", replace, METH_VARARGS, NULL},
                                {"lend", lend, METH_VARARGS, NULL},
                                {"restore", restore, METH_O, NULL},
                                {"calls", calls, METH_O, NULL},
                                {NULL, NULL, 0, NULL}};
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "swap_loop", NULL, -1, methods};

PyMODINIT_FUNC PyInit_swap_loop(void) {
    if (PyArray_ImportNumPyAPI() < 0 || PyUFunc_ImportUFuncAPI() < 0) return NULL;
    return PyModule_Create(&def);
}
"""


def _compiler():
    cc = (sysconfig.get_config_var("CC") or "").split()
    if cc and shutil.which(cc[0]):
        return cc
    for name in ("cc", "gcc", "clang"):
        if shutil.which(name):
            return [name]
    return None


@pytest.fixture(scope="session")
def swap_loop_dir(tmp_path_factory):
    """A folder holding the swap_loop extension, built for this interpreter
    and this NumPy."""
    cc = _compiler()
    if cc is None:
        pytest.skip("no C compiler to build the loop-replacing extension with")
    out = tmp_path_factory.mktemp("swap_loop")
    source = out / "swap_loop.c"
    source.write_text(SWAP_LOOP_C)
    includes = [sysconfig.get_paths()["include"], np.get_include()]
    target = out / ("swap_loop" + sysconfig.get_config_var("EXT_SUFFIX"))
    cmd = cc + ["-shared", "-fPIC", "-O1", *(f"-I{i}" for i in includes), str(source), "-o", str(target)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return str(out)


# The calls whose ordinary road runs one of the operators' loops on float64
# arrays (m is the module, or pyref for the same steps in Python).
LOOP_CALLS = [
    "m.axis_angle_to_rotation_matrix([1.0, 2.0, 3.0], 0.5)",        # sin * K, + : multiply, add
    "m.quaternion_to_rotation_matrix([0.1, 0.2, 0.3, 0.9])",        # q / norm: divide
    "m.rotation_matrix_to_quaternion(R)",                           # trace: add; / norm: divide
    "m.rotation_matrix_to_axis_angle(R)",                           # trace: add; axis / ...: divide
    "m.tovrel_euler_to_axis_angle(10.0, 20.0, 30.0)",
    "m.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).transform_point([1.0, -2.0, 0.5])",
    "m.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).inverse_transform_point([1.0, -2.0, 0.5])",
    "m.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).inverse()",           # -R.T: negative
    "m.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]) @ m.ExtrinsicParam((5.0, -6.0, 7.0), [3.0, 2.0, 1.0])",
    "m.ExtrinsicParam(None, [1.0, 2.0, 3.0], None, ([1.0, 2.0, 3.0], 0.5))",
    "m.ExtrinsicParam.from_homogeneous_matrix(H)",                  # allclose: subtract, multiply, add
]

LOOP_SCRIPT = """
    import os
    import types
    import numpy as np
    import swap_loop
    UFUNC, TYPES, WHEN, KIND = np.{ufunc}, {types!r}, {when!r}, {kind!r}

    def change():
        if KIND == "offset":
            swap_loop.replace(UFUNC, 1.0, TYPES)
        else:
            swap_loop.lend(UFUNC, np.{lender}, TYPES)

    if WHEN == "before":
        change()
    import TovrelFrameKit as T
    import pyref
    from test_fast_path import outcome
    plain = types.ModuleType("numpy")
    plain.__dict__.update(vars(np))
    R = pyref.standard_euler_to_rotation_matrix(10.0, 20.0, 30.0)
    H = pyref.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).get_homogeneous_matrix()
    # H with its last row exactly [0, 0, 0, 1], within allclose's tolerances
    # of it, and outside them
    # (1e-8 away from 0 is exactly atol away)
    ROWS = [[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 1.0 + 5e-6], [5e-9, 0.0, -5e-9, 1.0], [-0.0, 0.0, 0.0, 1.0],
            [0.0, 1e-8, -1e-8, 1.0], [0.0, 0.0, 1e-7, 1.0], [0.0, 0.0, 0.0, 1.001], [0.0, 0.0, 0.0, 0.0],
            [0.0, np.nan, 0.0, 1.0], [0.0, 0.0, 0.0, np.inf]]
    M = [np.vstack([H[:3], [row]]) for row in ROWS]
    CALLS = {calls!r}

    def run(text, m, faithful=False):
        # the call's outcome, and how often a replaced loop ran in it
        before = swap_loop.calls(UFUNC)
        if faithful:
            T.np = plain
        try:
            got = outcome(lambda: eval(text, {{"m": m, "R": R, "H": H, "M": M}}), [])
        finally:
            T.np = np
        return got, swap_loop.calls(UFUNC) - before

    def numpy_frames():
        # NumPy's Python code entered by a call the roads stand in for whole
        frames = []
        root = os.path.dirname(np.__file__)
        sys.setprofile(lambda f, event, arg: frames.append(f.f_code.co_name)
                       if event == "call" and f.f_code.co_filename.startswith(root) else None)
        try:
            T.rotation_matrix_to_quaternion(R)
            T.quaternion_to_rotation_matrix([0.1, 0.2, 0.3, 0.9])
            try:
                T.ExtrinsicParam.from_homogeneous_matrix(H)
            except ValueError:
                pass  # a replaced comparison loop may reject H's last row
        finally:
            sys.setprofile(None)
        return frames

    problems = []
    if WHEN == "after":
        unchanged = [run(text, T)[0] for text in CALLS]
        assert numpy_frames() == [], numpy_frames()
        change()
    changed = [run(text, T, faithful=True)[0] for text in CALLS]
    for text in CALLS:
        built, faithful, python = run(text, T), run(text, T, faithful=True), run(text, pyref)
        if built != faithful:
            problems.append(f"{{text}}: built {{built!r}}\\n  ordinary {{faithful!r}}")
        elif built[0][0] != python[0][0]:
            problems.append(f"{{text}}: built {{built!r}}\\n  pyref {{python!r}}")
    assert not problems, "\\n".join(problems)
    # the change is seen by the ordinary road, and the roads stepped aside
    assert numpy_frames() != []
    swap_loop.restore(UFUNC)
    restored = [run(text, T)[0] for text in CALLS]
    assert restored == [run(text, T, faithful=True)[0] for text in CALLS]
    assert restored != changed
    if WHEN == "after":
        assert restored == unchanged
        assert numpy_frames() == []   # the roads are back
    else:
        assert numpy_frames() != []   # a loop not NumPy's at take-up keeps them closed
    print("ok")
"""

# (ufunc, the NumPy loop lent to it)
LENDERS = [("add", "subtract"), ("subtract", "add"), ("multiply", "divide"), ("divide", "multiply"),
           ("negative", "absolute")]


@pytest.mark.parametrize("kind", ["offset", "numpy's other loop"])
@pytest.mark.parametrize("when", ["after", "before"])
@pytest.mark.parametrize("ufunc, lender", LENDERS, ids=[u for u, _ in LENDERS])
def test_a_replaced_operator_loop_is_run(ufunc, lender, when, kind, swap_loop_dir):
    # The loop replaced after the import is noticed where it is used; one
    # replaced before it is not taken up: a loop from another shared object,
    # or one of NumPy's that computes something else.
    script = LOOP_SCRIPT.format(ufunc=ufunc, types="", lender=lender, when=when, kind=kind, calls=LOOP_CALLS)
    assert run_python(script, swap_loop_dir).strip() == "ok"


# The comparison and logic loops that np.allclose(row, [0, 0, 0, 1]) runs
# (all(less_equal(abs(x - y), atol + rtol * abs(y)) & isfinite(y) | (x == y)))
# with their operand types, and a NumPy loop of those types lent to each.
DECIDERS = [("less_equal", "dd?", "less"), ("equal", "dd?", "not_equal"), ("isfinite", "d?", "isnan"),
            ("bitwise_and", "???", "bitwise_or"), ("bitwise_or", "???", "bitwise_xor"),
            ("logical_and", "???", "logical_or")]
ALLCLOSE_CALLS = ["m.ExtrinsicParam.from_homogeneous_matrix(M[%d])" % i for i in range(10)]


@pytest.mark.parametrize("kind", ["offset", "numpy's other loop"])
@pytest.mark.parametrize("when", ["after", "before"])
@pytest.mark.parametrize("ufunc, types, lender", DECIDERS, ids=[u for u, _, _ in DECIDERS])
def test_a_replaced_comparison_or_logic_loop_is_run(ufunc, types, lender, when, kind, swap_loop_dir):
    # from_homogeneous_matrix's allclose of the last row with [0, 0, 0, 1]:
    # a replacement (one negating each result, or another of NumPy's loops)
    # decides otherwise, and the module accepts and rejects what the
    # ordinary road does.
    script = LOOP_SCRIPT.format(ufunc=ufunc, types=types, lender=lender, when=when, kind=kind, calls=ALLCLOSE_CALLS)
    assert run_python(script, swap_loop_dir).strip() == "ok"


def test_a_counted_loop_runs_as_often_as_on_the_ordinary_road(swap_loop_dir):
    # A replacement with the very same results: the module's answers do not
    # change, and the loop runs exactly as often as the ordinary road runs it.
    script = """
        import types
        import numpy as np
        import swap_loop
        import TovrelFrameKit as T
        import pyref
        plain = types.ModuleType("numpy")
        plain.__dict__.update(vars(np))
        R = pyref.standard_euler_to_rotation_matrix(10.0, 20.0, 30.0)
        H = pyref.ExtrinsicParam((10.0, 20.0, 30.0), [1.0, 2.0, 3.0]).get_homogeneous_matrix()
        UFUNCS = [np.add, np.subtract, np.multiply, np.divide, np.negative]
        for u in UFUNCS:
            swap_loop.replace(u, 0.0)
        seen = set()
        for text in %r:
            counts = []
            for module in (T, plain, pyref):
                T.np = module if module is plain else np
                before = [swap_loop.calls(u) for u in UFUNCS]
                m = pyref if module is pyref else T
                eval(text)
                counts.append([swap_loop.calls(u) - b for u, b in zip(UFUNCS, before)])
                T.np = np
            assert counts[0] == counts[1] == counts[2], (text, counts)
            seen.update(u.__name__ for u, n in zip(UFUNCS, counts[0]) if n)
        assert seen == {"add", "subtract", "multiply", "divide", "negative"}, seen
        print("ok")
    """ % (LOOP_CALLS,)
    assert run_python(script, swap_loop_dir).strip() == "ok"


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
