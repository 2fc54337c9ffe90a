#!/usr/bin/env bash
# Installs what is missing, builds in place and runs the test suite.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/ensure.sh"
cd "$ROOT"
source "$ROOT/scripts/interpreter.sh"
exec "$VENV/bin/python" -m pytest "$@"
