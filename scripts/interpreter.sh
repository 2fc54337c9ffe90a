# Sourced by ensure.sh, run.sh and test.sh: the interpreter the checkout is
# built for and where its environment lives. By default the system's python3
# and .venv; CORE_PYTHON=/path/to/python3.N another interpreter, with a
# virtual environment .venv-3.N and build folders (build/inplace-3.N) of its
# own, so that builds for two interpreters never undo each other. Their
# modules sit side by side in core/, each named for its interpreter.
if [ -n "${CORE_PYTHON:-}" ]; then
    if ! CORE_PYTHON_VERSION="$("$CORE_PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)"; then
        echo "CORE_PYTHON=$CORE_PYTHON : cet interpréteur ne se lance pas." >&2
        exit 1
    fi
    BASE_PYTHON="$CORE_PYTHON"
    VENV="$ROOT/.venv-$CORE_PYTHON_VERSION"
    BUILD_SUFFIX="-$CORE_PYTHON_VERSION"
else
    BASE_PYTHON=python3
    VENV="$ROOT/.venv"
    BUILD_SUFFIX=""
fi
