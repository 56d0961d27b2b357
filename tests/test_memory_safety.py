"""Containers changed while the module is using them.

Any code that runs during a call (a comparison, a hash, an attribute read, a
finaliser, a signal handler, a search of a dict with user keys, found by
``gc.get_referrers`` or not) can change a list the call reads, even the
call's own.  Each program here makes such a change at one place; it runs in a
child interpreter, since the fault it looks for is a crash, and its outcome
(the value, or the exception) must be the one the same steps give in plain
Python: the same program against the reference modules pyref and
pyref_geodetic.
"""

import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

# Runs one program against the module ("module") or the plain-Python steps
# ("python") and prints its outcome.  `m` is where the rotation functions and
# ExtrinsicParam live, `geo` where interpolate_pos lives; the functions of
# each read `np` and their other names from that module's namespace.
_RUNNER = textwrap.dedent("""\
    import sys
    import numpy as np
    if sys.argv[1] == "module":
        import TovrelFrameKit as m
        geo = m
    else:
        import pyref as m
        import pyref_geodetic as geo

    def shown(x):
        if hasattr(x, "get_homogeneous_matrix"):
            return "ExtrinsicParam " + repr(x.get_homogeneous_matrix().tolist())
        if isinstance(x, np.ndarray):
            return f"array {x.dtype} {x.tolist()!r}"
        if isinstance(x, tuple):
            return "(" + ", ".join(shown(v) for v in x) + ")"
        return f"{type(x).__name__} {x!r}"

    def armed_key(namespace, name, when):
        # A key of the same hash as `name`, put into `namespace` ahead of
        # it, so that every search for `name` compares with it: its __eq__
        # runs when(), each time it is armed.
        class Key:
            armed = False
            def __hash__(self):
                return hash(name)
            def __eq__(self, other):
                if Key.armed:
                    when()
                return False
        value = namespace.pop(name)
        namespace[Key()] = 1
        namespace[name] = value
        return Key

    class T:
        # A POS time whose comparisons and arithmetic may change the list
        # of times the call collected (found as the list holding only T).
        hooks = {}
        def __init__(self, v):
            self.v = v
        def hook(self, what):
            if T.hooks.get((what, self.v)):
                T.clear_times(self)
        @staticmethod
        def clear_times(t):
            for r in gc.get_referrers(t):
                if type(r) is list and r and all(isinstance(x, T) for x in r):
                    r.clear()
        @staticmethod
        def value(o):
            return o.v if isinstance(o, T) else o
        def __le__(self, o):
            self.hook("le")
            return self.v <= T.value(o)
        def __ge__(self, o):
            self.hook("ge")
            return self.v >= T.value(o)
        def __rsub__(self, o):
            self.hook("rsub")
            return o - self.v
        def __sub__(self, o):
            self.hook("sub")
            return self.v - T.value(o)

    def records(n=6):
        return [(T(float(i)), [10.0 * i, 5.0, -3.0], [float(i), 2.0 * i, 0.5]) for i in range(n)]

    import gc
    exec(sys.argv[2])
    try:
        outcome = shown(run())
    except Exception as e:
        outcome = f"{type(e).__name__}: {e}"
    print("OUTCOME", outcome)
""")


def outcome(program, which="module"):
    """The outcome line of `program` (which defines run()) in a child
    interpreter; the child must end normally."""
    proc = subprocess.run([sys.executable, "-c", _RUNNER, which, textwrap.dedent(program)], cwd=HERE,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{proc.stdout}\n{proc.stderr[-3000:]}"
    lines = [line for line in proc.stdout.splitlines() if line.startswith("OUTCOME ")]
    assert len(lines) == 1, proc.stdout + proc.stderr
    return lines[0][len("OUTCOME "):]


def interpolate_with_hook(what, v):
    # interpolate_pos(records(), 3.5), the list of times emptied when the T
    # of time v runs its method `what`
    return f"""
        def run():
            T.hooks[({what!r}, {v!r})] = True
            return geo.interpolate_pos(records(), 3.5)
    """


def inverse_transform_with_hook(change):
    # pose.inverse_transform_point(...) of a pose whose translation is a
    # property that runs `change` when read
    return f"""
        def run():
            class Pose(m.ExtrinsicParam):
                @property
                def translation(self):
                    {change}
                    return self.__dict__["t"]
                @translation.setter
                def translation(self, value):
                    self.__dict__["t"] = value
            pose = Pose(euler=[10.0, 20.0, 30.0], translation=[1.0, 2.0, 3.0])
            return pose.inverse_transform_point([4.0, 5.0, 6.0])
    """


# --- the two programs of the report -----------------------------------------

EULER_LIST = """
    L = [float(s) for s in ("10.5", "20.25", "30.125")]   # the list alone owns the floats
    def run():
        if ARMED:
            armed_key(vars(m), "np", L.clear).armed = True
        return m.ExtrinsicParam(euler=L)
"""


def test_euler_list_emptied_while_spread():
    # The star call copies the items first: the list emptied afterwards (by
    # the search for np in the module's namespace) changes nothing.
    untouched = outcome("ARMED = False\n" + textwrap.dedent(EULER_LIST))
    assert untouched.startswith("ExtrinsicParam [[")
    for which in ("module", "python"):
        assert outcome("ARMED = True\n" + textwrap.dedent(EULER_LIST), which) == untouched


def test_times_emptied_by_a_comparison():
    program = interpolate_with_hook("le", 1.0)  # times[1] <= gps_time empties the list
    assert outcome(program, "python") == "IndexError: list index out of range"
    assert outcome(program) == "IndexError: list index out of range"


# --- every other place that reads a container after code has run -----------

SITES = {
    # interpolate_pos: the second half of times[i] <= gps_time <= times[i + 1]
    # (gps_time <= T runs T.__ge__) empties the list; the next times[i] fails.
    "search, second half": interpolate_with_hook("ge", 2.0),
    # The first clamp (gps_time <= times[0]) empties it: times[-1] fails.
    "first clamp": interpolate_with_hook("ge", 0.0),
    # gps_time - times[i] empties it: times[i + 1] of the denominator fails.
    "alpha, numerator": interpolate_with_hook("rsub", 3.0),
    # times[i + 1] - times[i] empties it: nothing reads the list again, the
    # pose is the ordinary one.
    "alpha, denominator": interpolate_with_hook("sub", 4.0),
    # The first half's result is dropped (its finaliser empties the list)
    # before times[i + 1] is read.
    "search, finaliser of a comparison's result": """
        class Verdict:
            def __init__(self, value, t):
                self.value, self.t = value, t
            def __bool__(self):
                return self.value
            def __del__(self):
                if self.t.v == 1.0:
                    T.clear_times(self.t)
        class Dropping(T):
            def __le__(self, o):
                return Verdict(self.v <= T.value(o), self)
        def run():
            pos = [(Dropping(t.v), e, tr) for t, e, tr in records()]
            return geo.interpolate_pos(pos, 3.5)
    """,
    # The search for np empties a quaternion list before np.array reads it.
    "quaternion list": """
        q = [0.1, 0.2, 0.3, 0.9]
        def run():
            armed_key(vars(m), "np", q.clear).armed = True
            return m.ExtrinsicParam(quaternion=q)
    """,
    "quaternion list, composed conversion": """
        q = [0.1, 0.2, 0.3, 0.9]
        def run():
            armed_key(vars(m), "np", q.clear).armed = True
            return m.quaternion_to_tovrel_euler(q)
    """,
    # axis, angle = axis_angle takes both before anything else runs.
    "axis-angle pair": """
        pair = [[0.0, 0.6, 0.8], float("0.5")]
        def run():
            armed_key(vars(m), "np", pair.clear).armed = True
            return m.ExtrinsicParam(axis_angle=pair)
    """,
    # point = np.array(point, dtype=float) is made before
    # self.rotation_matrix is read (by a property that empties the point).
    "point of transform_point": """
        point = [float("1.5"), -2.0, 3.25]
        armed = []
        def run():
            class Pose(m.ExtrinsicParam):
                @property
                def rotation_matrix(self):
                    if armed:
                        point.clear()
                    return self.__dict__["R"]
                @rotation_matrix.setter
                def rotation_matrix(self, value):
                    self.__dict__["R"] = value
            pose = Pose(euler=[10.0, 20.0, 30.0], translation=[1.0, 2.0, 3.0])
            armed.append(True)
            return pose.transform_point(point)
    """,
    # self.rotation_matrix.T is taken before self.translation is read; a
    # translation property that reshapes the matrix leaves that view alone.
    "rotation matrix reshaped by the translation read": inverse_transform_with_hook(
        "self.rotation_matrix.shape = (9,)"),
    # A float32 angle folded pass by pass; a signal handler between the
    # passes makes it an array of two, whose comparison has no truth value.
    "normalize_angle, signal handler between passes": """
        import signal
        a = np.array([1e7], dtype=np.float32)
        def grow(signum, frame):
            a.resize((2,), refcheck=False)
        def run():
            signal.signal(signal.SIGALRM, grow)
            signal.setitimer(signal.ITIMER_REAL, 0.002)
            return m.normalize_angle(a)
    """,
}


@pytest.mark.parametrize("site", sorted(SITES))
def test_container_changed_during_the_call(site):
    expected = outcome(SITES[site], "python")
    assert outcome(SITES[site]) == expected


def test_rotation_matrix_resized_by_the_translation_read():
    # Resizing in place (refcheck=False) frees the data a view of the matrix
    # taken earlier still points to: NumPy would read freed memory through
    # self.rotation_matrix.T.  The module reads none and goes on with the
    # matrix as it is now, 4x4, whose product with a point of three fails.
    program = inverse_transform_with_hook("self.rotation_matrix.resize((4, 4), refcheck=False)")
    assert outcome(program).startswith("ValueError: matmul: Input operand 1 has a mismatch in its core dimension 0")


def test_namespace_changed_while_numpy_is_taken_up():
    # At import, the module reads the name and file of each of NumPy's
    # modules whose routines it may stand in for, then looks the name up in
    # sys.modules: a key of the same hash there runs its __eq__, which here
    # replaces the file name the module read (the namespace alone owned it).
    program = textwrap.dedent("""\
        import sys
        import numpy as np
        name = "numpy._core.fromnumeric"
        fromnumeric = sys.modules[name]
        def fresh_file():
            fromnumeric.__dict__["__file__"] = "".join(list(fromnumeric.__dict__["__file__"]))
        fresh_file()
        class Key:
            def __hash__(self):
                return hash(name)
            def __eq__(self, other):
                fresh_file()
                return False
        module = sys.modules.pop(name)
        sys.modules[Key()] = None
        sys.modules[name] = module
        import TovrelFrameKit as T
        print(T.rotation_matrix_to_quaternion(np.eye(3)).tolist(), T.ExtrinsicParam().get_quaternion().tolist())
    """)
    proc = subprocess.run([sys.executable, "-c", program], cwd=HERE, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, f"exit status {proc.returncode}\n{proc.stderr[-3000:]}"
    assert proc.stdout.split() == ["[0.0,", "0.0,", "0.0,", "1.0]", "[0.0,", "0.0,", "0.0,", "1.0]"]
