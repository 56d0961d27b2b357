"""The module object: its namespace, its entry point and what an import does,
also when it fails."""

import importlib
import importlib.machinery
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import textwrap
import types
import typing

import numpy
import pyproj
import pytest

import TovrelFrameKit as T

# Every name the load binds, in binding order.
ROTATION_FUNCTIONS = [
    "normalize_angle",
    "tovrel_euler_to_rotation_matrix",
    "rotation_matrix_to_tovrel_euler",
    "standard_euler_to_rotation_matrix",
    "rotation_matrix_to_standard_euler",
    "rotation_matrix_to_quaternion",
    "quaternion_to_rotation_matrix",
    "rotation_matrix_to_axis_angle",
    "axis_angle_to_rotation_matrix",
    "tovrel_euler_to_quaternion",
    "quaternion_to_tovrel_euler",
    "tovrel_euler_to_axis_angle",
    "axis_angle_to_tovrel_euler",
    "standard_euler_to_quaternion",
    "quaternion_to_standard_euler",
    "standard_euler_to_axis_angle",
    "axis_angle_to_standard_euler",
]
IMPORTED = ["np", "Transformer", "CRS", "Tuple", "Union", "List", "Optional"]
ALL_NAMES = IMPORTED + ROTATION_FUNCTIONS + [
    "ExtrinsicParam",
    "CoordinateConverter",
    "interpolate_pos",
    "enh_to_lidar",
    "lidar_to_enh",
]
# The names the rotation core binds; the classes and the geodetic functions
# follow them once those parts are built.
CORE_NAMES = IMPORTED + ROTATION_FUNCTIONS

ENTRY_POINT = "PyInit_TovrelFrameKit"


def public_names(module):
    return [k for k in vars(module) if not (k.startswith("__") and k.endswith("__"))]


def run_python(code, cwd, extra_path=()):
    """Run `code` in a fresh interpreter of the running kind and return the
    JSON object it prints on its last line of output."""
    script = cwd / "probe.py"
    script.write_text(textwrap.dedent(code), encoding="utf-8")
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    proc = subprocess.run(
        [sys.executable, str(script)], cwd=str(cwd), env=env, capture_output=True, text=True, timeout=120
    )
    assert proc.returncode == 0, f"probe failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


# ------------------------------------------------------------------ namespace


def test_namespace_holds_the_bound_names_in_binding_order():
    names = public_names(T)
    # Nothing but the module's own names, in their order; the rotation core
    # is complete, later names may follow as their parts are built.
    assert names == ALL_NAMES[: len(names)]
    assert names[: len(CORE_NAMES)] == CORE_NAMES


def test_imported_names_are_the_library_objects():
    assert T.np is numpy
    assert T.Transformer is pyproj.Transformer
    assert T.CRS is pyproj.CRS
    assert T.Tuple is typing.Tuple
    assert T.Union is typing.Union
    assert T.List is typing.List
    assert T.Optional is typing.Optional


def test_module_object_attributes():
    assert type(T) is types.ModuleType
    assert T.__name__ == "TovrelFrameKit"
    assert T.__doc__ is None
    assert "__doc__" in vars(T)
    assert not hasattr(T, "__all__")
    assert isinstance(T.__loader__, importlib.machinery.ExtensionFileLoader)
    assert T.__spec__.name == "TovrelFrameKit"
    base = os.path.basename(T.__file__)
    assert any(base == "TovrelFrameKit" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES)


def test_star_import_copies_every_public_name_imports_included():
    ns = {}
    exec("from TovrelFrameKit import *", ns)
    ns.pop("__builtins__", None)
    assert sorted(ns) == sorted(public_names(T))
    for name in IMPORTED:
        assert ns[name] is getattr(T, name)
    for name in public_names(T):
        assert ns[name] is getattr(T, name)


def test_only_the_entry_point_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    out = subprocess.run(
        [nm, "-D", "--defined-only", T.__file__], capture_output=True, text=True, check=True
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == [ENTRY_POINT]


# ------------------------------------------------------- loading and re-loading


def test_module_from_spec_fills_the_namespace_only_when_executed():
    spec = importlib.util.find_spec("TovrelFrameKit")
    m = importlib.util.module_from_spec(spec)
    assert m is not T
    assert type(m) is types.ModuleType
    assert public_names(m) == []
    spec.loader.exec_module(m)
    assert public_names(m)[: len(CORE_NAMES)] == CORE_NAMES
    assert m.normalize_angle is not T.normalize_angle
    assert m.normalize_angle.__globals__ is vars(m)
    assert m.np is numpy
    assert sys.modules["TovrelFrameKit"] is T


def test_reimport_after_removal_makes_new_function_objects(keep_sys_modules):
    del sys.modules["TovrelFrameKit"]
    T2 = importlib.import_module("TovrelFrameKit")
    assert T2 is not T
    assert sys.modules["TovrelFrameKit"] is T2
    assert public_names(T2) == public_names(T)
    for name in IMPORTED:
        assert getattr(T2, name) is getattr(T, name)
    for name in ROTATION_FUNCTIONS:
        f1, f2 = getattr(T, name), getattr(T2, name)
        assert f2 is not f1
        assert f2.__globals__ is vars(T2)
        assert f2.__annotations__ == f1.__annotations__
        assert f2.__annotations__ is not f1.__annotations__
    assert T2.normalize_angle(190.0) == -170.0
    numpy.testing.assert_allclose(T2.tovrel_euler_to_quaternion(0, 0, 90), T.tovrel_euler_to_quaternion(0, 0, 90))


def test_import_from_inside_a_package(tmp_path):
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    shutil.copy(T.__file__, pkg / os.path.basename(T.__file__))
    result = run_python(
        f"""
        import json, sys, types
        sys.path.insert(0, {str(tmp_path)!r})
        import pkg.TovrelFrameKit as M
        imported = {IMPORTED!r}
        # The module's own functions and classes, and the module they name.
        modules = {{k: v.__module__ for k, v in vars(M).items()
                    if k not in imported and not k.startswith("__")
                    and (isinstance(v, types.FunctionType) or isinstance(v, type))}}
        print(json.dumps({{
            "name": M.__name__,
            "file": M.__file__,
            "registered": sys.modules.get("pkg.TovrelFrameKit") is M,
            "top_level_loaded": "TovrelFrameKit" in sys.modules,
            "modules": modules,
            "folded": M.normalize_angle(190.0),
            "quaternion": list(M.standard_euler_to_quaternion(0, 0, 90)),
        }}))
        """,
        tmp_path,
    )
    assert result["name"] == "pkg.TovrelFrameKit"
    assert os.path.dirname(result["file"]) == str(pkg)
    assert result["registered"] is True
    assert result["top_level_loaded"] is False
    assert set(ROTATION_FUNCTIONS) <= set(result["modules"])
    assert set(result["modules"].values()) == {"pkg.TovrelFrameKit"}
    assert result["folded"] == -170.0
    numpy.testing.assert_allclose(result["quaternion"], [0, 0, 0.5 ** 0.5, 0.5 ** 0.5])


# ------------------------------------------------------------- failed imports

NUMPY_BLOCKERS = {
    "none_in_sys_modules": (
        "sys.modules['numpy'] = None\n"
        "def unblock():\n"
        "    del sys.modules['numpy']\n",
        "import of numpy halted; None in sys.modules",
    ),
    "finder_refuses_numpy": (
        "class Refuse:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == 'numpy' or name.startswith('numpy.'):\n"
        "            raise ModuleNotFoundError(f'No module named {name!r}', name=name)\n"
        "        return None\n"
        "blocker = Refuse()\n"
        "sys.meta_path.insert(0, blocker)\n"
        "def unblock():\n"
        "    sys.meta_path.remove(blocker)\n",
        "No module named 'numpy'",
    ),
}


@pytest.mark.parametrize("blocker", sorted(NUMPY_BLOCKERS))
def test_import_without_numpy_fails_and_leaves_no_entry(tmp_path, blocker):
    setup, message = NUMPY_BLOCKERS[blocker]
    result = run_python(
        "import json, sys\n"
        "assert 'numpy' not in sys.modules\n"
        + setup
        + textwrap.dedent(
            """
            res = {}
            try:
                import TovrelFrameKit
            except BaseException as e:
                res["type"] = type(e).__name__
                res["message"] = str(e)
                res["exc_name"] = getattr(e, "name", None)
            res["entry_left"] = "TovrelFrameKit" in sys.modules
            unblock()
            # A later attempt runs the whole load again.
            import TovrelFrameKit
            res["retry_folded"] = TovrelFrameKit.normalize_angle(190.0)
            res["retry_names"] = [k for k in vars(TovrelFrameKit) if not k.startswith("__")]
            print(json.dumps(res))
            """
        ),
        tmp_path,
    )
    assert result["type"] == "ModuleNotFoundError"
    assert result["message"] == message
    assert result["exc_name"] == "numpy"
    assert result["entry_left"] is False
    assert result["retry_folded"] == -170.0
    assert result["retry_names"][: len(CORE_NAMES)] == CORE_NAMES


# Each fake pyproj: the files of its package (None: a module object without a
# file, put straight into sys.modules), the exception and message expected
# ({init} stands for the package's __init__.py), and the names the failed
# module object holds.
FAKE_PYPROJ = {
    "no_CRS": (
        {"__init__.py": "class Transformer:\n    pass\n"},
        ("ImportError", "cannot import name 'CRS' from 'pyproj' ({init})"),
        ["np", "Transformer"],
    ),
    "no_Transformer": (
        {"__init__.py": "class CRS:\n    pass\n"},
        ("ImportError", "cannot import name 'Transformer' from 'pyproj' ({init})"),
        ["np"],
    ),
    "no_file": (
        None,
        ("ImportError", "cannot import name 'CRS' from 'pyproj' (unknown location)"),
        ["np", "Transformer"],
    ),
    "getattr_refuses_CRS": (
        {
            "__init__.py": "class Transformer:\n    pass\n"
            "def __getattr__(name):\n"
            "    raise AttributeError(name)\n"
        },
        ("ImportError", "cannot import name 'CRS' from 'pyproj' ({init})"),
        ["np", "Transformer"],
    ),
    "getattr_raises_other_error": (
        {
            "__init__.py": "class Transformer:\n    pass\n"
            "def __getattr__(name):\n"
            "    raise RuntimeError('no ' + name + ' here')\n"
        },
        ("RuntimeError", "no CRS here"),
        ["np"],
    ),
    "raises_while_initialising": (
        {"__init__.py": "raise RuntimeError('pyproj is broken')\n"},
        ("RuntimeError", "pyproj is broken"),
        ["np"],
    ),
}


@pytest.mark.parametrize("case", sorted(FAKE_PYPROJ))
def test_import_with_an_incomplete_pyproj_fails_after_binding_what_it_could(tmp_path, case):
    files, (exc_type, message), bound = FAKE_PYPROJ[case]
    fake = tmp_path / "fake"
    (fake / "pyproj").mkdir(parents=True)
    if files is None:
        plant = (
            "import types\n"
            "fake = types.ModuleType('pyproj')\n"
            "fake.Transformer = type('Transformer', (), {})\n"
            "sys.modules['pyproj'] = fake\n"
        )
    else:
        for fname, text in files.items():
            (fake / "pyproj" / fname).write_text(text)
        plant = f"sys.path.insert(0, {str(fake)!r})\n"
    result = run_python(
        "import json, sys, importlib.util\n"
        + plant
        + textwrap.dedent(
            """
            res = {}
            spec = importlib.util.find_spec("TovrelFrameKit")
            m = importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(m)
            except BaseException as e:
                res["type"] = type(e).__name__
                res["message"] = str(e)
            res["bound"] = [k for k in vars(m) if not k.startswith("__")]
            res["np_is_numpy"] = vars(m).get("np") is sys.modules.get("numpy")
            pp = sys.modules.get("pyproj")
            res["transformer_is_fake"] = "Transformer" in vars(m) and m.Transformer is pp.Transformer
            res["entry_left"] = "TovrelFrameKit" in sys.modules
            # The ordinary import statement fails the same way.
            try:
                import TovrelFrameKit
            except BaseException as e:
                res["import_type"] = type(e).__name__
                res["import_message"] = str(e)
            res["entry_left_after_import"] = "TovrelFrameKit" in sys.modules
            print(json.dumps(res))
            """
        ),
        tmp_path,
    )
    expected = message.format(init=str(fake / "pyproj" / "__init__.py"))
    assert (result.get("type"), result.get("message")) == (exc_type, expected)
    assert result["bound"] == bound
    assert result["np_is_numpy"] is True
    assert result["transformer_is_fake"] is ("Transformer" in bound)
    assert result["entry_left"] is False
    assert (result.get("import_type"), result.get("import_message")) == (exc_type, expected)
    assert result["entry_left_after_import"] is False


def test_import_takes_a_missing_pyproj_name_from_its_submodule(tmp_path):
    fake = tmp_path / "fake"
    (fake / "pyproj").mkdir(parents=True)
    (fake / "pyproj" / "__init__.py").write_text("class Transformer:\n    pass\n")
    (fake / "pyproj" / "CRS.py").write_text("MARK = 'the CRS submodule'\n")
    result = run_python(
        f"""
        import json, sys
        sys.path.insert(0, {str(fake)!r})
        import TovrelFrameKit as M
        print(json.dumps({{
            "crs_is_submodule": M.CRS is sys.modules["pyproj.CRS"],
            "mark": M.CRS.MARK,
            "names": [k for k in vars(M) if not k.startswith("__")],
        }}))
        """,
        tmp_path,
    )
    assert result["crs_is_submodule"] is True
    assert result["mark"] == "the CRS submodule"
    assert result["names"][: len(CORE_NAMES)] == CORE_NAMES


def test_import_error_names_a_package_without_a_str_name_as_unknown(tmp_path):
    result = run_python(
        """
        import json, sys, types
        fake = types.ModuleType("pyproj")
        fake.Transformer = type("Transformer", (), {})
        fake.__name__ = 5
        sys.modules["pyproj"] = fake
        try:
            import TovrelFrameKit
        except ImportError as e:
            print(json.dumps([str(e), e.name]))
        """,
        tmp_path,
    )
    assert result == ["cannot import name 'CRS' from '<unknown module name>' (unknown location)", None]


SUBINTERPRETER_PROBE = """
import json
try:
    import _interpreters as interpreters  # 3.13
    interp = interpreters.create("legacy")
    outcome = interpreters.exec(interp, "import TovrelFrameKit")
    print(json.dumps(None if outcome is None else [outcome.type.__name__, outcome.msg]))
except ModuleNotFoundError:
    import _xxsubinterpreters as interpreters  # 3.9
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, "import TovrelFrameKit")
        print(json.dumps(None))
    except interpreters.RunFailedError as e:  # "<class 'ImportError'>: message"
        kind, msg = str(e).split(": ", 1)
        print(json.dumps([kind[len("<class '"):-len("'>")], msg]))
"""


def test_import_in_a_subinterpreter_is_refused(tmp_path):
    # The module's lookup records belong to the main interpreter.
    assert run_python(SUBINTERPRETER_PROBE, tmp_path) == [
        "ImportError",
        "TovrelFrameKit cannot be loaded in a subinterpreter",
    ]
