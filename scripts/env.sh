# Shared by the project's scripts: finds the supported interpreters and
# prepares one virtual environment per interpreter under .venv/.
# Source it; it defines functions only.

TFK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TFK_VERSIONS=(3.9 3.13)
# What a build without isolation needs in its environment: pyproject.toml's
# build-system requires, and the CMake and Ninja its [tool.scikit-build]
# asks for (pip installs the module with --no-build-isolation, so nothing
# else puts them there).
TFK_BUILD_REQUIRES=("scikit-build-core>=0.10" "numpy>=2.0" "cmake>=3.18" "ninja>=1.10")

# Print the path of a working CPython X.Y, or nothing.
tfk_find_python() {
    local v="$1" cand
    local root="${PYENV_ROOT:-$HOME/.pyenv}"
    for cand in "$(command -v "python$v" 2>/dev/null)" \
                $(ls -d "$root"/versions/"$v".*/bin/python"$v" 2>/dev/null | sort -V -r) \
                "/usr/local/bin/python$v" "/usr/bin/python$v"; do
        [ -n "$cand" ] && [ -x "$cand" ] || continue
        if "$cand" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$v'.split('.'))))" 2>/dev/null; then
            echo "$cand"
            return 0
        fi
    done
    return 1
}

# Install TFK_BUILD_REQUIRES with the given interpreter (a venv's python).
tfk_install_build_requires() {
    "$1" -m pip install -q --disable-pip-version-check "${TFK_BUILD_REQUIRES[@]}"
}

# Create (or refresh) .venv/X.Y with the project and its test tools
# installed; prints the venv's python.  Fails loudly when X.Y is missing.
tfk_prepare_venv() {
    local v="$1" py venv="$TFK_ROOT/.venv/$1"
    if ! py="$(tfk_find_python "$v")"; then
        echo "error: CPython $v was not found (looked on PATH and under \$PYENV_ROOT/versions);" \
             "install CPython $v and run again" >&2
        return 1
    fi
    if [ ! -x "$venv/bin/python" ]; then
        echo "== creating $venv with $py" >&2
        "$py" -m venv "$venv" >&2 || return 1
    fi
    tfk_install_build_requires "$venv/bin/python" >&2 || return 1
    # A local project is always rebuilt (incrementally, in build/) and reinstalled.
    echo "== building and installing TovrelFrameKit for CPython $v" >&2
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        "$TFK_ROOT[test]" >&2 || return 1
    echo "$venv/bin/python"
}
