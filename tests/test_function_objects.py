"""The rotation functions as function objects: their attributes, signatures,
docstrings, the argument-binding errors, and calls from every kind of call
site the interpreter can specialise."""

import inspect
import sys
import types
from typing import Tuple, Union

import numpy as np
import pytest

import TovrelFrameKit as T

PY313 = sys.version_info >= (3, 13)

EULER = (("roll", float), ("pitch", float), ("yaw", float))
MATRIX = (("R", np.ndarray),)
QUATERNION = (("q", Union[list, np.ndarray]),)
AXIS_ANGLE = (("axis", np.ndarray), ("angle", float))
EULER_TRIPLE = Tuple[float, float, float]
AXIS_ANGLE_PAIR = Tuple[np.ndarray, float]

# name: (parameters with their annotations, return annotation), in
# definition order.  None of these functions has defaults.
SIGNATURES = {
    "normalize_angle": ((("angle", float),), float),
    "tovrel_euler_to_rotation_matrix": (EULER, np.ndarray),
    "rotation_matrix_to_tovrel_euler": (MATRIX, EULER_TRIPLE),
    "standard_euler_to_rotation_matrix": (EULER, np.ndarray),
    "rotation_matrix_to_standard_euler": (MATRIX, EULER_TRIPLE),
    "rotation_matrix_to_quaternion": (MATRIX, np.ndarray),
    "quaternion_to_rotation_matrix": (QUATERNION, np.ndarray),
    "rotation_matrix_to_axis_angle": (MATRIX, AXIS_ANGLE_PAIR),
    "axis_angle_to_rotation_matrix": (AXIS_ANGLE, np.ndarray),
    "tovrel_euler_to_quaternion": (EULER, np.ndarray),
    "quaternion_to_tovrel_euler": (QUATERNION, EULER_TRIPLE),
    "tovrel_euler_to_axis_angle": (EULER, AXIS_ANGLE_PAIR),
    "axis_angle_to_tovrel_euler": (AXIS_ANGLE, EULER_TRIPLE),
    "standard_euler_to_quaternion": (EULER, np.ndarray),
    "quaternion_to_standard_euler": (QUATERNION, EULER_TRIPLE),
    "standard_euler_to_axis_angle": (EULER, AXIS_ANGLE_PAIR),
    "axis_angle_to_standard_euler": (AXIS_ANGLE, EULER_TRIPLE),
}
NAMES = list(SIGNATURES)

# The docstrings as the 3.13 build gives them; the 3.9 build puts a line feed
# and the body's indentation in front.
DOCS = {
    'normalize_angle': '将角度归一化到[-180, 180]区间\n    \n    参数:\n        angle: 输入角度,单位度\n    \n    返回:\n        归一化后的角度,范围[-180, 180]\n    ',
    'tovrel_euler_to_rotation_matrix': 'Tovrel欧拉角转旋转矩阵(原有逻辑)\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ',
    'rotation_matrix_to_tovrel_euler': '旋转矩阵转Tovrel欧拉角(原有逻辑)\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ',
    'standard_euler_to_rotation_matrix': '标准欧拉角转旋转矩阵(ZYX被动旋转顺序)\n    \n    旋转顺序: 先绕Z轴旋转yaw,再绕Y轴旋转pitch,最后绕X轴旋转roll\n    R = Rz(yaw) * Ry(pitch) * Rx(roll)\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ',
    'rotation_matrix_to_standard_euler': '旋转矩阵转标准欧拉角(ZYX被动旋转顺序)\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ',
    'rotation_matrix_to_quaternion': '将旋转矩阵转换为四元数 [x, y, z, w]\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        四元数 [x, y, z, w],shape (4,)\n    ',
    'quaternion_to_rotation_matrix': '将四元数转换为旋转矩阵\n    \n    参数:\n        q: 四元数 [x, y, z, w],shape (4,)\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ',
    'rotation_matrix_to_axis_angle': '将旋转矩阵转换为角轴表示\n    \n    参数:\n        R: 旋转矩阵,shape (3, 3)\n    \n    返回:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    ',
    'axis_angle_to_rotation_matrix': '将角轴表示转换为旋转矩阵(Rodrigues公式)\n    \n    参数:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    \n    返回:\n        旋转矩阵,shape (3, 3)\n    ',
    'tovrel_euler_to_quaternion': 'Tovrel欧拉角转四元数\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        四元数 [x, y, z, w],shape (4,)\n    ',
    'quaternion_to_tovrel_euler': '四元数转Tovrel欧拉角\n    \n    参数:\n        q: 四元数 [x, y, z, w],shape (4,)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ',
    'tovrel_euler_to_axis_angle': 'Tovrel欧拉角转角轴表示\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    ',
    'axis_angle_to_tovrel_euler': '角轴表示转Tovrel欧拉角\n    \n    参数:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ',
    'standard_euler_to_quaternion': '标准欧拉角转四元数\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        四元数 [x, y, z, w],shape (4,)\n    ',
    'quaternion_to_standard_euler': '四元数转标准欧拉角\n    \n    参数:\n        q: 四元数 [x, y, z, w],shape (4,)\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ',
    'standard_euler_to_axis_angle': '标准欧拉角转角轴表示\n    \n    参数:\n        roll: 横滚角,单位度\n        pitch: 俯仰角,单位度\n        yaw: 航向角,单位度\n    \n    返回:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    ',
    'axis_angle_to_standard_euler': '角轴表示转标准欧拉角\n    \n    参数:\n        axis: 旋转轴单位向量,shape (3,)\n        angle: 旋转角度,单位弧度\n    \n    返回:\n        (roll, pitch, yaw): 欧拉角三元组,单位度,范围[-180, 180]\n    ',
}


def expected_doc(name):
    return DOCS[name] if PY313 else "\n    " + DOCS[name]


R_SAMPLE = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
ARGS_BY_PARAMS = {
    ("angle",): (190.0,),
    ("roll", "pitch", "yaw"): (10.0, 20.0, 30.0),
    ("R",): (R_SAMPLE,),
    ("q",): ([0.0, 0.0, 0.6, 0.8],),
    ("axis", "angle"): ([0.0, 0.0, 1.0], 0.5),
}


def params_of(name):
    return tuple(p for p, _ in SIGNATURES[name][0])


def sample_args(name):
    return ARGS_BY_PARAMS[params_of(name)]


def func(name):
    # A function that is not built yet fails here, it is not skipped.
    return getattr(T, name)


def same_result(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same_result(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    return type(a) is type(b) and a == b


def same_annotation(actual, expected):
    # Typing objects compare by value; their arguments also in order.
    return actual == expected and getattr(actual, "__args__", None) == getattr(expected, "__args__", None)


# ------------------------------------------------------------------ attributes


@pytest.mark.parametrize("name", NAMES)
def test_is_a_plain_interpreter_function(name):
    f = func(name)
    assert type(f) is types.FunctionType
    assert inspect.isfunction(f)
    assert f.__name__ == name
    assert f.__qualname__ == name
    assert f.__module__ == T.__name__ == "TovrelFrameKit"
    assert f.__globals__ is vars(T)
    assert f.__closure__ is None
    assert f.__defaults__ is None
    assert f.__kwdefaults__ is None


@pytest.mark.parametrize("name", NAMES)
def test_docstring(name):
    assert func(name).__doc__ == expected_doc(name)


@pytest.mark.parametrize("name", NAMES)
def test_annotations(name):
    params, ret = SIGNATURES[name]
    ann = func(name).__annotations__
    assert type(ann) is dict
    assert list(ann) == [p for p, _ in params] + ["return"]
    for p, expected in params:
        assert same_annotation(ann[p], expected), (p, ann[p], expected)
    assert same_annotation(ann["return"], ret)
    # The plain types are the objects themselves.
    for key, expected in list(params) + [("return", ret)]:
        if isinstance(expected, type):
            assert ann[key] is expected


def test_annotation_values_come_from_the_module_namespace():
    ann = func("rotation_matrix_to_axis_angle").__annotations__
    assert ann["R"] is T.np.ndarray
    assert ann["return"] == T.Tuple[T.np.ndarray, float]
    assert func("quaternion_to_rotation_matrix").__annotations__["q"] == T.Union[list, T.np.ndarray]


def test_each_function_has_its_own_annotations_dict():
    funcs = [func(n) for n in NAMES]
    assert len({id(f.__annotations__) for f in funcs}) == len(funcs)
    before = {f.__name__: dict(f.__annotations__) for f in funcs}
    for f in funcs:
        f.__annotations__["marker"] = f.__name__
        try:
            for g in funcs:
                if g is not f:
                    assert g.__annotations__ == before[g.__name__]
        finally:
            del f.__annotations__["marker"]
    assert {f.__name__: f.__annotations__ for f in funcs} == before


@pytest.mark.parametrize("name", NAMES)
def test_attribute_dict_starts_empty_and_takes_attributes(name):
    f = func(name)
    assert f.__dict__ == {}
    f.user_tag = ("tag", name)
    try:
        assert f.user_tag == ("tag", name)
        assert f.__dict__ == {"user_tag": ("tag", name)}
        assert all("user_tag" not in func(n).__dict__ for n in NAMES if n != name)
    finally:
        del f.user_tag
    assert f.__dict__ == {}
    assert not hasattr(f, "user_tag")


@pytest.mark.parametrize("name", NAMES)
def test_signature(name):
    params, ret = SIGNATURES[name]
    sig = inspect.signature(func(name))
    assert list(sig.parameters) == [p for p, _ in params]
    for (p, annotation), param in zip(params, sig.parameters.values()):
        assert param.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert param.default is inspect.Parameter.empty
        assert same_annotation(param.annotation, annotation)
    assert same_annotation(sig.return_annotation, ret)


# ----------------------------------------------------------- argument binding


def quoted_list(names):
    q = [repr(n) for n in names]
    if len(q) == 1:
        return q[0]
    if len(q) == 2:
        return f"{q[0]} and {q[1]}"
    return ", ".join(q[:-1]) + ", and " + q[-1]


def binding_cases_for(name):
    """(args, kwargs, message) for each kind of binding error of `name`."""
    params = params_of(name)
    args = sample_args(name)
    n = len(params)
    s = "" if n == 1 else "s"
    kw = dict(zip(params, args))
    cases = [
        ((), {}, f"{name}() missing {n} required positional argument{s}: {quoted_list(params)}"),
        (args + (0,), {}, f"{name}() takes {n} positional argument{s} but {n + 1} were given"),
        (args + (0, 0), {}, f"{name}() takes {n} positional argument{s} but {n + 2} were given"),
        ((), dict(kw, extra=1), f"{name}() got an unexpected keyword argument 'extra'"),
        (args, {params[0]: args[0]}, f"{name}() got multiple values for argument '{params[0]}'"),
        (args, {params[-1]: args[-1]}, f"{name}() got multiple values for argument '{params[-1]}'"),
    ]
    if n > 1:
        rest = params[1:]
        cases.append(((), {params[0]: args[0]},
                      f"{name}() missing {n - 1} required positional argument{'' if n == 2 else 's'}: "
                      f"{quoted_list(rest)}"))
    return cases


@pytest.mark.parametrize("name", NAMES)
def test_binding_errors_of_every_function(name):
    f = func(name)
    for args, kwargs, message in binding_cases_for(name):
        with pytest.raises(TypeError) as info:
            f(*args, **kwargs)
        assert str(info.value) == message, (args, kwargs)


NA = "normalize_angle"
TE = "tovrel_euler_to_rotation_matrix"
AA = "axis_angle_to_rotation_matrix"


class SameName(str):
    """A keyword equal to a parameter name as text but with a hash of its
    own, so that one ** dict can hold it beside the plain name: two
    keywords that name one parameter."""

    def __new__(cls, text, tag=1):
        self = super().__new__(cls, text)
        self.tag = tag
        return self

    def __hash__(self):
        return self.tag


# (function, args, kwargs, message): which error wins when several apply,
# and how the missing names are listed.
BINDING_CASES = [
    # the first unknown keyword in call order, before any other error
    (NA, (), {"angel": 1}, "normalize_angle() got an unexpected keyword argument 'angel'"),
    (NA, (1, 2), {"bogus": 3}, "normalize_angle() got an unexpected keyword argument 'bogus'"),
    (TE, (1, 2, 3, 4), {"zz": 1, "aa": 2}, "tovrel_euler_to_rotation_matrix() got an unexpected keyword argument 'zz'"),
    (TE, (1,), {"roll": 2, "bogus": 3},
     "tovrel_euler_to_rotation_matrix() got an unexpected keyword argument 'bogus'"),
    (TE, (), {"Roll": 1, "pitch": 2, "yaw": 3},
     "tovrel_euler_to_rotation_matrix() got an unexpected keyword argument 'Roll'"),
    # the first parameter given twice, in parameter order
    (NA, (1,), {"angle": 2}, "normalize_angle() got multiple values for argument 'angle'"),
    (NA, (1, 2), {"angle": 3}, "normalize_angle() got multiple values for argument 'angle'"),
    (TE, (1, 2), {"pitch": 3, "roll": 4}, "tovrel_euler_to_rotation_matrix() got multiple values for argument 'roll'"),
    (TE, (1, 2, 3, 4), {"yaw": 5}, "tovrel_euler_to_rotation_matrix() got multiple values for argument 'yaw'"),
    (AA, (1, 2), {"angle": 3, "axis": 4}, "axis_angle_to_rotation_matrix() got multiple values for argument 'axis'"),
    # two keywords naming one parameter count alike, in parameter order too
    (TE, (), {"roll": 1, SameName("roll"): 2, "pitch": 3, "yaw": 4},
     "tovrel_euler_to_rotation_matrix() got multiple values for argument 'roll'"),
    (TE, (), {"yaw": 1, SameName("yaw"): 2, "pitch": 3, SameName("pitch"): 4},
     "tovrel_euler_to_rotation_matrix() got multiple values for argument 'pitch'"),
    (TE, (1,), {"yaw": 2, SameName("yaw"): 3, "roll": 4},
     "tovrel_euler_to_rotation_matrix() got multiple values for argument 'roll'"),
    (NA, (), {"angle": 1, SameName("angle"): 2, SameName("angle", 2): 3},
     "normalize_angle() got multiple values for argument 'angle'"),
    # ...after an unknown keyword, before missing parameters and too many
    # positional arguments
    (TE, (), {"roll": 1, SameName("roll"): 2, "bogus": 3},
     "tovrel_euler_to_rotation_matrix() got an unexpected keyword argument 'bogus'"),
    (TE, (), {"roll": 1, SameName("roll"): 2},
     "tovrel_euler_to_rotation_matrix() got multiple values for argument 'roll'"),
    (NA, (1, 2), {"angle": 3, SameName("angle"): 4}, "normalize_angle() got multiple values for argument 'angle'"),
    # missing parameters, listed in parameter order
    (NA, (), {}, "normalize_angle() missing 1 required positional argument: 'angle'"),
    (AA, (), {}, "axis_angle_to_rotation_matrix() missing 2 required positional arguments: 'axis' and 'angle'"),
    (AA, (), {"angle": 1}, "axis_angle_to_rotation_matrix() missing 1 required positional argument: 'axis'"),
    (TE, (), {}, "tovrel_euler_to_rotation_matrix() missing 3 required positional arguments: 'roll', 'pitch', and 'yaw'"),
    (TE, (1,), {}, "tovrel_euler_to_rotation_matrix() missing 2 required positional arguments: 'pitch' and 'yaw'"),
    (TE, (), {"pitch": 1}, "tovrel_euler_to_rotation_matrix() missing 2 required positional arguments: 'roll' and 'yaw'"),
    (TE, (1,), {"yaw": 2}, "tovrel_euler_to_rotation_matrix() missing 1 required positional argument: 'pitch'"),
    # too many positional arguments
    (NA, (1, 2), {}, "normalize_angle() takes 1 positional argument but 2 were given"),
    (AA, (1, 2, 3), {}, "axis_angle_to_rotation_matrix() takes 2 positional arguments but 3 were given"),
    (TE, (1, 2, 3, 4), {}, "tovrel_euler_to_rotation_matrix() takes 3 positional arguments but 4 were given"),
    (TE, (1, 2, 3, 4, 5, 6, 7, 8, 9, 10), {},
     "tovrel_euler_to_rotation_matrix() takes 3 positional arguments but 10 were given"),
]
BINDING_IDS = [f"{i}-{c[0]}" for i, c in enumerate(BINDING_CASES)]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_CASES, ids=BINDING_IDS)
def test_binding_error_text(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        func(name)(*args, **kwargs)
    assert str(info.value) == message
    assert info.value.args == (message,)


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_CASES, ids=BINDING_IDS)
def test_binding_errors_do_not_leak(no_leak, name, args, kwargs, message):
    no_leak(func(name), *args, expect=TypeError, **kwargs)


@pytest.fixture
def renamed_qualname():
    """Give normalize_angle a qualified name that differs from its name, as
    a method's does, and restore it afterwards."""
    f = func("normalize_angle")
    saved = f.__qualname__
    f.__qualname__ = "Holder.normalize_angle"
    yield f
    f.__qualname__ = saved


def test_binding_errors_name_the_function_as_each_build_does(renamed_qualname):
    f = renamed_qualname
    # 3.13 names the function by its qualified name, 3.9 by its bare name;
    # "multiple values" uses the qualified name on both.
    opener = "Holder.normalize_angle()" if PY313 else "normalize_angle()"
    cases = [
        ((), {"bogus": 1}, f"{opener} got an unexpected keyword argument 'bogus'"),
        ((), {}, f"{opener} missing 1 required positional argument: 'angle'"),
        ((1, 2), {}, f"{opener} takes 1 positional argument but 2 were given"),
        ((1,), {"angle": 2}, "Holder.normalize_angle() got multiple values for argument 'angle'"),
        ((), {"angle": 1, SameName("angle"): 2}, "Holder.normalize_angle() got multiple values for argument 'angle'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            f(*args, **kwargs)
        assert str(info.value) == message
    assert f(190.0) == -170.0


def test_two_keywords_for_one_parameter_through_a_method_call():
    class Roll(float):
        to_matrix = T.tovrel_euler_to_rotation_matrix

    roll = Roll(10.0)
    expected = T.tovrel_euler_to_rotation_matrix(roll, 20.0, 30.0)
    assert np.array_equal(roll.to_matrix(pitch=20.0, yaw=30.0), expected)
    # The instance binds to roll; pitch is then named by two keywords.
    with pytest.raises(TypeError) as info:
        roll.to_matrix(**{"pitch": 20.0, SameName("pitch"): 25.0, "yaw": 30.0})
    assert str(info.value) == "tovrel_euler_to_rotation_matrix() got multiple values for argument 'pitch'"


@pytest.mark.parametrize("name", NAMES)
def test_keyword_binding_gives_the_positional_result(name):
    f = func(name)
    args = sample_args(name)
    expected = f(*args)
    kw = dict(zip(params_of(name), args))
    assert same_result(f(**kw), expected)
    assert same_result(f(**dict(reversed(list(kw.items())))), expected)
    if len(args) > 1:
        first, *rest = params_of(name)
        assert same_result(f(args[0], **dict(zip(rest, args[1:]))), expected)


def test_binding_passes_the_objects_themselves():
    class Angle(float):
        pass

    a = Angle(12.5)
    assert T.normalize_angle(a) is a
    assert T.normalize_angle(angle=a) is a


def test_keywords_match_by_value_not_identity():
    class Key(str):
        pass

    built = "".join(["an", "gle"])  # equal to the parameter name, not the same object
    assert T.normalize_angle(**{built: 190.0}) == -170.0
    assert T.normalize_angle(**{Key("angle"): 190.0}) == -170.0
    yaw = "".join(["y", "aw"])
    expected = T.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0)
    assert np.array_equal(T.tovrel_euler_to_rotation_matrix(10.0, 20.0, **{yaw: 30.0}), expected)
    with pytest.raises(TypeError) as info:
        T.normalize_angle(1.0, **{built: 2.0})
    assert str(info.value) == "normalize_angle() got multiple values for argument 'angle'"


@pytest.mark.parametrize("how", ["positional", "keyword"])
@pytest.mark.parametrize("name", NAMES)
def test_successful_calls_do_not_leak(no_leak, name, how):
    args = sample_args(name)
    if how == "positional":
        no_leak(func(name), *args)
    else:
        no_leak(func(name), **dict(zip(params_of(name), args)))


# --------------------------------------------------- specialising call sites
#
# The interpreter rewrites hot call sites for Python functions so that they
# enter the function's code directly.  Each loop below runs one call site
# thousands of times; every call must run the function's own body.

N = 5000


def test_hot_positional_calls():
    f = T.normalize_angle
    for _ in range(N):
        assert f(190.0) == -170.0
    for _ in range(N):
        assert T.normalize_angle(-190) == 170
    expected = T.tovrel_euler_to_rotation_matrix(10.0, 20.0, 30.0)
    g = T.tovrel_euler_to_rotation_matrix
    for _ in range(N):
        assert np.array_equal(g(10.0, 20.0, 30.0), expected)
    h = T.axis_angle_to_rotation_matrix
    expected = h([0.0, 0.0, 1.0], 0.5)
    axis = [0.0, 0.0, 1.0]
    for _ in range(N):
        assert np.array_equal(h(axis, 0.5), expected)


def test_hot_keyword_calls():
    f = T.normalize_angle
    for _ in range(N):
        assert f(angle=190.0) == -170.0
    expected = T.standard_euler_to_quaternion(10.0, 20.0, 30.0)
    g = T.standard_euler_to_quaternion
    for _ in range(N):
        assert np.array_equal(g(10.0, 20.0, yaw=30.0), expected)


def test_hot_calls_with_the_wrong_arguments():
    f = T.normalize_angle
    seen = set()
    for _ in range(N):
        try:
            f(1.0, 2.0)
        except TypeError as e:
            seen.add(str(e))
        try:
            f()
        except TypeError as e:
            seen.add(str(e))
        try:
            T.axis_angle_to_rotation_matrix([0.0, 0.0, 1.0])
        except TypeError as e:
            seen.add(str(e))
    assert seen == {
        "normalize_angle() takes 1 positional argument but 2 were given",
        "normalize_angle() missing 1 required positional argument: 'angle'",
        "axis_angle_to_rotation_matrix() missing 1 required positional argument: 'angle'",
    }


def test_hot_method_calls():
    class F(float):
        n = T.normalize_angle

    inside = F(10.0)
    outside = F(190.0)
    for _ in range(N):
        assert inside.n() is inside
    for _ in range(N):
        r = outside.n()
        assert r == -170.0 and type(r) is float
    for _ in range(N):
        assert F.n(inside) is inside
    bound = inside.n
    assert bound.__self__ is inside and bound.__func__ is T.normalize_angle
    for _ in range(N):
        try:
            inside.n(1)
        except TypeError as e:
            assert str(e) == "normalize_angle() takes 1 positional argument but 2 were given"
        else:
            raise AssertionError("no TypeError")


def test_hot_property_getter():
    class P(float):
        folded = property(T.normalize_angle)

    inside = P(10.0)
    outside = P(370.0)
    for _ in range(N):
        assert inside.folded is inside
    for _ in range(N):
        assert outside.folded == 10.0


def test_hot_class_with_a_module_function_as_init():
    class Quiet:
        # Compares false with everything, so the fold hands it back unchanged.
        def __gt__(self, other):
            return False

        def __lt__(self, other):
            return False

        __init__ = T.normalize_angle

    class Plain:
        __init__ = T.normalize_angle

    def type_errors(make):
        """The distinct TypeError texts of N calls, each of which must raise."""
        seen = set()
        for _ in range(N):
            with pytest.raises(TypeError) as err:
                make()
            seen.add(str(err.value))
        return seen

    assert type_errors(Quiet) == {"__init__() should return None, not 'Quiet'"}
    assert type_errors(Plain) == {"'>' not supported between instances of 'Plain' and 'int'"}
    assert type_errors(lambda: Quiet(1.0)) == {"normalize_angle() takes 1 positional argument but 2 were given"}


def test_hot_subscript_with_a_module_function_as_getitem():
    class Axis(tuple):
        __getitem__ = T.axis_angle_to_rotation_matrix

    axis = Axis((0.0, 0.0, 2.0))
    expected = T.axis_angle_to_rotation_matrix((0.0, 0.0, 2.0), np.pi / 2)
    np.testing.assert_allclose(expected, [[0, -1, 0], [1, 0, 0], [0, 0, 1]], atol=1e-12)
    for _ in range(N):
        assert np.array_equal(axis[np.pi / 2], expected)


# ------------------------------------------------------- calls that recurse


def test_defaults_stay_alive_while_the_body_runs():
    # The body may replace __defaults__ while it runs; the defaults it was
    # given must survive until it returns.
    f = T.tovrel_euler_to_rotation_matrix
    freed = []

    class Roll:
        def __neg__(self):
            f.__defaults__ = None
            return 0

    class Pitch:
        def __neg__(self):
            return 0 if not freed else "used after being freed"

        def __del__(self):
            freed.append(True)

    f.__defaults__ = (Roll(), Pitch(), 0)
    try:
        assert np.array_equal(f(), np.eye(3))
    finally:
        f.__defaults__ = None
    assert freed == [True]  # released once the call returned


def test_a_cycle_of_module_functions_raises_recursion_error(namespace):
    T.tovrel_euler_to_rotation_matrix = T.tovrel_euler_to_quaternion
    with pytest.raises(RecursionError, match="maximum recursion depth exceeded"):
        T.tovrel_euler_to_quaternion(0, 0, 0)


def test_recursion_through_numpy_raises_recursion_error():
    # NumPy reads attributes of the instance, which calls the function again.
    class G:
        __getattribute__ = T.axis_angle_to_rotation_matrix

    with pytest.raises(RecursionError):
        G().x


def test_recursion_limit_counts_module_calls_like_python_frames(namespace):
    # With the limit near the current depth a short chain already fails.
    T.tovrel_euler_to_rotation_matrix = T.tovrel_euler_to_quaternion
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(len(inspect.stack()) + 60)
    try:
        with pytest.raises(RecursionError):
            T.tovrel_euler_to_quaternion(0, 0, 0)
    finally:
        sys.setrecursionlimit(limit)
    assert T.normalize_angle(190) == -170  # the counters came back


def test_binding_uses_the_current_defaults():
    f = T.tovrel_euler_to_rotation_matrix
    f.__defaults__ = (0,)
    try:
        assert np.array_equal(f(0, 0), np.eye(3))
        with pytest.raises(TypeError) as err:
            f(0, 0, 0, 0)
        assert str(err.value) == (
            "tovrel_euler_to_rotation_matrix() takes from 2 to 3 positional arguments but 4 were given"
        )
        with pytest.raises(TypeError) as err:
            f()
        assert str(err.value) == (
            "tovrel_euler_to_rotation_matrix() missing 2 required positional arguments: 'roll' and 'pitch'"
        )
    finally:
        f.__defaults__ = None
