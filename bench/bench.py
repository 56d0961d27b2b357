"""Microseconds per call of TovrelFrameKit's functions next to the same
steps written in plain Python, timed in the same run.

For each case both sides are timed alternately over several rounds of
timeit (each round about --ms milliseconds); the minimum per side is kept
and the ratio module/python reported, with the geometric mean of the
ratios; the median ratio of runs made next to each other is shown beside
it.  Targets are printed next to the results for reading; the run never
fails on them.

With --instructions each side of a case is instead run under valgrind's
callgrind in a child process, and the instructions per call are reported:
a count that does not depend on how busy the machine is.

With --faithful the module's np is rebound to a plain module holding
numpy's namespace, so every NumPy call the module makes is the ordinary
one (neither the direct road nor the short road applies): the figures of the
ordinary path for the rotation functions and ExtrinsicParam, with their own
targets.

Usage: python bench/bench.py [--rounds N] [--ms MS] [--only SUBSTRING] [--instructions] [--faithful]
"""
import argparse
import contextlib
import math
import os
import platform
import re
import shutil
import subprocess
import sys
import threading
import timeit
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import TovrelFrameKit as T

# --faithful: set for this process and the callgrind children it starts.
FAITHFUL = os.environ.get("TFK_BENCH_FAITHFUL") == "1"
if FAITHFUL:
    _numpy_namespace = type(np)("numpy")
    _numpy_namespace.__dict__.update(vars(np))
    T.np = _numpy_namespace

# The plain-Python rotation functions live with the tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import pyref  # noqa: E402
import pyref_geodetic  # noqa: E402


# ---------------------------------------------------------------------------
# Targets: (label, {interpreter (major, minor): highest ratio})

# The ordinary path (--faithful).
FAITHFUL_TARGETS = {
    "normalize": ("normalize_angle(10.0)", {(3, 9): 0.70, (3, 13): 0.70}),
    "rotation": ("rotation functions", {(3, 9): 0.93, (3, 13): 0.97}),
    "loop": ("folding loop", {(3, 9): 1.00, (3, 13): 1.00}),
    "extrinsic": ("ExtrinsicParam operations", {(3, 9): 1.00, (3, 13): 1.00}),
    "getter": ("ExtrinsicParam getters", {(3, 9): 0.60, (3, 13): 0.60}),
    "converter": ("CoordinateConverter", {(3, 9): 1.00, (3, 13): 1.00}),
    "interpolate": ("interpolate_pos, 100,000 records", {(3, 9): 0.30, (3, 13): 0.30}),
    "chain": ("point chains", {(3, 9): 0.92, (3, 13): 0.95}),
    "scipy": ("next to SciPy's Rotation", {(3, 9): 0.10, (3, 13): 0.10}),
}

# As built: the rotation functions and ExtrinsicParam's operations ten times
# faster than plain Python, the getters as they are.
TARGETS = dict(FAITHFUL_TARGETS, rotation=("rotation functions", {(3, 9): 0.10, (3, 13): 0.10}),
               extrinsic=("ExtrinsicParam operations", {(3, 9): 0.10, (3, 13): 0.10}))
if FAITHFUL:
    TARGETS = FAITHFUL_TARGETS

# Geometric means a group of cases must stay at or below.
GROUP_TARGETS = {
    "extrinsic": {(3, 9): 0.92, (3, 13): 0.95},
}


def target_for(key):
    if key is None:
        return None
    return TARGETS[key][1].get(sys.version_info[:2])


# ---------------------------------------------------------------------------
# Cases


class Case:
    """One line of the table.

    name     the module's function, looked up on TovrelFrameKit
    args     positional arguments (each bound to a global of the timed code)
    python   the plain-Python function; None means pyref.<name>
    reset    a statement run before every call on both sides (for calls
             that change their argument)
    target   a key of TARGETS, or None for no target
    context  a function returning a context manager that is entered around
             the timing and yields (module function, python function), for
             cases that need the module prepared first
    resolve  a function returning (module callable, python callable), for
             cases that call something other than a module-level function
             (a class, a bound method)
    group    the group the case's ratio is averaged in
    calls    how many calls are counted under callgrind
    beside   a function returning a context manager entered around the
             timing that runs something beside it (a busy thread); such a
             case is timed only, since callgrind would count that too
    min_ms   the shortest timeit run for this case, in milliseconds (so a
             run spans many switches of the interpreter lock)
    timed_only  left out of the instruction counts (a call too long to
             repeat thousands of times under callgrind)
    """

    def __init__(self, label, name, args, python=None, reset="", target=None, context=None, resolve=None,
                 group=None, calls=2000, beside=None, min_ms=0.0, timed_only=False):
        self.label, self.name, self.args = label, name, tuple(args)
        self.calls = calls  # calls counted under callgrind
        self.python, self.reset, self.target, self.context = python, reset, target, context
        self.resolve, self._group = resolve, group
        self.beside, self.min_ms = beside, min_ms
        self.timed_only = timed_only or beside is not None

    def group(self):
        if self._group is not None:
            return self._group
        if self.context is not None:
            return "lookup"
        return "normalize" if self.name == "normalize_angle" else "rotation"

    @contextlib.contextmanager
    def functions(self):
        """Yields (module function, python function)."""
        if self.context is not None:
            with self.context() as pair:
                yield pair
            return
        if self.resolve is not None:
            yield self.resolve()
            return
        pair = getattr(T, self.name), self.python if self.python is not None else getattr(pyref, self.name)
        if self.beside is not None:
            with self.beside():
                yield pair
            return
        yield pair


def _rotation_matrix():
    # The matrix of the standard convention for (10, 20, 30) degrees.
    return pyref.standard_euler_to_rotation_matrix(10.0, 20.0, 30.0)


# Built-in callees, so both sides pay the same for the calls themselves and
# the difference is the lookups and the function's own overhead.
_trivial_matrix = max
_trivial_quaternion = abs


# The plain-Python side of the lookup case: a function of its own small
# namespace that looks up the same two names there and calls them.
_LOOKUP_NS = {"tovrel_euler_to_rotation_matrix": _trivial_matrix,
              "rotation_matrix_to_quaternion": _trivial_quaternion}
exec(
    "def tovrel_euler_to_quaternion(roll, pitch, yaw):\n"
    "    R = tovrel_euler_to_rotation_matrix(roll, pitch, yaw)\n"
    "    return rotation_matrix_to_quaternion(R)\n",
    _LOOKUP_NS,
)


@contextlib.contextmanager
def _rebound_lookups():
    """Rebinds the two functions that tovrel_euler_to_quaternion looks up to
    trivial ones, so that what is timed is the two lookups and two calls."""
    saved = {n: getattr(T, n) for n in ("tovrel_euler_to_rotation_matrix", "rotation_matrix_to_quaternion")}
    try:
        T.tovrel_euler_to_rotation_matrix = _trivial_matrix
        T.rotation_matrix_to_quaternion = _trivial_quaternion
        if T.tovrel_euler_to_quaternion(1.0, 2.0, 3.0) != 3.0:
            print("  warning: the module did not call the rebound functions", file=sys.stderr)
        yield T.tovrel_euler_to_quaternion, _LOOKUP_NS["tovrel_euler_to_quaternion"]
    finally:
        for n, f in saved.items():
            setattr(T, n, f)


def _extrinsic_cases():
    """ExtrinsicParam: the constructor for each rotation source, the other
    operations on one instance of each side, and the getters."""
    def pair(make):
        return lambda: (make(T.ExtrinsicParam), make(pyref.ExtrinsicParam))

    def method(name, *build):
        def resolve():
            return (getattr(T.ExtrinsicParam(*build), name), getattr(pyref.ExtrinsicParam(*build), name))
        return resolve

    euler, translation = [10.0, 20.0, 30.0], [1.0, 2.0, 3.0]
    built = (euler, translation)
    H = pyref.ExtrinsicParam(euler, translation).get_homogeneous_matrix()
    point = [4.0, -5.0, 6.0]

    cases = [
        ("ExtrinsicParam(euler, tovrel)", [euler, translation], pair(lambda c: c)),
        ("ExtrinsicParam(euler, standard)", [euler, translation, None, None, None, "standard"], pair(lambda c: c)),
        ("ExtrinsicParam(rotation_matrix)", [None, translation, R], pair(lambda c: c)),
        ("ExtrinsicParam(axis_angle)", [None, translation, None, (AXIS, AXIS_ANGLE)], pair(lambda c: c)),
        ("ExtrinsicParam(quaternion)", [None, translation, None, None, Q], pair(lambda c: c)),
        ("ExtrinsicParam()", [], pair(lambda c: c)),
        ("ExtrinsicParam.from_homogeneous_matrix", [H], pair(lambda c: c.from_homogeneous_matrix)),
        # a @ b; the right operand is only read, so both sides share one
        ("ExtrinsicParam @", [T.ExtrinsicParam([5.0, -5.0, 15.0], point)], method("__matmul__", *built)),
        ("ExtrinsicParam.inverse", [], method("inverse", *built)),
        ("ExtrinsicParam.transform_point", [point], method("transform_point", *built)),
        ("ExtrinsicParam.inverse_transform_point", [point], method("inverse_transform_point", *built)),
        ("ExtrinsicParam.get_homogeneous_matrix", [], method("get_homogeneous_matrix", *built)),
        ("ExtrinsicParam.get_axis_angle_degrees", [], method("get_axis_angle_degrees", *built)),
        ("ExtrinsicParam.__repr__", [], method("__repr__", *built)),
    ]
    out = []
    for label, args, resolve in cases:
        out.append(Case(label, None, args, target="extrinsic", group="extrinsic", resolve=resolve))
    for name in ("get_axis_angle", "get_quaternion", "get_tovrel_euler", "get_standard_euler"):
        out.append(Case(f"ExtrinsicParam.{name}", None, [], target="getter", group="getter",
                        resolve=method(name, *built)))
    return out


def _trajectory(n):
    """n POS records one second apart, moving north-east near 114.3 E."""
    to_ecef = pyref_geodetic.Transformer.from_crs(4326, 4978, always_xy=True)
    records = []
    for i in range(n):
        x, y, z = to_ecef.transform(114.3 + 3e-5 * (i % 1000), 30.6 + 2.5e-5 * (i % 1000), 35.0)
        records.append((345600.0 + i, [0.8, -1.2, 40.0 + 0.01 * (i % 1000)], [x, y, z]))
    return records


def _geodetic_cases():
    """The converter, interpolate_pos at a time between the last two records
    of 10, 1,000 and 100,000, and both point chains."""
    def same(name):
        return lambda: (getattr(T, name), getattr(pyref_geodetic, name))

    def method(name):
        def resolve():
            return (getattr(T.CoordinateConverter(), name), getattr(pyref_geodetic.CoordinateConverter(), name))
        return resolve

    def chain(name, records):
        def resolve():
            mod = T.CoordinateConverter()
            py = pyref_geodetic.CoordinateConverter()
            calib_m = T.ExtrinsicParam([0.12, -0.35, 179.8], [0.42, -0.05, 0.31])
            calib_p = pyref.ExtrinsicParam([0.12, -0.35, 179.8], [0.42, -0.05, 0.31])
            t = records[-1][0] - 0.5
            m, p = getattr(T, name), getattr(pyref_geodetic, name)
            return (lambda point: m(point, t, calib_m, records, mod),
                    lambda point: p(point, t, calib_p, records, py))
        return resolve

    enh = [528773.9, 3386663.3, 46.7]
    ecef = [-2261159.6767, 5007913.5643, 3227819.6199]
    cases = [
        Case("CoordinateConverter()", None, [], target="converter", group="converter",
             resolve=lambda: (T.CoordinateConverter, pyref_geodetic.CoordinateConverter), calls=50),
        Case("CoordinateConverter.enh_to_ecef", None, [enh], target="converter", group="converter",
             resolve=method("enh_to_ecef")),
        Case("CoordinateConverter.ecef_to_enh", None, [ecef], target="converter", group="converter",
             resolve=method("ecef_to_enh")),
    ]
    for n in (10, 1000, 100000):
        records = _trajectory(n)
        cases.append(Case(f"interpolate_pos, {n:,} records", None, [records, records[-1][0] - 0.5],
                          target="interpolate" if n == 100000 else None, group="interpolate",
                          resolve=same("interpolate_pos"), calls=max(4, 20000 // n)))
    records = _trajectory(10)
    for name, point in (("lidar_to_enh", [12.5, -3.2, 1.8]), ("enh_to_lidar", enh)):
        cases.append(Case(f"{name}, 10 records", None, [point], target="chain", group="chain",
                          resolve=chain(name, records), calls=500))
    return cases


def _scipy_cases():
    """The conversions next to scipy.spatial.transform.Rotation doing the
    same (the ratio is module/SciPy); none when SciPy is not installed, which
    bench/run.sh tries to install for the benchmark alone."""
    import importlib.util
    if importlib.util.find_spec("scipy") is None:
        print("SciPy is not installed: the SciPy comparison is left out", file=sys.stderr)
        return []

    # Each SciPy side is made from Rotation when its case is run, so the
    # other cases' child processes do not import SciPy.
    def vs(name, make):
        def resolve():
            from scipy.spatial.transform import Rotation
            return getattr(T, name), make(Rotation)
        return resolve

    roll, pitch, yaw = ANGLES
    matrix = pyref.standard_euler_to_rotation_matrix(roll, pitch, yaw)
    pairs = [
        ("standard_euler_to_rotation_matrix", ANGLES,
         lambda Rot: lambda r, p, y: Rot.from_euler("ZYX", [y, p, r], degrees=True).as_matrix()),
        ("standard_euler_to_quaternion", ANGLES,
         lambda Rot: lambda r, p, y: Rot.from_euler("ZYX", [y, p, r], degrees=True).as_quat()),
        ("rotation_matrix_to_standard_euler", [matrix],
         lambda Rot: lambda m: Rot.from_matrix(m).as_euler("ZYX", degrees=True)),
        ("quaternion_to_rotation_matrix", [Q], lambda Rot: lambda q: Rot.from_quat(q).as_matrix()),
    ]
    return [Case(f"{name} vs SciPy", None, args, target="scipy", group="scipy", resolve=vs(name, make))
            for name, args, make in pairs]


@contextlib.contextmanager
def _busy_thread():
    """A Python thread that keeps running bytecode beside the timed calls,
    so the interpreter lock is asked for once per switch interval."""
    running = [True]

    def spin():
        while running[0]:
            pass

    thread = threading.Thread(target=spin, daemon=True)
    thread.start()
    try:
        yield
    finally:
        running[0] = False
        thread.join()


# The folding loop pass by pass: NumPy int64 scalars take no one-step fold.
FOLD_100 = np.int64(36005)              # 100 passes
FOLD_100K = np.int64(360 * 10**5 + 5)   # 100000 passes

ANGLES = (10.0, 20.0, 30.0)
R = _rotation_matrix()
Q = [0.1, 0.2, 0.3, 0.9]
AXIS = np.array([0.0, 0.0, 1.0])
AXIS_ANGLE = 0.5

CASES = [
    Case("normalize_angle(10.0)", "normalize_angle", [10.0], target="normalize"),
    Case("normalize_angle(190.0)", "normalize_angle", [190.0]),
    Case("normalize_angle(370)", "normalize_angle", [370]),
    Case("normalize_angle(float64(10.0))", "normalize_angle", [np.float64(10.0)]),
    Case("normalize_angle(float64(190.0))", "normalize_angle", [np.float64(190.0)]),
    Case("normalize_angle(array([10.0]))", "normalize_angle", [np.array([10.0])]),
    # Folds in place: the element is set back before every call, on both sides.
    Case("normalize_angle(array([190.0]))", "normalize_angle", [np.array([190.0])],
         reset="a0[0] = 190.0"),
    Case("fold int64(36005), 100 passes", "normalize_angle", [FOLD_100], target="loop", group="loop"),
    Case("fold int64(36000005), 1e5 passes", "normalize_angle", [FOLD_100K], target="loop", group="loop",
         timed_only=True),
    # Beside a thread that keeps asking for the interpreter lock, each run
    # lasts long enough to average over many hand-overs.
    Case("fold int64(36005), busy thread beside", "normalize_angle", [FOLD_100], target="loop",
         beside=_busy_thread, group="loop", min_ms=250),
    Case("fold int64(36000005), busy thread beside", "normalize_angle", [FOLD_100K], target="loop",
         beside=_busy_thread, group="loop", min_ms=250),

    Case("tovrel_euler_to_rotation_matrix", "tovrel_euler_to_rotation_matrix", ANGLES, target="rotation"),
    Case("rotation_matrix_to_tovrel_euler", "rotation_matrix_to_tovrel_euler", [R], target="rotation"),
    Case("standard_euler_to_rotation_matrix", "standard_euler_to_rotation_matrix", ANGLES, target="rotation"),
    Case("rotation_matrix_to_standard_euler", "rotation_matrix_to_standard_euler", [R], target="rotation"),
    Case("rotation_matrix_to_quaternion", "rotation_matrix_to_quaternion", [R], target="rotation"),
    Case("quaternion_to_rotation_matrix", "quaternion_to_rotation_matrix", [Q], target="rotation"),
    Case("rotation_matrix_to_axis_angle", "rotation_matrix_to_axis_angle", [R], target="rotation"),
    Case("axis_angle_to_rotation_matrix", "axis_angle_to_rotation_matrix", [AXIS, AXIS_ANGLE], target="rotation"),
    Case("tovrel_euler_to_quaternion", "tovrel_euler_to_quaternion", ANGLES, target="rotation"),
    Case("quaternion_to_tovrel_euler", "quaternion_to_tovrel_euler", [Q], target="rotation"),
    Case("tovrel_euler_to_axis_angle", "tovrel_euler_to_axis_angle", ANGLES, target="rotation"),
    Case("axis_angle_to_tovrel_euler", "axis_angle_to_tovrel_euler", [AXIS, AXIS_ANGLE], target="rotation"),
    Case("standard_euler_to_quaternion", "standard_euler_to_quaternion", ANGLES, target="rotation"),
    Case("quaternion_to_standard_euler", "quaternion_to_standard_euler", [Q], target="rotation"),
    Case("standard_euler_to_axis_angle", "standard_euler_to_axis_angle", ANGLES, target="rotation"),
    Case("axis_angle_to_standard_euler", "axis_angle_to_standard_euler", [AXIS, AXIS_ANGLE], target="rotation"),

    # The cost of the module's late-bound lookup: a composed conversion whose
    # two callees are rebound to built-ins (two lookups, two cheap calls).
    Case("tovrel_euler_to_quaternion, lookups only", "tovrel_euler_to_quaternion", (1.0, 2.0, 3.0),
         context=_rebound_lookups),
] + _extrinsic_cases() + _geodetic_cases() + _scipy_cases()


# ---------------------------------------------------------------------------
# Timing


def make_timer(func, case):
    names = [f"a{i}" for i in range(len(case.args))]
    env = dict(zip(names, case.args), f=func)
    stmt = f"f({', '.join(names)})"
    if case.reset:
        stmt = f"{case.reset}; {stmt}"
    return timeit.Timer(stmt, globals=env)


def calibrate(timer, seconds):
    """The number of loops that makes one timeit run last about `seconds`."""
    number = 1
    while True:
        t = timer.timeit(number)
        if t >= seconds / 10 or number >= 10**8:
            return max(1, int(number * seconds / max(t, 1e-9)))
        number *= 10 if t < seconds / 1000 else 2


def measure(case, mod, py, rounds, seconds):
    """Microseconds per call (module, python), each the minimum over
    `rounds` alternating runs of its side, and the median of the ratios of
    the runs made next to each other (less sensitive to a machine whose
    speed drifts during the measurement)."""
    timers = (make_timer(mod, case), make_timer(py, case))
    for timer in timers:  # a failing call shows up here, not in the timing
        timer.timeit(1)
    numbers = [calibrate(t, seconds) for t in timers]
    runs = ([], [])
    for r in range(rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for side in order:
            runs[side].append(timers[side].timeit(numbers[side]) / numbers[side])
    paired = sorted(m / p for m, p in zip(*runs))
    median = (paired[(rounds - 1) // 2] + paired[rounds // 2]) / 2
    return min(runs[0]) * 1e6, min(runs[1]) * 1e6, median


# ---------------------------------------------------------------------------
# Instruction counts


def run_child(index, side, calls):
    """Child process: call one side of CASES[index] `calls` times (after a
    warm-up), so that the difference of two counts is the calls' cost."""
    case = CASES[index]
    with case.functions() as pair:
        timer = make_timer(pair[side], case)
        timer.timeit(min(200, case.calls))
        timer.timeit(calls)


def count_instructions(index, side, calls):
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
           sys.executable, os.path.abspath(__file__), "--child", str(index), str(side), str(calls)]
    env = dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1")
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stderr
    m = re.search(r"Collected : ([\d,]+)", out)
    if m is None:
        raise RuntimeError(f"callgrind gave no count for {CASES[index].label}:\n{out[-2000:]}")
    return int(m.group(1).replace(",", ""))


def measure_instructions(selected):
    """{index: (module instructions per call, python instructions per call)}"""
    jobs = [(i, side, n) for i in selected for side in (0, 1) for n in (0, CASES[i].calls)]
    with ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) - 1)) as pool:
        counts = dict(zip(jobs, pool.map(lambda job: count_instructions(*job), jobs)))
    return {i: tuple((counts[(i, side, CASES[i].calls)] - counts[(i, side, 0)]) / CASES[i].calls
                     for side in (0, 1))
            for i in selected}


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else math.nan


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--ms", type=float, default=20.0, help="length of one timeit run in milliseconds")
    ap.add_argument("--only", default="", help="run only the cases whose label contains this text")
    ap.add_argument("--instructions", action="store_true",
                    help="count instructions per call under callgrind instead of timing")
    ap.add_argument("--faithful", action="store_true",
                    help="rebind the module's np to a plain copy of numpy's namespace (the ordinary path)")
    ap.add_argument("--child", nargs=3, type=int, help=argparse.SUPPRESS)
    opts = ap.parse_args(argv)
    if opts.faithful and not FAITHFUL:  # start again with the module rebound, children too
        os.environ["TFK_BENCH_FAITHFUL"] = "1"
        os.execv(sys.executable, [sys.executable, os.path.abspath(__file__)] + (argv or sys.argv[1:]))
    if opts.child:
        run_child(*opts.child)
        return 0

    selected = [i for i, c in enumerate(CASES) if not opts.only or opts.only in c.label]
    if FAITHFUL:  # the ordinary path is measured for the rotation functions and ExtrinsicParam
        selected = [i for i in selected if CASES[i].group() not in ("converter", "interpolate", "chain")]
    if opts.instructions:
        selected = [i for i in selected if not CASES[i].timed_only]
        if shutil.which("valgrind") is None:
            print("valgrind is not installed: no instruction counts", file=sys.stderr)
            return 1
        counts = measure_instructions(selected)
        print(f"== CPython {platform.python_version()} ({sys.executable}), NumPy {np.__version__}, "
              f"instructions per call under callgrind{', ordinary path (--faithful)' if FAITHFUL else ''}")
        header = ("module", "python")
    else:
        print(f"== CPython {platform.python_version()} ({sys.executable}), NumPy {np.__version__}, "
              f"{opts.rounds} rounds of ~{opts.ms:g} ms per side{', ordinary path (--faithful)' if FAITHFUL else ''}")
        header = ("module us", "python us")
    width = max(len(c.label) for c in CASES)
    print(f"{'case':<{width}}  {header[0]:>10}  {header[1]:>10}  {'ratio':>6}  {'paired':>6}  target")
    ratios = {"normalize": [], "loop": [], "rotation": [], "lookup": [], "extrinsic": [], "getter": [], "converter": [],
              "interpolate": [], "chain": [], "scipy": []}
    for i in selected:
        case = CASES[i]
        if opts.instructions:
            mod, py = counts[i]
            ratio = mod / py
            figures = f"{mod:>10.0f}  {py:>10.0f}  {ratio:>6.3f}  {'':>6}"
        else:
            with case.functions() as pair:
                mod, py, paired = measure(case, pair[0], pair[1], opts.rounds, max(opts.ms, case.min_ms) / 1000)
            ratio = mod / py
            figures = f"{mod:>10.3f}  {py:>10.3f}  {ratio:>6.3f}  {paired:>6.3f}"
        ratios[case.group()].append(ratio)
        limit = target_for(case.target)
        note = "" if limit is None else f"<= {limit:.2f}  {'met' if ratio <= limit else 'MISSED'}"
        print(f"{case.label:<{width}}  {figures}  {note}", flush=True)

    every = [r for group in ratios.values() for r in group]
    means = []
    for group, rs in ratios.items():
        if not rs:
            continue
        text = f"{group} {geomean(rs):.3f} ({len(rs)} cases)"
        limit = GROUP_TARGETS.get(group, {}).get(sys.version_info[:2])
        if limit is not None:
            text += f" [<= {limit:.2f} {'met' if geomean(rs) <= limit else 'MISSED'}]"
        means.append(text)
    print(f"geometric mean of ratios: {', '.join(means)}; all {geomean(every):.3f} ({len(every)} cases)")
    limits = ", ".join(f"{label} <= {by_version.get(sys.version_info[:2], math.nan):.2f}"
                       for label, by_version in TARGETS.values())
    print(f"targets on this interpreter (per case): {limits}")
    if opts.instructions:
        print("ratio = module/python of the instructions per call")
    else:
        print("ratio = module/python of the per-side minima; paired = median of module/python over adjacent runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
