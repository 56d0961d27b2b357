"""A daemon thread inside one of the module's calls when the program ends.

At interpreter exit a daemon thread that tries to take the interpreter lock
back is ended where it waits, by an unwind of its stack that runs the C++
destructors of the module's frames without the lock.  Each case leaves a
daemon thread somewhere inside a call, lets the main thread write its output
and end, and checks that the process exits cleanly with all of that output.
Each case runs in many child processes at once, since a fault depends on
where the thread happens to be.
"""
import os
import subprocess
import sys
import textwrap

import pytest

RUNS = 20

# What every child does once `run` is defined: start it on a daemon thread,
# let it get going, print from the main thread (stdout is a pipe, so the
# lines are flushed only while the interpreter shuts down) and end.
_MAIN = textwrap.dedent("""
    threading.Thread(target=run, daemon=True).start()
    time.sleep(0.3)
    for i in range(100):
        print("main", i)
    print("exiting")
""")

_EXPECTED = "".join(f"main {i}\n" for i in range(100)) + "exiting\n"

CASES = {
    # The folding loop: a fresh object every pass, so each pass frees one.
    "fold loop": """
        class Angle:
            def __init__(self, v):
                self.v = v
            def __gt__(self, other):
                return self.v > other
            def __lt__(self, other):
                return self.v < other
            def __isub__(self, other):
                return Angle(self.v - other)

        def run():
            T.normalize_angle(Angle(10**15))
    """,
    # A composed conversion whose second callee is the folding loop: the
    # composed body's frame owns the loop's starting object.
    "composed conversion": """
        class Loop:
            def __gt__(self, other):
                return True
            def __lt__(self, other):
                return False
            def __isub__(self, other):
                return Loop()

        T.tovrel_euler_to_rotation_matrix = lambda r, p, y: Loop()
        T.rotation_matrix_to_quaternion = T.normalize_angle

        def run():
            T.tovrel_euler_to_quaternion(1, 2, 3)
    """,
    # The composed body calls back into Python code that keeps handing the
    # lock on; the body's frame holds the only reference to the matrix.
    "callee releasing the lock": """
        class Matrix:
            def __del__(self):
                print("freed")

        def to_quaternion(R):
            del R
            while True:
                time.sleep(0.001)

        T.tovrel_euler_to_rotation_matrix = lambda r, p, y: Matrix()
        T.rotation_matrix_to_quaternion = to_quaternion

        def run():
            T.tovrel_euler_to_quaternion(1, 2, 3)
    """,
    # The body's frame drops the last reference to an object whose __del__
    # keeps handing the lock on: the thread is ended inside that drop.
    "finaliser releasing the lock": """
        class Matrix:
            def __del__(self):
                while True:
                    time.sleep(0.001)

        T.tovrel_euler_to_rotation_matrix = lambda r, p, y: Matrix()
        T.rotation_matrix_to_quaternion = lambda R: None

        def run():
            T.tovrel_euler_to_quaternion(1, 2, 3)
    """,
}


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's runtime aborts on the unwind that ends a daemon thread at exit")
@pytest.mark.parametrize("case", list(CASES))
def test_a_daemon_thread_inside_a_call_at_exit_ends_quietly(case):
    script = "import threading, time\nimport TovrelFrameKit as T\n" + textwrap.dedent(CASES[case]) + _MAIN
    procs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) for _ in range(RUNS)]
    outcomes = []
    for proc in procs:
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        outcomes.append((proc.returncode, out, err))
    failed = [o for o in outcomes if o != (0, _EXPECTED, "")]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; first: {failed[0]!r}"
