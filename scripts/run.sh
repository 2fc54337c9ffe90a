#!/usr/bin/env bash
# Installs what is missing, builds in place and starts the launcher.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/ensure.sh"
source "$ROOT/scripts/interpreter.sh"
exec "$VENV/bin/python" "$ROOT/launcher.py" "$@"
