#!/usr/bin/env bash
# Builds TovrelFrameKit for CPython 3.13 and runs the example under examples/.
set -eu
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
py="$(tfk_prepare_venv 3.13)"
exec "$py" "$TFK_ROOT/examples/georeference.py"
