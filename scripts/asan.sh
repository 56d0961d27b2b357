#!/usr/bin/env bash
# Debug run: builds TovrelFrameKit with AddressSanitizer for CPython X.Y
# (default 3.13) in .venv/asan-X.Y and runs the test suite under it.
# Extra arguments go to pytest.  Usage: bash scripts/asan.sh [3.9|3.13] [pytest args]
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
v=3.13
case "${1:-}" in 3.9|3.13) v="$1"; shift ;; esac
py="$(tfk_find_python "$v")" || { echo "error: CPython $v was not found" >&2; exit 1; }
venv="$TFK_ROOT/.venv/asan-$v"
[ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
tfk_install_build_requires "$venv/bin/python"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
    --config-settings=cmake.define.TFK_SANITIZE=address --config-settings=build-dir="$TFK_ROOT/build/asan-$v" \
    "$TFK_ROOT[test]"
cd "$TFK_ROOT/tests"
# The interpreter itself is not instrumented: preload the runtime (with
# libstdc++, so ASan can intercept C++ throws), route Python's allocations
# through malloc so ASan sees them, and leave leak reports off (the
# interpreter keeps objects alive at exit by design).
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 \
    exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
