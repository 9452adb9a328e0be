#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite.
# Usage: scripts/test.sh [build-folder] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/paquets.sh
dossier=${1:-build}
shift || true
bash scripts/construire.sh "$dossier" "$@"
cd "$dossier"
# ORVANE_CTEST_OPTIONS: extra ctest options (CI's sanitizer stages use it).
ctest --output-on-failure -j"$(nproc)" --timeout 600 ${ORVANE_CTEST_OPTIONS:-}
