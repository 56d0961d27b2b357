"""The roads step aside wherever the ordinary road would compute otherwise:
for Python ints that a float64 does not hold exactly, under a directed
rounding mode (set in a subprocess, so that it cannot leak).
"""

import os
import platform
import subprocess
import sys
import textwrap

import pytest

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
