#!/usr/bin/env bash
# Builds TovrelFrameKit and runs the whole test suite on CPython 3.9 and 3.13.
# Extra arguments are passed to pytest.  Exits non-zero when an interpreter
# is missing, a build fails or any test fails.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

status=0
summary=()
for v in "${TFK_VERSIONS[@]}"; do
    echo "===== CPython $v ====="
    if ! py="$(tfk_prepare_venv "$v")"; then
        summary+=("CPython $v: set-up FAILED")
        status=1
        continue
    fi
    # Run from the tests folder so the installed module is the one imported.
    (cd "$TFK_ROOT/tests" && "$py" -m pytest -q -p no:cacheprovider "$@")
    rc=$?
    if [ $rc -eq 0 ]; then summary+=("CPython $v: passed"); else summary+=("CPython $v: FAILED (pytest exit $rc)"); status=1; fi
done
echo "===== summary ====="
printf '%s\n' "${summary[@]}"
exit $status
