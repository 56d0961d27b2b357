#!/usr/bin/env bash
# Builds TovrelFrameKit for CPython 3.9 and 3.13 and runs bench/bench.py on
# each: microseconds per call of the module's functions next to the same
# steps in plain Python.  Extra arguments go to bench.py.  The numbers are a
# report: the command fails only when set-up fails or the benchmark crashes.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"

status=0
for v in "${TFK_VERSIONS[@]}"; do
    if ! py="$(tfk_prepare_venv "$v")"; then
        echo "== CPython $v: set-up FAILED" >&2
        status=1
        continue
    fi
    # SciPy is compared with, never used: installed for the benchmark only,
    # beside the NumPy already there (never another one), and its cases are
    # left out when it cannot be.
    numpy_version="$("$py" -c 'import numpy; print(numpy.__version__)')"
    "$py" -m pip install -q --disable-pip-version-check scipy "numpy==$numpy_version" >&2 ||
        echo "== CPython $v: SciPy could not be installed; its comparison is left out" >&2
    "$py" "$TFK_ROOT/bench/bench.py" "$@" || { echo "== CPython $v: benchmark FAILED" >&2; status=1; }
done
exit $status
