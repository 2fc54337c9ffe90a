#!/usr/bin/env bash
# Installs what is missing, builds in place and runs the test suite.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/ensure.sh"
cd "$ROOT"
exec "$ROOT/.venv/bin/python" -m pytest "$@"
