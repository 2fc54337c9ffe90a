#!/usr/bin/env bash
# Brings a checkout to a runnable state, doing only what is missing:
# Debian packages (when root), the virtual environment with the Python
# packages, and the in-place build of the extension modules into core/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# strace: the tests check which calls the watcher makes on other processes' descriptors.
DEBIAN_PACKAGES=(g++ pkg-config libpcre2-dev libicu-dev libssl-dev libmediainfo-dev mkvtoolnix mediainfo strace)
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

source "$ROOT/scripts/interpreter.sh"
PY="$VENV/bin/python"
if [ ! -x "$PY" ]; then
    "$BASE_PYTHON" -m venv "$VENV"
fi
# The Python packages are those of pyproject.toml: the build requirements,
# the dependencies and the test extra.
stamp="$VENV/.requirements.sha"
want="$(sha256sum pyproject.toml | cut -d' ' -f1)"
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    mapfile -t packages < <("$PY" - <<'PYEOF'
import tomllib
with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)
for name in (project["build-system"]["requires"] + project["project"]["dependencies"]
             + project["project"]["optional-dependencies"]["test"]):
    print(name)
PYEOF
)
    "$PY" -m pip install -q --disable-pip-version-check "${packages[@]}" >&2
    echo "$want" > "$stamp"
fi

# CORE_WERROR=1 (CI) makes every compiler warning an error, in a build folder
# of its own so that switching does not rebuild everything.
BUILD="$ROOT/build/inplace$BUILD_SUFFIX"
werror=OFF
if [ "${CORE_WERROR:-0}" = 1 ]; then
    BUILD="$ROOT/build/inplace-werror$BUILD_SUFFIX"
    werror=ON
fi
if [ ! -f "$BUILD/build.ninja" ]; then
    "$VENV/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DPython_EXECUTABLE="$PY" \
        -DCORE_WARNINGS_AS_ERRORS="$werror" >&2
fi
# The build's output goes to a log, shown when the build fails or warns. A
# build with work to do says so in one line and, on a terminal, keeps ninja's
# [N/M] counter on one line meanwhile; a build with nothing to do stays
# silent, so the launcher's screen stays clean.
log="$BUILD/last-build.log"
follow_build() {
    local line announced=0 tty=0 width=80
    if [ -t 2 ]; then
        tty=1
        command -v tput >/dev/null && width="$(tput cols)"
        [[ "$width" =~ ^[0-9]+$ ]] && ((width > 1)) || width=80
    fi
    exec 3> "$log"
    while IFS= read -r line; do
        printf '%s\n' "$line" >&3
        [[ "$line" =~ ^\[[0-9]+/[0-9]+\]\ (Building|Linking) ]] || continue
        if ((!announced)); then
            announced=1
            echo "Compilation des modules C++ (la première fois : plusieurs minutes)…" >&2
        fi
        ((tty)) && printf '\r\033[K%s' "${line:0:width-1}" >&2
    done
    exec 3>&-
    if ((tty && announced)); then printf '\r\033[K' >&2; fi
}
if ! "$VENV/bin/ninja" -C "$BUILD" 2>&1 | follow_build; then
    cat "$log" >&2
    echo "La compilation des modules a échoué (journal : $log)." >&2
    exit 1
fi
if grep -q "warning:" "$log"; then
    cat "$log" >&2
    echo "Avertissements du compilateur ci-dessus (journal : $log)." >&2
fi
