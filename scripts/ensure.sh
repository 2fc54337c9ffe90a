#!/usr/bin/env bash
# Brings a checkout to a runnable state, doing only what is missing:
# Debian packages (when root), the virtual environment with the Python
# packages, and the in-place build of the extension modules into core/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

DEBIAN_PACKAGES=(g++ pkg-config libpcre2-dev libicu-dev libssl-dev libmediainfo-dev mkvtoolnix mediainfo)
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
    for pkg in "${DEBIAN_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
fi
if ((${#missing[@]})); then
    if [ "$(id -u)" = 0 ]; then
        echo ">> apt-get install ${missing[*]}" >&2
        apt-get update -qq >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
    else
        echo "Paquets Debian manquants (à installer en root) : ${missing[*]}" >&2
        exit 1
    fi
fi

VENV="$ROOT/.venv"
PY="$VENV/bin/python"
if [ ! -x "$PY" ]; then
    python3 -m venv "$VENV"
fi
stamp="$VENV/.requirements.sha"
want="$(sha256sum requirements.txt | cut -d' ' -f1)"
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    "$PY" -m pip install -q --disable-pip-version-check -r requirements.txt >&2
    echo "$want" > "$stamp"
fi

BUILD="$ROOT/build/inplace"
if [ ! -f "$BUILD/build.ninja" ]; then
    "$VENV/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DPython_EXECUTABLE="$PY" >&2
fi
# The build log is shown only when the build fails, so the launcher's screen stays clean.
if ! "$VENV/bin/ninja" -C "$BUILD" > "$BUILD/last-build.log" 2>&1; then
    cat "$BUILD/last-build.log" >&2
    echo "La compilation des modules a échoué (journal : $BUILD/last-build.log)." >&2
    exit 1
fi
