"""Late binding: the functions find `np` and each other in the module
namespace (then in the builtins) at every use."""

import builtins
import importlib
import inspect
import sys
import types

import numpy
import pytest

import TovrelFrameKit as T

PY313 = sys.version_info >= (3, 13)

R_SAMPLE = numpy.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
EULER = (10.0, 20.0, 30.0)
QUAT = ([0.0, 0.0, 0.6, 0.8],)
AXIS_ANGLE = ([0.0, 0.0, 1.0], 0.5)

# composed function: (first callee, second callee, sample arguments)
COMPOSED = {
    "tovrel_euler_to_quaternion": ("tovrel_euler_to_rotation_matrix", "rotation_matrix_to_quaternion", EULER),
    "quaternion_to_tovrel_euler": ("quaternion_to_rotation_matrix", "rotation_matrix_to_tovrel_euler", QUAT),
    "tovrel_euler_to_axis_angle": ("tovrel_euler_to_rotation_matrix", "rotation_matrix_to_axis_angle", EULER),
    "axis_angle_to_tovrel_euler": ("axis_angle_to_rotation_matrix", "rotation_matrix_to_tovrel_euler", AXIS_ANGLE),
    "standard_euler_to_quaternion": ("standard_euler_to_rotation_matrix", "rotation_matrix_to_quaternion", EULER),
    "quaternion_to_standard_euler": ("quaternion_to_rotation_matrix", "rotation_matrix_to_standard_euler", QUAT),
    "standard_euler_to_axis_angle": ("standard_euler_to_rotation_matrix", "rotation_matrix_to_axis_angle", EULER),
    "axis_angle_to_standard_euler": ("axis_angle_to_rotation_matrix", "rotation_matrix_to_standard_euler",
                                     AXIS_ANGLE),
}

_TRIG = ["array", "cos", "sin", "sin", "cos"]  # one elementary matrix
# NumPy function: (sample arguments, the attributes it reads from `np`, in order)
NP_READS = {
    "tovrel_euler_to_rotation_matrix": (EULER, ["deg2rad"] * 3 + _TRIG * 3),
    "rotation_matrix_to_tovrel_euler": ((R_SAMPLE,), ["sqrt"] + ["arctan2"] * 3 + ["rad2deg"] * 3),
    "standard_euler_to_rotation_matrix": (EULER, ["deg2rad"] * 3 + _TRIG * 3),
    "rotation_matrix_to_standard_euler": ((R_SAMPLE,), ["sqrt"] + ["arctan2"] * 3 + ["rad2deg"] * 3),
    "rotation_matrix_to_quaternion": ((R_SAMPLE,), ["trace", "sqrt", "array", "linalg"]),
    "quaternion_to_rotation_matrix": (QUAT, ["array", "linalg", "array"]),
    "rotation_matrix_to_axis_angle": ((R_SAMPLE,), ["trace", "arccos", "clip", "abs", "abs", "pi", "array", "sin"]),
    "axis_angle_to_rotation_matrix": (AXIS_ANGLE, ["array", "linalg", "array", "eye", "sin", "cos"]),
}


def sample(name):
    if name in COMPOSED:
        return COMPOSED[name][2]
    return NP_READS[name][0]


def first_np_read(name):
    if name in COMPOSED:
        name = COMPOSED[name][0]
    return NP_READS[name][1][0]


def same_result(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same_result(x, y) for x, y in zip(a, b))
    if isinstance(a, numpy.ndarray):
        return isinstance(b, numpy.ndarray) and a.dtype == b.dtype and numpy.array_equal(a, b)
    return type(a) is type(b) and (a == b or (a != a and b != b))


class NoNumpy:
    """Stands in for `np` and has none of its attributes."""


class RecordingNumpy:
    """Stands in for `np`: hands out NumPy's attributes and records each read."""

    def __init__(self):
        self.reads = []

    def __getattr__(self, name):
        self.reads.append(name)
        return getattr(numpy, name)


class Recorder:
    """A callable that records its calls and returns a result of its own
    (or delegates to `target`)."""

    def __init__(self, label, target=None):
        self.label = label
        self.target = target
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.target is not None:
            return self.target(*args, **kwargs)
        return (self.label, len(self.calls))


@pytest.fixture
def builtins_ns():
    """The builtins namespace, restored afterwards."""
    ns = vars(builtins)
    saved = dict(ns)
    yield ns
    for key in [k for k in ns if k not in saved]:
        del ns[key]
    for key, value in saved.items():
        if ns.get(key, saved) is not value:
            ns[key] = value


def check_name_error(info, name):
    message = f"name '{name}' is not defined"
    assert type(info.value) is NameError
    assert str(info.value) == message
    assert info.value.args == (message,)
    if PY313:
        assert info.value.name is None


# ------------------------------------------------------------------------ np


@pytest.mark.parametrize("name", list(NP_READS) + list(COMPOSED))
def test_rebinding_np_changes_the_next_call(namespace, name):
    f = getattr(T, name)
    args = sample(name)
    annotations = dict(f.__annotations__)
    before = f(*args)
    namespace["np"] = NoNumpy()
    with pytest.raises(AttributeError) as info:
        f(*args)
    assert str(info.value) == f"'NoNumpy' object has no attribute '{first_np_read(name)}'"
    # Annotations keep what the load read; normalize_angle uses no NumPy.
    assert f.__annotations__ == annotations
    assert T.normalize_angle(190.0) == -170.0
    namespace["np"] = numpy
    assert same_result(f(*args), before)


@pytest.mark.parametrize("name", list(NP_READS))
def test_np_attributes_are_read_at_every_use(namespace, name):
    f = getattr(T, name)
    args, reads = NP_READS[name]
    expected = f(*args)
    recording = RecordingNumpy()
    namespace["np"] = recording
    assert same_result(f(*args), expected)
    assert recording.reads == reads
    assert same_result(f(*args), expected)
    assert recording.reads == reads * 2


@pytest.mark.parametrize(
    "name, attribute, uses",
    [
        ("tovrel_euler_to_rotation_matrix", "deg2rad", 3),
        ("rotation_matrix_to_quaternion", "trace", 1),
        ("rotation_matrix_to_axis_angle", "arccos", 1),
        ("quaternion_to_rotation_matrix", "array", 2),
        ("tovrel_euler_to_quaternion", "sqrt", 1),
    ],
)
def test_changes_to_numpy_itself_are_seen(monkeypatch, name, attribute, uses):
    f = getattr(T, name)
    args = sample(name)
    before = f(*args)
    original = getattr(numpy, attribute)
    counter = Recorder(attribute, target=original)
    monkeypatch.setattr(numpy, attribute, counter)
    assert same_result(f(*args), before)
    assert len(counter.calls) == uses
    monkeypatch.delattr(numpy, attribute)
    with pytest.raises(AttributeError, match=attribute):
        f(*args)
    monkeypatch.undo()
    assert same_result(f(*args), before)
    assert len(counter.calls) == uses


# ----------------------------------------------------- missing names, builtins


def _name_error_cases():
    cases = [("np", name) for name in NP_READS]
    cases += [("normalize_angle", "rotation_matrix_to_tovrel_euler"),
              ("normalize_angle", "rotation_matrix_to_standard_euler")]
    for name, (first, second, _) in COMPOSED.items():
        cases += [(first, name), (second, name)]
    return cases


@pytest.mark.parametrize("missing, name", _name_error_cases())
def test_missing_name_falls_back_to_builtins(namespace, builtins_ns, missing, name):
    f = getattr(T, name)
    args = sample(name)
    expected = f(*args)
    original = namespace[missing]

    del namespace[missing]
    with pytest.raises(NameError) as info:
        f(*args)
    check_name_error(info, missing)

    # A builtin of that name is found at once...
    builtins_ns[missing] = original
    assert same_result(f(*args), expected)

    # ...until the module binds the name again, which takes precedence.
    stand_in = RecordingNumpy() if missing == "np" else Recorder(missing, target=original)
    namespace[missing] = stand_in
    assert same_result(f(*args), expected)
    used = stand_in.reads if missing == "np" else stand_in.calls
    assert used
    count = len(used)

    # Removed from the module again: the builtin serves.
    del namespace[missing]
    assert same_result(f(*args), expected)
    assert len(used) == count

    # Removed from both: NameError again.
    del builtins_ns[missing]
    with pytest.raises(NameError) as info:
        f(*args)
    check_name_error(info, missing)

    namespace[missing] = original
    assert same_result(f(*args), expected)


def test_normalize_angle_missing_then_builtin_then_module(namespace, builtins_ns):
    f = T.rotation_matrix_to_tovrel_euler
    expected = f(R_SAMPLE)
    del namespace["normalize_angle"]
    with pytest.raises(NameError) as info:
        f(R_SAMPLE)
    check_name_error(info, "normalize_angle")
    builtins_ns["normalize_angle"] = lambda a: ("builtin", a)
    result = f(R_SAMPLE)
    assert [r[0] for r in result] == ["builtin"] * 3
    assert same_result(tuple(r[1] for r in result), expected)
    namespace["normalize_angle"] = lambda a: ("module", a)
    assert [r[0] for r in f(R_SAMPLE)] == ["module"] * 3


def test_name_error_keeps_the_exception_being_handled_as_context(namespace):
    del namespace["normalize_angle"]
    try:
        raise KeyError("outer")
    except KeyError as e:
        outer = e
        with pytest.raises(NameError) as info:
            T.rotation_matrix_to_standard_euler(R_SAMPLE)
    check_name_error(info, "normalize_angle")
    assert info.value.__context__ is outer


def test_the_namespace_own_builtins_entry_is_ignored(namespace, builtins_ns):
    f = T.rotation_matrix_to_tovrel_euler
    del namespace["normalize_angle"]
    namespace["__builtins__"] = {"normalize_angle": lambda a: ("private", a)}
    with pytest.raises(NameError) as info:
        f(R_SAMPLE)
    check_name_error(info, "normalize_angle")
    builtins_ns["normalize_angle"] = lambda a: ("builtin", a)
    assert [r[0] for r in f(R_SAMPLE)] == ["builtin"] * 3


# ------------------------------------------------- functions calling functions


@pytest.mark.parametrize("name", list(COMPOSED))
def test_composed_functions_call_whatever_the_names_hold(namespace, name):
    first, second, args = COMPOSED[name]
    f = getattr(T, name)
    f(*args)  # the names have been looked up once already
    one = Recorder("first")
    two = Recorder("second")
    namespace[first] = one
    namespace[second] = two
    result = f(*args)
    assert result == ("second", 1)
    assert len(one.calls) == 1
    (got, kw), = one.calls
    assert kw == {} and len(got) == len(args) and all(a is b for a, b in zip(got, args))
    assert two.calls == [((("first", 1),), {})]
    # By keyword, in any order, the first callee still gets them positionally.
    params = list(inspect.signature(f).parameters)
    f(**dict(reversed(list(zip(params, args)))))
    got, kw = one.calls[-1]
    assert kw == {} and all(a is b for a, b in zip(got, args))


@pytest.mark.parametrize("name", list(COMPOSED))
def test_composed_second_callee_is_looked_up_after_the_first_call(namespace, name):
    first, second, args = COMPOSED[name]
    f = getattr(T, name)
    one = Recorder("first")
    namespace[first] = one
    del namespace[second]
    with pytest.raises(NameError) as info:
        f(*args)
    check_name_error(info, second)
    assert len(one.calls) == 1
    namespace[second] = Recorder("second")
    del namespace[first]
    with pytest.raises(NameError) as info:
        f(*args)
    check_name_error(info, first)
    assert namespace[second].calls == []


@pytest.mark.parametrize("name", ["rotation_matrix_to_tovrel_euler", "rotation_matrix_to_standard_euler"])
def test_matrix_to_euler_folds_each_angle_through_normalize_angle(namespace, name):
    f = getattr(T, name)
    plain = f(R_SAMPLE)
    fold = Recorder("fold")
    namespace["normalize_angle"] = fold
    assert f(R_SAMPLE) == (("fold", 1), ("fold", 2), ("fold", 3))
    assert [kw for _, kw in fold.calls] == [{}, {}, {}]
    assert same_result(tuple(a for (a,), _ in fold.calls), plain)


def test_replacing_rotation_matrix_to_quaternion_changes_both_euler_conversions(namespace):
    namespace["rotation_matrix_to_quaternion"] = lambda R: ("replaced", R)
    tag, R = T.tovrel_euler_to_quaternion(0, 0, 90)
    assert tag == "replaced"
    assert numpy.array_equal(R, T.tovrel_euler_to_rotation_matrix(0, 0, 90))
    tag, R = T.standard_euler_to_quaternion(0, 0, 90)
    assert tag == "replaced"
    assert numpy.array_equal(R, T.standard_euler_to_rotation_matrix(0, 0, 90))


# ------------------------------------------------ namespaces that change shape


def test_non_string_keys_leave_lookups_correct(namespace):
    f = T.quaternion_to_tovrel_euler
    original = namespace["normalize_angle"]
    expected = f(*QUAT)
    namespace[1] = 2
    # An int whose hash equals the name's must not be taken for it.
    namespace[hash("normalize_angle")] = "decoy"
    assert same_result(f(*QUAT), expected)
    namespace["normalize_angle"] = lambda a: ("module", a)
    assert [r[0] for r in f(*QUAT)] == ["module"] * 3
    del namespace["normalize_angle"]
    with pytest.raises(NameError) as info:
        f(*QUAT)
    check_name_error(info, "normalize_angle")
    namespace["normalize_angle"] = original
    assert same_result(f(*QUAT), expected)
    namespace["np"] = NoNumpy()
    with pytest.raises(AttributeError):
        f(*QUAT)
    namespace["np"] = numpy
    del namespace[1]
    del namespace[hash("normalize_angle")]
    assert same_result(f(*QUAT), expected)


def test_non_string_key_then_rebinding_and_restoring(namespace):
    f = T.rotation_matrix_to_tovrel_euler
    original = namespace["normalize_angle"]
    expected = f(R_SAMPLE)
    namespace[("not", "a", "name")] = None
    for _ in range(3):
        namespace["normalize_angle"] = lambda a: ("module", a)
        assert [r[0] for r in f(R_SAMPLE)] == ["module"] * 3
        namespace["normalize_angle"] = original
        assert same_result(f(R_SAMPLE), expected)


def test_unrelated_changes_do_not_disturb_lookups(namespace):
    f = T.tovrel_euler_to_axis_angle
    expected = f(*EULER)
    namespace["unrelated"] = 1
    assert same_result(f(*EULER), expected)
    namespace["unrelated"] = 2
    assert same_result(f(*EULER), expected)
    del namespace["unrelated"]
    assert same_result(f(*EULER), expected)
    # Enough new names to make the namespace grow into a new table.
    for i in range(300):
        namespace[f"extra_{i}"] = i
    assert same_result(f(*EULER), expected)
    namespace["rotation_matrix_to_axis_angle"] = lambda R: "after growth"
    assert f(*EULER) == "after growth"
    for i in range(300):
        del namespace[f"extra_{i}"]
    assert f(*EULER) == "after growth"


def test_rebuilt_namespace_is_seen(namespace):
    f = T.tovrel_euler_to_quaternion
    expected = f(*EULER)
    items = list(namespace.items())
    namespace.clear()
    with pytest.raises(NameError) as info:
        f(*EULER)
    check_name_error(info, "tovrel_euler_to_rotation_matrix")
    namespace.update(items)
    assert same_result(f(*EULER), expected)
    namespace.clear()
    namespace.update((k, (lambda R: "swapped") if k == "rotation_matrix_to_quaternion" else v) for k, v in items)
    assert f(*EULER) == "swapped"


# ------------------------------------------------------ two module objects


def test_each_module_object_keeps_its_own_namespace(namespace, keep_sys_modules):
    T1 = T
    del sys.modules["TovrelFrameKit"]
    T2 = importlib.import_module("TovrelFrameKit")
    assert T2 is not T1
    ns2 = vars(T2)
    f1, f2 = T1.rotation_matrix_to_tovrel_euler, T2.rotation_matrix_to_tovrel_euler
    assert f1.__globals__ is namespace and f2.__globals__ is ns2
    expected = f1(R_SAMPLE)
    assert same_result(f2(R_SAMPLE), expected)

    ns2["normalize_angle"] = lambda a: ("second", a)
    for _ in range(3):
        assert same_result(f1(R_SAMPLE), expected)
        assert [r[0] for r in f2(R_SAMPLE)] == ["second"] * 3

    namespace["normalize_angle"] = lambda a: ("first", a)
    for _ in range(3):
        assert [r[0] for r in f1(R_SAMPLE)] == ["first"] * 3
        assert [r[0] for r in f2(R_SAMPLE)] == ["second"] * 3

    del namespace["normalize_angle"]
    with pytest.raises(NameError) as info:
        f1(R_SAMPLE)
    check_name_error(info, "normalize_angle")
    assert [r[0] for r in f2(R_SAMPLE)] == ["second"] * 3

    quaternion = T1.tovrel_euler_to_quaternion(*EULER)
    ns2["np"] = NoNumpy()
    with pytest.raises(AttributeError):
        T2.tovrel_euler_to_quaternion(*EULER)
    assert same_result(T1.tovrel_euler_to_quaternion(*EULER), quaternion)


def test_a_later_load_does_not_redirect_earlier_functions(namespace, keep_sys_modules):
    f = T.tovrel_euler_to_quaternion
    expected = f(*EULER)
    del sys.modules["TovrelFrameKit"]
    T2 = importlib.import_module("TovrelFrameKit")
    # The second module's calls must not make the first one's use its names.
    T2.rotation_matrix_to_quaternion = lambda R: "second module"
    assert T2.tovrel_euler_to_quaternion(*EULER) == "second module"
    assert same_result(f(*EULER), expected)
    assert T2.tovrel_euler_to_quaternion(*EULER) == "second module"
    namespace["rotation_matrix_to_quaternion"] = lambda R: "first module"
    assert f(*EULER) == "first module"
    assert T2.tovrel_euler_to_quaternion(*EULER) == "second module"


def test_np_bound_to_a_module_never_initialised_raises_attribute_error(namespace):
    namespace["np"] = types.ModuleType.__new__(types.ModuleType)
    with pytest.raises(AttributeError):
        T.rotation_matrix_to_quaternion(numpy.eye(3))
